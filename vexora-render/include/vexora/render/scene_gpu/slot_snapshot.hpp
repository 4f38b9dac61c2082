// SlotSnapshot: everything a representation slot's GPU state was derived
// from, compared as one value each frame. An equal snapshot means the slot
// is unchanged and costs no GPU call. Floats compare as values, so -0.0
// equals +0.0 and a NaN never equals anything: a NaN input makes its slot
// resynchronise every frame rather than keep a state it may not match.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>

#include "vexora/core/representation/color_scheme.hpp"
#include "vexora/core/representation/config.hpp"
#include "vexora/core/representation/kind.hpp"
#include "vexora/core/representation/property_appearance.hpp"
#include "vexora/core/representation/representation.hpp"
#include "vexora/core/representation/target.hpp"
#include "vexora/render/scene_gpu/record_key.hpp"
#include "vexora/render/scene_gpu/record_state.hpp"

namespace vexora::render {

// What of a representation changes how it looks without changing its
// records.
struct PresentationState {
  core::SurfaceSetting surface;
  float probe_radius = 0.0f;
  float radius_scale = 0.0f;
  // With the scale and probe radius, what the traced occlusion's box growth
  // in the representation uniforms follows.
  core::RepresentationKind kind = core::RepresentationKind::Spacefill;
  float uniform_radius = 0.0f;
  core::FormParameters form;
  core::ClipPlaneSet clipping;
  std::optional<core::SurfaceScalarOverlay> scalar_overlay;
  core::ColorScheme color_scheme;
  std::optional<core::PropertyAppearance> appearance;
  core::Material material;
  float opacity = 1.0f;
  float roughness = 0.0f;
  float specular = 0.0f;

  static PresentationState of(const core::Representation& r) {
    return PresentationState{r.surface,      r.probe_radius,   r.radius_scale, r.kind,
                             r.uniform_radius, r.form,         r.clipping,     r.scalar_overlay,
                             r.color_scheme, r.appearance,     r.material,     r.opacity,
                             r.roughness,    r.specular};
  }

  friend bool operator==(const PresentationState&, const PresentationState&) = default;
};

// The inputs of a cartoon mesh besides its geometry.
struct RibbonState {
  std::optional<core::PropertyAppearance> appearance;
  core::RepresentationTarget target;
  core::ColorScheme color_scheme;
  std::uint32_t ribbon_width = 0;  // f32 bits
  std::uint32_t tube_radius = 0;   // f32 bits
  std::uint8_t record_code = 0;

  static RibbonState of(const core::Representation& r) {
    return RibbonState{r.appearance,
                       r.target,
                       r.color_scheme,
                       std::bit_cast<std::uint32_t>(r.form.ribbon_width),
                       std::bit_cast<std::uint32_t>(r.form.tube_radius),
                       render::record_code(r.kind)};
  }

  friend bool operator==(const RibbonState&, const RibbonState&) = default;
};

// A (coordinate revision, revision word) pair of a coordinate source.
struct CoordinateStamp {
  std::uint64_t coordinate_revision = 0;
  std::uint64_t revision = 0;
  friend bool operator==(const CoordinateStamp&, const CoordinateStamp&) = default;
};

struct SlotSnapshot {
  PresentationState presentation;
  RecordKey record_key;
  RecordState record_state;
  std::uint64_t representation_revision = 0;
  std::array<std::uint64_t, 3> source_sizes{};  // opaque size words of the source
  std::uint64_t colour_property_revision = 0;
  std::uint64_t appearance_property_revision = 0;
  std::uint64_t program_owner = 0;     // 0 without a program
  std::uint64_t parameter_hash = 0;    // 0 without a program
  std::array<std::uint64_t, 4> attribute_revisions{};
  std::uint64_t property_generation = 0;
  std::uint64_t instruction_generation = 0;
  std::uint64_t parameter_generation = 0;
  std::uint64_t screen_tile_generation = 0;
  std::uint64_t program_store_value = 0;  // 0 without a program
  std::uint64_t structure_revision = 0;   // the placed structure's first revision word
  std::uint64_t bond_record_revision = 0;  // BallAndStick, Licorice, Lines only
  std::uint64_t gpu_structure_revision = 0;
  CoordinateStamp source_coordinates;   // the molecular source's
  CoordinateStamp current_coordinates;  // the structure's current coordinate source
  std::array<float, 16> model{};
  std::uint64_t overlay_revision = 0;  // 0 without a scalar overlay
  RibbonState ribbon;
  bool quality = false;

  friend bool operator==(const SlotSnapshot&, const SlotSnapshot&) = default;
};

}  // namespace vexora::render
