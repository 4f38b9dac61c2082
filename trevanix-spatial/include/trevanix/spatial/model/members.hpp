// Visiting the members of an atom selection in ascending order straight from
// its representation: blocks as loops, a bitmap word by word. The general
// iterator pays per member for what these loops pay per block or word.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>

#include "trevanix/core/selection/atom_selection.hpp"

namespace trevanix::spatial {

template <class Visit>
void for_each_member(const core::AtomSelection& selection, Visit&& visit) {
  using Kind = core::AtomSelection::Kind;
  switch (selection.kind()) {
    case Kind::Empty:
      return;
    case Kind::All: {
      const std::uint32_t count = *selection.all_count();
      for (std::uint32_t a = 0; a < count; ++a) visit(a);
      return;
    }
    case Kind::Range: {
      const auto range = *selection.as_range();
      for (std::uint32_t a = range.start; a < range.end; ++a) visit(a);
      return;
    }
    case Kind::Ranges:
      for (const auto& range : selection.range_list()) {
        for (std::uint32_t a = range.start; a < range.end; ++a) visit(a);
      }
      return;
    case Kind::Indices:
      for (const std::uint32_t a : selection.index_list()) visit(a);
      return;
    case Kind::Bitmap: {
      const auto words = selection.bitmap_words();
      const std::uint64_t bits = selection.bitmap_bit_len();
      for (std::size_t w = 0; w < words.size(); ++w) {
        std::uint64_t word = words[w];
        while (word != 0) {
          const std::uint64_t a = w * 64 + static_cast<std::uint64_t>(std::countr_zero(word));
          if (a >= bits) return;
          visit(static_cast<std::uint32_t>(a));
          word &= word - 1;
        }
      }
      return;
    }
  }
}

// The members of a selection as ascending, disjoint runs [first, end), the
// end 64 bits wide so that a run can hold 2^32 - 1: a block form as its
// blocks, a list or a bitmap member by member, so that a caller's loop over a
// run is one tight loop for the block forms.
template <class Visit>
void for_each_run(const core::AtomSelection& selection, Visit&& visit) {
  using Kind = core::AtomSelection::Kind;
  switch (selection.kind()) {
    case Kind::All:
      visit(std::uint32_t{0}, std::uint64_t{*selection.all_count()});
      return;
    case Kind::Range: {
      const auto range = *selection.as_range();
      visit(range.start, std::uint64_t{range.end});
      return;
    }
    case Kind::Ranges:
      for (const auto& range : selection.range_list()) {
        visit(range.start, std::uint64_t{range.end});
      }
      return;
    default:
      for_each_member(selection, [&](std::uint32_t a) { visit(a, std::uint64_t{a} + 1); });
      return;
  }
}

// The largest member, read from the representation without visiting the
// others (a bitmap from its last word down); none for an empty selection.
inline std::optional<std::uint32_t> last_member(const core::AtomSelection& selection) {
  using Kind = core::AtomSelection::Kind;
  switch (selection.kind()) {
    case Kind::Empty:
      return std::nullopt;
    case Kind::All: {
      const std::uint32_t count = *selection.all_count();
      if (count == 0) return std::nullopt;
      return count - 1;
    }
    case Kind::Range: {
      const auto range = *selection.as_range();
      if (range.is_empty()) return std::nullopt;
      return range.end - 1;
    }
    case Kind::Ranges: {
      const auto list = selection.range_list();
      for (auto at = list.rbegin(); at != list.rend(); ++at) {
        if (!at->is_empty()) return at->end - 1;
      }
      return std::nullopt;
    }
    case Kind::Indices: {
      const auto list = selection.index_list();
      if (list.empty()) return std::nullopt;
      return list.back();
    }
    case Kind::Bitmap: {
      const auto words = selection.bitmap_words();
      const std::uint64_t bits = selection.bitmap_bit_len();
      for (std::uint64_t w = std::min<std::uint64_t>(words.size(), (bits + 63) / 64); w-- > 0;) {
        std::uint64_t word = words[w];
        if (w == bits / 64) word &= (std::uint64_t{1} << (bits % 64)) - 1;
        if (word != 0) {
          return static_cast<std::uint32_t>(w * 64 + 63 -
                                            static_cast<std::uint64_t>(std::countl_zero(word)));
        }
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The members of a selection inside [lo, hi) as ascending, disjoint runs
// [first, end), found without visiting the members below lo: the block forms
// by a search over their blocks, a list by a search, a bitmap from the word
// holding lo. Adjacent members of a list or a bitmap are joined into one run.
template <class Visit>
void for_each_run_in(const core::AtomSelection& selection, std::uint64_t lo, std::uint64_t hi,
                     Visit&& visit) {
  using Kind = core::AtomSelection::Kind;
  if (lo >= hi) return;
  const auto clipped = [&](std::uint64_t first, std::uint64_t end) {
    first = std::max(first, lo);
    end = std::min(end, hi);
    if (first < end) visit(static_cast<std::uint32_t>(first), end);
  };
  switch (selection.kind()) {
    case Kind::Empty:
      return;
    case Kind::All:
      clipped(0, *selection.all_count());
      return;
    case Kind::Range: {
      const auto range = *selection.as_range();
      clipped(range.start, range.end);
      return;
    }
    case Kind::Ranges: {
      const auto list = selection.range_list();
      auto at = std::upper_bound(list.begin(), list.end(), lo,
                                 [](std::uint64_t v, const auto& r) { return v < r.end; });
      for (; at != list.end() && at->start < hi; ++at) clipped(at->start, at->end);
      return;
    }
    case Kind::Indices: {
      const auto list = selection.index_list();
      auto at = std::lower_bound(list.begin(), list.end(), lo,
                                 [](std::uint32_t a, std::uint64_t b) { return a < b; });
      while (at != list.end() && *at < hi) {
        const std::uint64_t first = *at;
        std::uint64_t end = first + 1;
        for (++at; at != list.end() && *at == end && end < hi; ++at) ++end;
        visit(static_cast<std::uint32_t>(first), end);
      }
      return;
    }
    case Kind::Bitmap: {
      const auto words = selection.bitmap_words();
      const std::uint64_t stop = std::min<std::uint64_t>(hi, selection.bitmap_bit_len());
      // An open run carried from one word to the next.
      std::uint64_t run_first = 0;
      std::uint64_t run_end = 0;
      for (std::uint64_t w = lo / 64; w < words.size() && w * 64 < stop; ++w) {
        std::uint64_t word = words[w];
        if (w == lo / 64) word &= ~std::uint64_t{0} << (lo % 64);
        while (word != 0) {
          const std::uint64_t first = w * 64 + static_cast<std::uint64_t>(std::countr_zero(word));
          // The set bits from `first` on, up to the first clear one.
          const std::uint64_t length =
              static_cast<std::uint64_t>(std::countr_one(word >> (first % 64)));
          const std::uint64_t end = std::min(first + length, stop);
          if (first >= stop) break;
          if (run_end == first && run_end != run_first) {
            run_end = end;
          } else {
            if (run_end != run_first) visit(static_cast<std::uint32_t>(run_first), run_end);
            run_first = first;
            run_end = end;
          }
          const std::uint64_t past = first % 64 + length;
          word = past >= 64 ? 0 : word & (~std::uint64_t{0} << past);
        }
      }
      if (run_end != run_first) visit(static_cast<std::uint32_t>(run_first), run_end);
      return;
    }
  }
}

// The runs of for_each_run_in(selection, lo, hi) with the members of
// `leave_out` taken out.
template <class Visit>
void for_each_run_outside(const core::AtomSelection& selection,
                          const core::AtomSelection& leave_out, std::uint64_t lo,
                          std::uint64_t hi, Visit&& visit) {
  for_each_run_in(selection, lo, hi, [&](std::uint32_t first, std::uint64_t end) {
    std::uint64_t cursor = first;
    for_each_run_in(leave_out, first, end, [&](std::uint32_t gap_end, std::uint64_t next) {
      if (gap_end > cursor) visit(static_cast<std::uint32_t>(cursor), std::uint64_t{gap_end});
      cursor = next;
    });
    if (cursor < end) visit(static_cast<std::uint32_t>(cursor), end);
  });
}

// The smallest member at or above `bound`, read from the representation
// without visiting the members below it; none when every member is below.
inline std::optional<std::uint32_t> first_member_from(const core::AtomSelection& selection,
                                                      std::uint64_t bound) {
  using Kind = core::AtomSelection::Kind;
  switch (selection.kind()) {
    case Kind::Empty:
      return std::nullopt;
    case Kind::All:
      if (bound < *selection.all_count()) return static_cast<std::uint32_t>(bound);
      return std::nullopt;
    case Kind::Range: {
      const auto range = *selection.as_range();
      if (range.is_empty() || bound >= range.end) return std::nullopt;
      return static_cast<std::uint32_t>(std::max<std::uint64_t>(range.start, bound));
    }
    case Kind::Ranges:
      for (const auto& range : selection.range_list()) {
        if (!range.is_empty() && bound < range.end) {
          return static_cast<std::uint32_t>(std::max<std::uint64_t>(range.start, bound));
        }
      }
      return std::nullopt;
    case Kind::Indices: {
      const auto list = selection.index_list();
      const auto at = std::lower_bound(list.begin(), list.end(), bound,
                                       [](std::uint32_t a, std::uint64_t b) { return a < b; });
      if (at != list.end()) return *at;
      return std::nullopt;
    }
    case Kind::Bitmap: {
      const auto words = selection.bitmap_words();
      const std::uint64_t bits = selection.bitmap_bit_len();
      for (std::uint64_t w = bound / 64; w < words.size(); ++w) {
        std::uint64_t word = words[w];
        if (w == bound / 64) word &= ~std::uint64_t{0} << (bound % 64);
        if (word != 0) {
          const std::uint64_t a = w * 64 + static_cast<std::uint64_t>(std::countr_zero(word));
          if (a >= bits) return std::nullopt;
          return static_cast<std::uint32_t>(a);
        }
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace trevanix::spatial
