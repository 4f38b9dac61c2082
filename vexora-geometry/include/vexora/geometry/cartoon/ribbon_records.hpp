// RibbonVertex and RibbonDeformation: the two 32-byte records of a cartoon
// mesh that cross to the GPU byte for byte (the WGSL declarations are the
// same structs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "vexora/core/representation/rgba8.hpp"

namespace vexora::geometry {

inline constexpr std::uint32_t kNoEntity = 0xFFFFFFFFu;

// WGSL: struct RibbonVertex { position: vec3f, entity_id: u32, normal: vec3f, color: u32 }.
struct RibbonVertex {
  float position[3] = {0.0f, 0.0f, 0.0f};  // model space
  // Atom row, kNoEntity when none. The GPU takes the low 28 bits as picking
  // row and the high 4 bits as picking page.
  std::uint32_t entity_id = kNoEntity;
  float normal[3] = {0.0f, 0.0f, 0.0f};  // unit, or zero for a degenerate cross-section
  core::Rgba8 color;                     // read as unpack4x8unorm: R in the lowest byte
};

// WGSL: struct RibbonDeformation { controls: vec4u, parameter: vec4f }.
// parameter.y and .z carry the bits of u32 radius-source indices.
struct RibbonDeformation {
  // Atom rows P0..P3 of the Catmull-Rom span the vertex was swept from; all
  // kNoEntity for a static vertex, which the GPU draws as stored.
  std::uint32_t controls[4] = {kNoEntity, kNoEntity, kNoEntity, kNoEntity};
  float t = 0.0f;                         // parameter.x
  std::uint32_t left_radius_source = 0;   // parameter.y
  std::uint32_t right_radius_source = 0;  // parameter.z
  float w = 0.0f;                         // parameter.w

  // Controls kNoEntity x4 and all four parameter words zero.
  static constexpr RibbonDeformation static_record() { return RibbonDeformation{}; }

  friend bool operator==(const RibbonDeformation&, const RibbonDeformation&) = default;
};

static_assert(sizeof(RibbonVertex) == 32 && std::is_standard_layout_v<RibbonVertex>);
static_assert(offsetof(RibbonVertex, position) == 0 && offsetof(RibbonVertex, entity_id) == 12 &&
              offsetof(RibbonVertex, normal) == 16 && offsetof(RibbonVertex, color) == 28);
static_assert(sizeof(RibbonDeformation) == 32 && std::is_standard_layout_v<RibbonDeformation>);
static_assert(offsetof(RibbonDeformation, controls) == 0 && offsetof(RibbonDeformation, t) == 16 &&
              offsetof(RibbonDeformation, left_radius_source) == 20 &&
              offsetof(RibbonDeformation, right_radius_source) == 24 &&
              offsetof(RibbonDeformation, w) == 28);

}  // namespace vexora::geometry
