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
