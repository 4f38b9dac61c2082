/*
 * Packs one representation into the uniform values of a ribbon slot, replacing unusable numbers on
 * the way. Clip planes, material and opacity go through the shared slot rules, while the tube
 * radius and its mapping are handled here.
 */
#include "vexora/render/scene_gpu/ribbon_uniforms.hpp"

#include <cmath>

#include "vexora/render/scene_gpu/slot_uniform_rules.hpp"

namespace vexora::render {

RibbonUniforms RibbonUniforms::from(const core::Representation& representation) {
  using K = core::RepresentationKind;
  RibbonUniforms u;
  const ClipWords clip = ClipWords::of(representation.clipping);
  u.planes = clip.planes;
  const auto& mapping = representation.form.tube_radius_mapping;
  const bool tube_kind = representation.kind == K::Trace || representation.kind == K::Tube;
  // Code 0 is the mapping that carries nothing.
  const bool mapped = tube_kind && mapping.has_value() && mapping->code != 0;
  // The last word tells whether tube_mapping holds real values. Without a mapping, or for a kind
  // other than Trace and Tube, it is 0 and tube_mapping keeps its default.
  u.metadata = {clip.count, representation.clipping.enabled, 0, mapped ? 1u : 0u};
  if (mapped) u.tube_mapping = mapping->values;
  u.material = material_words(representation.material, representation.roughness,
                              representation.specular);
  u.presentation = {presentation_opacity(representation.opacity), 0.0f, 0.0f, 0.0f};
  const float radius = std::fabs(representation.form.tube_radius);
  // NaN fails the test too and takes the floor.
  u.tube = {radius > 1e-6f ? radius : 1e-6f, 0.0f, 0.0f, 0.0f};
  return u;
}

}  // namespace vexora::render
