/*
 * Reduces a representation to a set of flag bits describing how its slot has to be shaded.
 * Independent tests each add a bit, so several can be set together. The opaque sphere and grid
 * surface bits exclude each other, because surface kind and component threshold are tested in
 * opposite ways.
 */
#include "vexora/render/scene_gpu/slot_shading.hpp"

#include <algorithm>
#include <cmath>

#include "vexora/core/representation/visual/types.hpp"

namespace vexora::render {

namespace {

using core::RepresentationKind;

constexpr std::uint32_t kSurfaceSolventAccessible = 1;
constexpr std::uint32_t kSurfaceSolventExcluded = 2;
constexpr std::uint8_t kFragmentStage = 2;

// Code 0 is the threshold that keeps everything.
bool has_component_threshold(const core::Representation& r) {
  return r.form.component_threshold.has_value() && r.form.component_threshold->code != 0;
}

// Looks at the outputs the program declares, not at the values it would produce, so a program
// writing full opacity counts too.
bool writes_opacity(const core::Representation& r) {
  return r.visual_style && (r.visual_style->program().output_mask() &
                            core::visual::output_bit(core::visual::VisualOutput::Opacity)) != 0;
}

// Every end of the appearance mapping fully opaque and hard-edged; NaN
// fails every comparison and so counts as see-through.
bool appearance_is_opaque(const core::PropertyAppearance& a) {
  return a.opacity_low >= 1.0f && a.opacity_high >= 1.0f && a.missing_opacity >= 1.0f &&
         a.softness_low <= 0.0f && a.softness_high <= 0.0f && a.missing_softness <= 0.0f;
}

// True only when nothing can make the surface see-through or change its shape from plain spheres.
bool draws_as_spheres(const core::Representation& r) {
  if (r.kind != RepresentationKind::Surface) return false;
  if (r.surface.kind > kSurfaceSolventAccessible) return false;
  if (has_component_threshold(r) || r.surface_style_word() != 0) return false;
  // An opacity that is not finite passes, matching presentation_opacity, which turns it into 1.
  if (std::isfinite(r.opacity) && !(r.opacity >= 1.0f)) return false;
  if (r.appearance && !appearance_is_opaque(*r.appearance)) return false;
  return !writes_opacity(r);
}

}  // namespace

SlotShading shading(const core::Representation& representation) {
  const core::Representation& r = representation;
  std::uint8_t bits = 0;
  if (r.kind == RepresentationKind::Lines) bits |= SlotShading::kLines;
  if (r.clipping.active_count() > 0) bits |= SlotShading::kClipped;
  if (r.surface.kind >= kSurfaceSolventExcluded || has_component_threshold(r)) {
    bits |= SlotShading::kGridSurface;
  }
  if (draws_as_spheres(r)) bits |= SlotShading::kOpaqueSpheres;
  if (r.visual_style) {
    bits |= SlotShading::kVisualProgram;
    const auto instructions = r.visual_style->program().instructions();
    // One fragment-stage instruction is enough; a program without any sets just kVisualProgram.
    if (std::any_of(instructions.begin(), instructions.end(),
                    [](const core::visual::Instruction& i) { return i.stage == kFragmentStage; })) {
      bits |= SlotShading::kFragmentProgram;
    }
  }
  return SlotShading{bits};
}

}  // namespace vexora::render
