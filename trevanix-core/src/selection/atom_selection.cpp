/*
 * Stores a set of 32-bit indices in one of six layouts and computes union, intersection and
 * difference over them. Each operation first settles the empty and All cases it can answer
 * cheaply, then merges runs directly when both sides are made of runs, and otherwise goes member
 * by member. Results are mostly rebuilt through from_runs or from_sorted, which choose the layout
 * from the members' shape; a few shortcuts return an operand or build the result directly. The
 * merges and searches depend on members being in ascending order.
 */
#include "trevanix/core/selection/atom_selection.hpp"

#include <algorithm>
#include <cassert>
#include <bit>
#include <functional>
#include <utility>

namespace trevanix::core {

namespace {

// Ranges exclude their end, so one whose last member is this index would need an end of 2^32,
// which 32 bits cannot hold.
constexpr std::uint32_t kMaxIndex = 0xFFFF'FFFFu;
constexpr std::size_t kMaxRuns = 4;

std::size_t word_count(std::uint64_t bit_len) {
  return static_cast<std::size_t>((bit_len + 63) / 64);
}

// Collects ascending runs, merging a run that starts at or before the end of
// the last one into it, so touching runs become one. Empty runs add nothing.
class RunBuilder {
 public:
  void add(std::uint32_t start, std::uint32_t end) {
    if (start >= end) return;
    // Callers must add runs by ascending start. After [2,9), adding [4,6) keeps the end at 9, and
    // adding [9,12) extends it to 12.
    if (!runs_.empty() && start <= runs_.back().end) {
      runs_.back().end = std::max(runs_.back().end, end);
    } else {
      runs_.push_back(IndexRange{start, end});
    }
  }
  void add(IndexRange r) { add(r.start, r.end); }
  RangeList take() { return std::move(runs_); }

