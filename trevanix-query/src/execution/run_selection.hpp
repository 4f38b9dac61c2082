// Selections built from runs of atoms or from a bitmap without listing every
// member first, in exactly the representation `AtomSelection::from_sorted`
// chooses for the same members: one block, up to four runs that compress the
// list, a sparse list, or a bitmap as long as the last member.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "trevanix/core/selection/atom_selection.hpp"
#include "trevanix/core/selection/index_range.hpp"

namespace trevanix::query {

namespace run_selection_detail {

inline constexpr std::uint32_t kMaxIndex = 0xFFFF'FFFFu;
inline constexpr std::size_t kMaxRuns = 4;

}  // namespace run_selection_detail

// Ascending, disjoint runs of atoms; touching runs are merged and empty ones
// dropped as they are added.
class RunCollector {
 public:
  void add(std::uint32_t start, std::uint32_t end) {
    if (start >= end) return;
    count_ += end - start;
    if (!runs_.empty() && runs_.back().end == start) {
      runs_.back().end = end;
    } else {
      runs_.push_back(core::IndexRange{start, end});
    }
  }

  const std::vector<core::IndexRange>& runs() const { return runs_; }

  core::AtomSelection finish() && {
    using namespace run_selection_detail;
    if (count_ == 0) return core::AtomSelection::empty();
    const std::uint32_t first = runs_.front().start;
    // The last member; a run can end at 2^32 - 1 at most, so it holds
    // indices below that.
    const std::uint32_t last = runs_.back().end - 1;
    if (runs_.size() == 1) return core::AtomSelection::range(first, last + 1);
    if (runs_.size() <= kMaxRuns && 2 * runs_.size() < count_) {
      return core::AtomSelection::ranges(runs_);
    }
    if (last == kMaxIndex || 16 * count_ < std::uint64_t{last} + 1) {
      std::vector<std::uint32_t> list;
      list.reserve(static_cast<std::size_t>(count_));
      for (const auto& r : runs_) {
        for (std::uint32_t a = r.start; a < r.end; ++a) list.push_back(a);
      }
      return core::AtomSelection::indices(std::move(list));
    }
    const std::uint64_t bits = std::uint64_t{last} + 1;
    std::vector<std::uint64_t> words(static_cast<std::size_t>((bits + 63) / 64), 0);
    for (const auto& r : runs_) {
      std::uint32_t a = r.start;
      while (a < r.end && a % 64 != 0) {
        words[a / 64] |= std::uint64_t{1} << (a % 64);
        ++a;
      }
      while (r.end - a >= 64) {
        words[a / 64] = ~std::uint64_t{0};
        a += 64;
      }
      while (a < r.end) {
        words[a / 64] |= std::uint64_t{1} << (a % 64);
        ++a;
      }
    }
    return core::AtomSelection::bitmap(std::move(words), static_cast<std::uint32_t>(bits));
  }

 private:
  std::vector<core::IndexRange> runs_;
  std::uint64_t count_ = 0;
};

// The set bits of a word, computed in place: without a processor flag for
// it, std::popcount becomes a library call per word.
inline std::uint64_t bit_count(std::uint64_t w) {
  w = w - ((w >> 1) & 0x5555555555555555ULL);
  w = (w & 0x3333333333333333ULL) + ((w >> 2) & 0x3333333333333333ULL);
  w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return (w * 0x0101010101010101ULL) >> 56;
}

// The members of a bitmap over atoms [0, 64 * words.size()).
inline core::AtomSelection selection_of_bits(std::vector<std::uint64_t> words) {
  using namespace run_selection_detail;
  std::uint64_t count = 0;
  std::uint64_t runs = 0;
  std::uint64_t carry = 0;  // the bit below the current word
  std::size_t first_word = words.size();
  std::size_t last_word = 0;
  for (std::size_t w = 0; w < words.size(); ++w) {
    const std::uint64_t word = words[w];
    if (word == 0) {
      carry = 0;
      continue;
    }
    if (first_word == words.size()) first_word = w;
    last_word = w;
    count += bit_count(word);
    runs += bit_count(word & ~((word << 1) | carry));
    carry = word >> 63;
  }
  if (count == 0) return core::AtomSelection::empty();
  const std::uint64_t first =
      first_word * 64 + static_cast<std::uint64_t>(std::countr_zero(words[first_word]));
  const std::uint64_t last =
      last_word * 64 + 63 - static_cast<std::uint64_t>(std::countl_zero(words[last_word]));
  if (runs <= kMaxRuns && (runs == 1 || 2 * runs < count)) {
    RunCollector collector;
    std::uint64_t a = first;
    while (a <= last) {
      const auto bit = [&](std::uint64_t i) { return ((words[i / 64] >> (i % 64)) & 1) != 0; };
      if (!bit(a)) {
        ++a;
        continue;
      }
      std::uint64_t end = a;
      while (end <= last && bit(end)) ++end;
      collector.add(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(end));
      a = end;
    }
    return std::move(collector).finish();
  }
  if (last == kMaxIndex || 16 * count < last + 1) {
    std::vector<std::uint32_t> list;
    list.reserve(static_cast<std::size_t>(count));
    for (std::size_t w = first_word; w <= last_word; ++w) {
      std::uint64_t word = words[w];
      while (word != 0) {
        list.push_back(static_cast<std::uint32_t>(w * 64 + std::countr_zero(word)));
        word &= word - 1;
      }
    }
    return core::AtomSelection::indices(std::move(list));
  }
  return core::AtomSelection::bitmap(std::move(words), static_cast<std::uint32_t>(last + 1));
}

}  // namespace trevanix::query
