// Visiting the members of an atom selection in ascending order straight from
// its representation: blocks as loops, a bitmap word by word. The general
// iterator pays per member for what these loops pay per block or word.
#pragma once

#include <bit>
#include <cstdint>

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

}  // namespace trevanix::spatial