 private:
  RangeList runs_;
};

// One past the largest index the selection can hold (a bound, not always
// the largest member: a bitmap may end in clear bits).
std::uint64_t index_bound(const AtomSelection& s) {
  if (const auto count = s.all_count()) return *count;
  if (const auto range = s.as_range()) return range->end;
  if (!s.range_list().empty()) return s.range_list().back().end;
  // Widened before the addition, since index 2^32 - 1 gives a bound of 2^32.
  if (!s.index_list().empty()) return std::uint64_t{s.index_list().back()} + 1;
  return s.bitmap_bit_len();
}

}  // namespace

// A reversed pair collapses to an empty range at its start: range(7, 3) holds [7,7).
AtomSelection AtomSelection::range(std::uint32_t start, std::uint32_t end) {
  return AtomSelection(RangeRep{IndexRange{start, std::max(start, end)}});
}

AtomSelection AtomSelection::ranges(std::span<const IndexRange> list) {
  return AtomSelection(RangesRep{RangeList(list)});
}

// The list must be strictly ascending: contains() uses binary search and len() counts entries, so
// a duplicate would be counted twice.
AtomSelection AtomSelection::indices(std::vector<std::uint32_t> list) {
  return AtomSelection(IndicesRep{std::move(list)});
}

AtomSelection AtomSelection::bitmap(std::vector<std::uint64_t> words, std::uint32_t bit_len) {
  const std::size_t full = word_count(bit_len);
  if (words.size() >= full) {
    words.resize(full);
    // Clears the bits past bit_len, because len() and the iterator take every set bit as a member.
    // A bit_len of 70 keeps the low 6 bits of the second word. A multiple of 64 is left out, since
    // its mask would come to zero and erase the last word.
    if (bit_len % 64 != 0 && !words.empty()) {
      words.back() &= (std::uint64_t{1} << (bit_len % 64)) - 1;
    }
  }
  return AtomSelection(
      BitmapRep{std::make_shared<const std::vector<std::uint64_t>>(std::move(words)), bit_len});
}

// Expects runs already ascending and merged, as RunBuilder leaves them, and picks the simplest
// layout that holds them.
AtomSelection AtomSelection::from_runs(RangeList runs) {
  if (runs.empty()) return AtomSelection();
  if (runs.size() == 1) return AtomSelection(RangeRep{runs.ranges()[0]});
  return AtomSelection(RangesRep{std::move(runs)});
}

// Picks the layout for a strictly ascending list, trying a single range, then a few runs, then a
// bitmap or a plain list by density.
AtomSelection AtomSelection::from_sorted(std::vector<std::uint32_t> sorted) {
  assert(std::adjacent_find(sorted.begin(), sorted.end(), std::greater_equal<>()) == sorted.end());
  const std::uint64_t n = sorted.size();
  if (n == 0) return AtomSelection();
  const std::uint32_t first = sorted.front();
  const std::uint32_t last = sorted.back();
  // With no duplicates, the list is contiguous exactly when its count equals its span: 4, 5, 6 has
  // 3 members and 6 - 4 + 1 = 3, so it becomes [4,7).
  if (last != kMaxIndex && n == std::uint64_t{last} - first + 1) {
    return AtomSelection(RangeRep{IndexRange{first, last + 1}});
  }

  // At most four runs, and only when they compress the list. 2^32 - 1 has no
  // exclusive end, so a list holding it never becomes runs.
  RangeList runs;
  bool fits = true;
  for (std::uint32_t i : sorted) {
    if (i == kMaxIndex) {
      fits = false;
      break;
    }
    if (!runs.empty() && i == runs.back().end) {
      ++runs.back().end;
    } else if (runs.size() == kMaxRuns) {
      fits = false;
      break;
    } else {
      runs.push_back(IndexRange{i, i + 1});
    }
  }
  // Two runs are kept from 5 members up: 1 to 4 plus 9 qualifies, while 1, 2, 9 does not.
  if (fits && 2 * runs.size() < n) {
    std::uint64_t total = 0;
    for (const auto& r : runs.ranges()) total += r.len();
    if (total == n) return AtomSelection(RangesRep{std::move(runs)});
  }

  // A bitmap only when at least one index in 16 below the last is a member.
  if (last == kMaxIndex || 16 * n < std::uint64_t{last} + 1) {
    return AtomSelection(IndicesRep{std::move(sorted)});
  }
  std::vector<std::uint64_t> words(word_count(std::uint64_t{last} + 1), 0);
  for (std::uint32_t i : sorted) words[i / 64] |= std::uint64_t{1} << (i % 64);
  return AtomSelection(
      BitmapRep{std::make_shared<const std::vector<std::uint64_t>>(std::move(words)), last + 1});
}

bool AtomSelection::contains(std::uint32_t index) const {
  switch (kind()) {
    case Kind::Empty:
      return false;
    case Kind::All:
      return index < std::get<AllRep>(rep_).count;
    case Kind::Range: {
      const auto& r = std::get<RangeRep>(rep_).range;
      return r.start <= index && index < r.end;
    }
    case Kind::Ranges: {
      const auto list = std::get<RangesRep>(rep_).list.ranges();
      // Finds the first run that ends after index, the one run that could hold it. For [2,5) and
      // [8,10), index 6 lands on the second run and fails its start test.
      const auto it = std::partition_point(list.begin(), list.end(),
                                           [&](const IndexRange& r) { return r.end <= index; });
      return it != list.end() && it->start <= index;
    }
    case Kind::Indices: {
      const auto& list = std::get<IndicesRep>(rep_).list;
      return std::binary_search(list.begin(), list.end(), index);
    }
    case Kind::Bitmap: {
      const auto& b = std::get<BitmapRep>(rep_);
      const std::size_t w = index / 64;
      // The word array may be shorter than bit_len calls for; members past its end count as
      // absent.
      return index < b.bit_len && w < b.words->size() && (((*b.words)[w] >> (index % 64)) & 1u);
    }
  }
  return false;
}

std::uint64_t AtomSelection::len() const {
  switch (kind()) {
    case Kind::Empty:
      return 0;
    case Kind::All:
      return std::get<AllRep>(rep_).count;
    case Kind::Range:
      return std::get<RangeRep>(rep_).range.len();
    case Kind::Ranges: {
      std::uint64_t total = 0;
      for (const auto& r : std::get<RangesRep>(rep_).list.ranges()) total += r.len();
      return total;
    }
    case Kind::Indices:
      return std::get<IndicesRep>(rep_).list.size();
    case Kind::Bitmap: {
      std::uint64_t total = 0;
      for (std::uint64_t w : *std::get<BitmapRep>(rep_).words) {
        total += static_cast<std::uint64_t>(std::popcount(w));
      }
      return total;
    }
  }
  return 0;
}

// The iterator views this selection's storage, so the selection must stay alive and unchanged
// while it is in use.
SelectionIter AtomSelection::iter() const {
  switch (kind()) {
    case Kind::Empty:
      return SelectionIter::counter(0, 0);
    case Kind::All:
      return SelectionIter::counter(0, std::get<AllRep>(rep_).count);
    case Kind::Range: {
      const auto& r = std::get<RangeRep>(rep_).range;
      return SelectionIter::counter(r.start, r.end);
    }
    case Kind::Ranges:
      return SelectionIter::range_walk(std::get<RangesRep>(rep_).list.ranges());
    case Kind::Indices:
      return SelectionIter::index_walk(std::get<IndicesRep>(rep_).list);
    case Kind::Bitmap:
      return SelectionIter::bitmap_walk(*std::get<BitmapRep>(rep_).words);
  }
  return SelectionIter::counter(0, 0);
}

// Shows a single range as a one-element list so the merges treat both run layouts alike. Other
// layouts give an empty span, so the kind must be checked first.
std::span<const IndexRange> AtomSelection::runs() const {
  if (const auto* r = std::get_if<RangeRep>(&rep_)) {
    return std::span<const IndexRange>(&r->range, 1);
  }
  if (const auto* r = std::get_if<RangesRep>(&rep_)) return r->list.ranges();
  return {};
}

AtomSelection AtomSelection::union_(const AtomSelection& other) const {
  if (kind() == Kind::Empty) return other;
  if (other.kind() == Kind::Empty) return *this;
  // An All operand answers alone only when it covers the other's members;
  // operands bound to structures of different sizes fall through.
  if (kind() == Kind::All && index_bound(other) <= len()) return *this;
  if (other.kind() == Kind::All && index_bound(*this) <= other.len()) return other;

  const auto is_runs = [](Kind k) { return k == Kind::Range || k == Kind::Ranges; };
  if (is_runs(kind()) && is_runs(other.kind())) {
    const auto a = runs();
    const auto b = other.runs();
    RunBuilder out;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() || j < b.size()) {
      // Taking the earlier start from either side keeps the order RunBuilder needs: [0,3), [8,9)
      // joined with [2,5) gives [0,5), [8,9).
      if (j == b.size() || (i < a.size() && a[i].start <= b[j].start)) {
        out.add(a[i++]);
      } else {
        out.add(b[j++]);
      }
    }
    return from_runs(out.take());
  }

