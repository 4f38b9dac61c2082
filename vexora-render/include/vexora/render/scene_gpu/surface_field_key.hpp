// SurfaceFieldKey: the identity of a cached molecular surface field. Any
// change of an input makes a new key, so a field is never updated in place.
#pragma once

#include <array>
#include <compare>
#include <cstdint>

#include "vexora/core/storage/handle.hpp"
#include "vexora/render/scene_gpu/record_key.hpp"

namespace vexora::render {

// Ordered member by member. Floats are held as their 32-bit patterns, so
// -0.0 and +0.0 differ and equal NaN patterns are equal.
struct SurfaceFieldKey {
  // The identity of the slot's record set.
  core::StructureHandle structure;
  SelectionIdentity selection;
  std::uint64_t record_revision = 0;
  AssetIdentity asset;
  // The revisions of the trajectory frames the structure plays, (0, 0)
  // without one: the record revision does not move with them, the atoms do.
  std::array<std::uint64_t, 2> coordinates{};
  std::uint64_t colour_property_state = 0;
  std::uint64_t appearance_property_state = 0;
  std::uint8_t record_code = 0;
  std::uint32_t atom_radius_scale = 0;
  // The surface and grid words of the slot's representation uniforms.
  std::uint32_t surface_kind = 0;
  std::uint32_t probe = 0;  // probe radius or support
  std::uint32_t sigma = 0;
  std::uint32_t radius_scale = 0;
  std::uint32_t isolevel = 0;
  std::array<std::uint32_t, 3> grid_min{};
  std::uint32_t cell = 0;
  std::array<std::uint32_t, 4> grid_size{};
  // Component filtering.
  std::uint64_t threshold_kind = 0;
  std::uint64_t threshold_payload = 0;
  std::uint64_t component_maximum = 0;  // 0 when absent

  friend auto operator<=>(const SurfaceFieldKey&, const SurfaceFieldKey&) = default;
};

}  // namespace vexora::render
