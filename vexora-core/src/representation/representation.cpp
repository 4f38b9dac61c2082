/*
 * Creates a representation from its configuration and decides whether one counts as translucent.
 * The translucency test reads the same fields that from fills in, and any single cause is enough:
 * the kind, the opacity, the appearance or the visual style.
 */
#include "vexora/core/representation/representation.hpp"

#include <cmath>
#include <utility>

namespace vexora::core {

Representation Representation::from(RepresentationConfig config) {
  Representation r;
  r.kind = config.kind;
  r.target = config.target;
  // The configuration arrives by value, so its members can be moved out without touching the
  // caller's object.
  r.color_scheme = std::move(config.color_scheme);
  r.opacity = config.opacity;
  r.uniform_radius = config.uniform_radius;
  r.radius_scale = config.radius_scale;
  r.surface = config.surface;
  r.probe_radius = config.probe_radius;
  r.appearance = config.appearance;
  r.visual_style = std::move(config.visual_style);
  r.form = std::move(config.form);
  r.clipping = config.clipping;
  r.scalar_overlay = std::move(config.scalar_overlay);
  r.material = config.material;
  r.roughness = config.roughness;
  r.specular = config.specular;
  return r;
}

bool Representation::is_translucent(const Representation& representation) {
  if (representation.kind == RepresentationKind::Segmentation) return true;
  const float opacity = representation.opacity;
  // Clamping cannot take a value below 1 to 1 or above, so below 1 after
  // clamping is below 1 before it; NaN and the infinities are left out.
  if (std::isfinite(opacity) && opacity < 1.0f) return true;
  if (representation.appearance && representation.appearance->lowers_coverage()) return true;
  // A style that writes the Opacity output counts as translucent whatever values it would produce,
  // since only the mask is looked at.
  return representation.visual_style &&
         (representation.visual_style->program().output_mask() &
          visual::output_bit(visual::VisualOutput::Opacity)) != 0;
}

}  // namespace vexora::core