  std::vector<std::uint32_t> merged;
  merged.reserve(static_cast<std::size_t>(len() + other.len()));
  SelectionIter x = iter();
  SelectionIter y = other.iter();
  auto u = x.next();
  auto v = y.next();
  while (u || v) {
    // The smaller head goes first; equal heads are written once and both sides advance, which
    // keeps the list strictly ascending for from_sorted.
    if (!v || (u && *u < *v)) {
      merged.push_back(*u);
      u = x.next();
    } else if (!u || *v < *u) {
      merged.push_back(*v);
      v = y.next();
    } else {
      merged.push_back(*u);
      u = x.next();
      v = y.next();
    }
  }
  return from_sorted(std::move(merged));
}

AtomSelection AtomSelection::intersect(const AtomSelection& other) const {
  if (kind() == Kind::Empty || other.kind() == Kind::Empty) return AtomSelection();
  if (kind() == Kind::All && index_bound(other) <= len()) return other;
  if (other.kind() == Kind::All && index_bound(*this) <= other.len()) return *this;

  const auto is_runs = [](Kind k) { return k == Kind::Range || k == Kind::Ranges; };
  if (is_runs(kind()) && is_runs(other.kind())) {
    const auto a = runs();
    const auto b = other.runs();
    RunBuilder out;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
      // Runs that do not overlap give a start at or past the end, which add() drops.
      out.add(std::max(a[i].start, b[j].start), std::min(a[i].end, b[j].end));
      // The run that ends first can meet nothing further, while the other may still overlap the
      // next one. [0,10) with [2,4) and [6,12) gives [2,4) and [6,10).
      if (a[i].end < b[j].end) {
        ++i;
      } else {
        ++j;
      }
    }
    return from_runs(out.take());
  }

  // Probe with the smaller side; the other answers membership.
  const std::uint64_t mine = len();
  const std::uint64_t theirs = other.len();
  const AtomSelection& probe = theirs < mine ? other : *this;
  const AtomSelection& test = theirs < mine ? *this : other;
  std::vector<std::uint32_t> kept;
  SelectionIter it = probe.iter();
  while (auto i = it.next()) {
    if (test.contains(*i)) kept.push_back(*i);
  }
  return from_sorted(std::move(kept));
}

