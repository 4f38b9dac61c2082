// SpecializationBase: what pipeline specialisation needs of a pass's base
// pipeline for one family: the base source (carrying the visual-program
// placeholder), the labels of the generated module and the specialised
// pipeline, the entry points, the layouts by GPU-scene layout number and the
// primitive, depth and colour-target state. The pass registry exposes one
// per family it has a base pipeline for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "vexora/render/engine/graph_setup.hpp"
#include "vexora/render/scene_gpu/scene_layouts.hpp"

namespace vexora::render {

struct SpecializationBase {
  std::size_t family = 0;  // position in kPipelineFamilies
  std::string_view generated_label;
  std::string_view pipeline_label;
  // The base source before its includes are composed, with the
  // visual-program placeholder line.
  std::string_view base_source;
  std::string_view vertex_entry;
  std::string_view fragment_entry;
  // GPU-scene layout numbers (1-based) of groups 0 .. group_count - 1; 0
  // leaves a group empty.
  std::array<std::size_t, 4> layouts{};
  std::size_t group_count = 0;
  std::span<const std::uint8_t> color_formats;  // transient_format values
  bool depth = false;
  bool depth_write = false;
  std::uint8_t depth_compare = 0;  // 0 GreaterEqual, 1 Greater (reversed depth)
  // The blend mode of every colour target (0 replaces).
  std::uint8_t blend = 0;
  // A group that binds frame inputs rather than a GPU-scene layout: its
  // index (0: none) and the transient resources it binds, in binding order.
  std::size_t frame_input_group = 0;
  std::span<const ResourceId> frame_inputs;
};

// The five G-buffer targets: albedo and material, normal and roughness,
// entity id, structure id, screen-space motion.
inline constexpr std::array<std::uint8_t, 5> kGbufferFormats{
    transient_format::Rgba16Float, transient_format::Rgba16Float, transient_format::R32Uint,
    transient_format::R32Uint, transient_format::Rg16Float};

// The bases the registry carries: the sphere, clipped sphere, bond, wire
// bond and point families over the impostor programs
// (shaders/geometry_sphere.wgsl, geometry_bond.wgsl, geometry_point.wgsl),
// bound with the GPU scene's atom layouts (per-frame, empty,
// per-representation); the cartoon family over the "geometry_cartoon"
// program (shaders/ribbon/geometry_cartoon.wgsl) with the per-frame and
// cartoon representation layouts; the "surface" and "surface_grid"
// families over "implicit molecular surfaces" (shaders/surface/implicit.wgsl)
// with the atom layouts; the three shadow caster families, depth
// only: "shadow_sphere" and "shadow_bond" over "analytic molecular shadows"
// (shaders/shadow/analytic.wgsl) with the atom layouts, "shadow_ribbon" over
// "cartoon ribbon shadows" (shaders/shadow/ribbon.wgsl) with the cartoon
// layouts; and the traced occlusion family over the "quality_ao" program
// (shaders/quality/ambient_occlusion.wgsl), full-screen, bound with the
// per-frame layout, the occlusion's frame inputs and the slot's quality
// tracing layout, multiplied into one Rgba8Unorm target.
std::span<const SpecializationBase> stand_in_specialization_bases();

}  // namespace vexora::render
