/*
 * Supplies a fixed table of twelve pipeline descriptions from which specialized pipelines can be
 * made. Each row names its family number, labels, shader source, entry points, bind group layouts
 * and colour formats. The rows are in family order, so row n describes family n, and
 * shadow_pass.cpp uses rows 8 to 10 by number. The first eight rows write the G-buffer formats,
 * the three shadow rows have no colour format, and the last one is a fullscreen occlusion pass
 * with a blend mode of its own.
 */
#include "vexora/render/passes/specialization_base.hpp"

#include "vexora/render/passes/registry.hpp"
#include "vexora/render/shaders/shader_library.hpp"

namespace vexora::render {

namespace {

// Kept at namespace scope, so the list outlives any call that refers to it.
constexpr std::array<std::uint8_t, 1> kOcclusionFormats{transient_format::Rgba8Unorm};

}  // namespace

// The table is built on the first call and shared by later ones. A new row must go at the position
// given by its first field, and the array size must grow with it.
std::span<const SpecializationBase> stand_in_specialization_bases() {
  // Indexed by bind group: frame data in group 0, representation data in group 2. This matches the
  // layout order that the regular pipelines of these shaders use, with the empty layout in group
  // 1. The cartoon and occlusion rows put another layout in group 2.
  constexpr std::array<std::size_t, 4> kAtomLayouts{kPerFrameLayout, 0, kPerRepresentationLayout,
                                                    0};
  // The shadow casters write depth only: no colour target.
  static const std::array<SpecializationBase, 12> bases{{
      {0, "sphere impostors generated", "specialized sphere impostors",
       shaders::file("geometry_sphere.wgsl"), "vs_sphere_opaque", "fs_sphere", kAtomLayouts, 3,
       kGbufferFormats, true, true, 0},
      {1, "clipped sphere impostors generated", "specialized clipped sphere impostors",
       shaders::file("geometry_sphere.wgsl"), "vs_sphere_opaque", "fs_sphere_clipped",
       kAtomLayouts, 3, kGbufferFormats, true, true, 0},
      {2, "bond capsules generated", "specialized bond capsules",
       shaders::file("geometry_bond.wgsl"), "vs_bond_capsule", "fs_bond_capsule", kAtomLayouts,
       3, kGbufferFormats, true, true, 0},
      {3, "bond wires generated", "specialized bond wires", shaders::file("geometry_bond.wgsl"),
       "vs_bond_line", "fs_bond_line", kAtomLayouts, 3, kGbufferFormats, true, true, 0},
      {4, "atom points generated", "specialized atom points",
       shaders::file("geometry_point.wgsl"), "vs_point", "fs_point", kAtomLayouts, 3,
       kGbufferFormats, true, true, 0},
      {5, "cartoon generated", "specialized cartoon ribbons",
       shaders::file("ribbon/geometry_cartoon.wgsl"), "vs_cartoon", "fs_cartoon",
       {kPerFrameLayout, 0, kCartoonRepresentationLayout, 0}, 3, kGbufferFormats, true, true, 0},
      {6, "implicit molecular surfaces generated", "specialized analytic molecular surfaces",
       shaders::file("surface/implicit.wgsl"), "vs_surface", "fs_surface_union", kAtomLayouts, 3,
       kGbufferFormats, true, true, 0},
      {7, "implicit molecular surfaces generated", "specialized field molecular surfaces",
       shaders::file("surface/implicit.wgsl"), "vs_surface", "fs_surface_grid", kAtomLayouts, 3,
       kGbufferFormats, true, true, 0},
      {8, "analytic molecular shadows generated", "specialized sphere shadow map",
       shaders::file("shadow/analytic.wgsl"), "vs_shadow_sphere", "fs_shadow_sphere",
       kAtomLayouts, 3, {}, true, true, 0},
      {9, "analytic molecular shadows generated", "specialized bond shadow map",
       shaders::file("shadow/analytic.wgsl"), "vs_shadow_bond", "fs_shadow_bond",
       kAtomLayouts, 3, {}, true, true, 0},
      {10, "cartoon ribbon shadows generated", "specialized ribbon shadow map",
       shaders::file("shadow/ribbon.wgsl"), "vs_shadow_ribbon", "fs_shadow_ribbon",
       {kPerFrameLayout, 0, kCartoonRepresentationLayout, 0}, 3, {}, true, true, 0},
      {11, "quality_ao generated", "progressive molecular ray-traced occlusion",
       shaders::file("quality/ambient_occlusion.wgsl"), "vs_fullscreen", "fs_quality_ao",
       {kPerFrameLayout, 0, kQualityTracingLayout, 0}, 3, kOcclusionFormats, false, false, 0,
       blend_mode::kMultiplicative, 1, frame_inputs::kAmbientOcclusion},
  }};
  // The span refers to the static array, so it stays valid after the function returns.
  return bases;
}

}  // namespace vexora::render
