// VisibilityKey: the identity of a visibility set, a record set culled with
// one set of culling parameters.
#pragma once

#include <compare>
#include <cstdint>

#include "vexora/render/scene_gpu/record_key.hpp"

namespace vexora::render {

struct VisibilityKey {
  RecordKey record;
  std::uint32_t lod = 0;  // culling mode 0, 1 or 2
  bool visual = false;    // the representation has a visual program
  std::uint32_t bond_break_length = 0;  // the f32 bit pattern

  // record, then lod, visual (false first), break-length pattern.
  friend auto operator<=>(const VisibilityKey&, const VisibilityKey&) = default;
  friend bool operator==(const VisibilityKey&, const VisibilityKey&) = default;
};

}  // namespace vexora::render