AtomSelection AtomSelection::difference(const AtomSelection& other) const {
  if (is_empty()) return AtomSelection();
  if (other.is_empty()) return *this;

  if (const auto* self_all = std::get_if<AllRep>(&rep_)) {
    const std::uint32_t n = self_all->count;
    switch (other.kind()) {
      case Kind::All: {
        const std::uint32_t m = std::get<AllRep>(other.rep_).count;
        return m < n ? range(m, n) : AtomSelection();
      }
      case Kind::Bitmap: {
        // Starts with all n bits set and clears other's members; words past the end of other's
        // array stay full.
        std::vector<std::uint64_t> words(word_count(n), ~std::uint64_t{0});
        if (n % 64 != 0) words.back() &= (std::uint64_t{1} << (n % 64)) - 1;
        const auto theirs = other.bitmap_words();
        for (std::size_t w = 0; w < words.size() && w < theirs.size(); ++w) words[w] &= ~theirs[w];
        if (std::all_of(words.begin(), words.end(), [](std::uint64_t w) { return w == 0; })) {
          return AtomSelection();
        }
        return bitmap(std::move(words), n);
      }
      default: {
        // The gaps that other's members leave in [0, n).
        RunBuilder out;
        std::uint32_t cursor = 0;
        // Clamps to n because other may reach further. With n = 10 and runs [2,4), [8,15), the
        // gaps are [0,2) and [4,8), and cursor ends at 10, leaving no tail.
        const auto gap_before = [&](std::uint32_t start, std::uint32_t end) {
          start = std::min(start, n);
          end = std::min(end, n);
          if (start > cursor) out.add(cursor, start);
          cursor = std::max(cursor, end);
        };
        if (other.kind() == Kind::Indices) {
          for (std::uint32_t i : other.index_list()) {
            if (i >= n) break;
            gap_before(i, i + 1);
          }
        } else {
          for (const auto& r : other.runs()) gap_before(r.start, r.end);
        }
        out.add(cursor, n);
        return from_runs(out.take());
      }
    }
  }

  const auto is_runs = [](Kind k) { return k == Kind::Range || k == Kind::Ranges; };
  if (const auto* other_all = std::get_if<AllRep>(&other.rep_)) {
    const std::uint32_t m = other_all->count;
    if (is_runs(kind())) {
      RunBuilder out;
      // Cuts away what lies below m: with m = 5, [2,8) leaves [5,8), and [1,3) becomes [5,3),
      // which add() drops.
      for (const auto& r : runs()) out.add(std::max(r.start, m), r.end);
      return from_runs(out.take());
    }
    if (kind() == Kind::Indices) {
      const auto list = index_list();
      return from_sorted(
          std::vector<std::uint32_t>(std::lower_bound(list.begin(), list.end(), m), list.end()));
    }
    std::vector<std::uint32_t> kept;
    SelectionIter it = iter();
    while (auto i = it.next()) {
      if (*i >= m) kept.push_back(*i);
    }
    return from_sorted(std::move(kept));
  }

  if (is_runs(kind()) && is_runs(other.kind())) {
    const auto a = runs();
    const auto b = other.runs();
    RunBuilder out;
    std::size_t j = 0;
    for (const auto& r : a) {
      std::uint32_t cursor = r.start;
      // Ranges of other that end before this one starts cannot touch it or
      // any later one.
      while (j < b.size() && b[j].end <= cursor) ++j;
      std::size_t k = j;
      while (k < b.size() && b[k].start < r.end) {
        if (b[k].start > cursor) out.add(cursor, b[k].start);
        // cursor marks how far r is dealt with. Taking [2,4) and [6,12) from [0,10) writes [0,2)
        // and [4,6), then cursor reaches 12 and no tail is left.
        cursor = std::max(cursor, b[k].end);
        if (b[k].end > r.end) break;  // it may cut into the next range as well
        ++k;
      }
      if (cursor < r.end) out.add(cursor, r.end);
      j = k;
    }
    return from_runs(out.take());
  }

  // Members come out in ascending order, so the filtered list meets from_sorted's condition.
  std::vector<std::uint32_t> kept;
  SelectionIter it = iter();
  while (auto i = it.next()) {
    if (!other.contains(*i)) kept.push_back(*i);
  }
  return from_sorted(std::move(kept));
}

std::optional<std::uint32_t> AtomSelection::all_count() const {
  if (const auto* a = std::get_if<AllRep>(&rep_)) return a->count;
  return std::nullopt;
}

std::optional<IndexRange> AtomSelection::as_range() const {
  if (const auto* r = std::get_if<RangeRep>(&rep_)) return r->range;
  return std::nullopt;
}

std::span<const IndexRange> AtomSelection::range_list() const {
  if (const auto* r = std::get_if<RangesRep>(&rep_)) return r->list.ranges();
  return {};
}

std::span<const std::uint32_t> AtomSelection::index_list() const {
  if (const auto* r = std::get_if<IndicesRep>(&rep_)) return r->list;
  return {};
}

std::span<const std::uint64_t> AtomSelection::bitmap_words() const {
  if (const auto* b = std::get_if<BitmapRep>(&rep_)) return *b->words;
  return {};
}

std::uint32_t AtomSelection::bitmap_bit_len() const {
  if (const auto* b = std::get_if<BitmapRep>(&rep_)) return b->bit_len;
  return 0;
}

long AtomSelection::bitmap_use_count() const {
  if (const auto* b = std::get_if<BitmapRep>(&rep_)) return b->words.use_count();
  return 0;
}

bool AtomSelection::spilled() const {
  if (const auto* r = std::get_if<RangesRep>(&rep_)) return r->list.spilled();
  return false;
}

}  // namespace trevanix::core
