// for_each_selected_below: the walk over a structure's selected atoms that
// the per-atom readers of the renderer share. It visits indices in ascending
// order within each form, clips them to a limit and allocates nothing (the
// bitmap form is iterated in place), so a hot per-frame caller can use it.
#pragma once

#include <algorithm>
#include <cstdint>

#include "vexora/core/selection/atom_selection.hpp"

namespace vexora::render {

// Calls f(index) for every selected index below `limit`. The All form reads
// `limit` as its atom count. Overlapping ranges of a Ranges selection visit
// an index once per range.
template <class F>
void for_each_selected_below(const core::AtomSelection& selection, std::uint32_t limit, F&& f) {
  using Kind = core::AtomSelection::Kind;
  switch (selection.kind()) {
    case Kind::Empty:
      return;
    case Kind::All:
      for (std::uint32_t i = 0; i < limit; ++i) f(i);
      return;
    case Kind::Range: {
      const core::IndexRange r = *selection.as_range();
      const std::uint32_t end = std::min(r.end, limit);
      for (std::uint32_t i = r.start; i < end; ++i) f(i);
      return;
    }
    case Kind::Ranges:
      for (const core::IndexRange& r : selection.as_ranges()->ranges()) {
        const std::uint32_t end = std::min(r.end, limit);
        for (std::uint32_t i = r.start; i < end; ++i) f(i);
      }
      return;
    case Kind::Sorted:
      for (const std::uint32_t i : *selection.as_sorted()) {
        if (i >= limit) return;  // ascending: nothing further qualifies
        f(i);
      }
      return;
    case Kind::Bitmap:
      for (const std::uint32_t i : *selection.as_bitmap()) {
        if (i >= limit) return;
        f(i);
      }
      return;
  }
}

}  // namespace vexora::render
