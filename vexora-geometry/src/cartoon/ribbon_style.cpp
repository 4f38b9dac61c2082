/*
 * Maps a representation kind to the builder that makes its mesh and to the style its sweep uses.
 * Both switches end in a default, so a kind without its own case gets the structure builder and
 * the cartoon profile.
 */
#include "vexora/geometry/cartoon/ribbon_style.hpp"

#include <cmath>

namespace vexora::geometry {

using core::RepresentationKind;

CartoonBuilder cartoon_builder(RepresentationKind kind) {
  switch (kind) {
    case RepresentationKind::Twister:
      return CartoonBuilder::Glycan;
    case RepresentationKind::PaperChain:
      return CartoonBuilder::None;
    default:
      return CartoonBuilder::Structure;
  }
}

RibbonStyle ribbon_style_for(RepresentationKind kind, float width, float radius,
                             std::optional<core::Rgba8> uniform) {
  RibbonStyle style;
  style.tolerance = 0.08f;
  style.color = uniform ? *uniform : core::Rgba8{110, 165, 235, 255};
  // Alpha is forced to opaque even for a uniform colour: {1, 2, 3, 40} becomes {1, 2, 3, 255}.
  style.color.a = 255;
  switch (kind) {
    case RepresentationKind::Trace:
    case RepresentationKind::Tube:
      style.profile = RibbonProfile::Tube;
      style.max_subdivisions = 16;
      // The radius is doubled to a full width, and fabs drops its sign: -0.5 gives 1.0.
      style.width = 2.0f * std::fabs(radius);
      style.thickness = 2.0f * std::fabs(radius);
      break;
    case RepresentationKind::Rocket:
      style.profile = RibbonProfile::Rocket;
      style.max_subdivisions = 16;
      style.width = width;
      style.thickness = 0.28f;
      break;
    case RepresentationKind::Twister:
      style.profile = RibbonProfile::Twister;
      style.max_subdivisions = 32;
      style.width = 1.25f * width;
      style.thickness = 0.2f * width;
      break;
    default:
      style.profile = RibbonProfile::Cartoon;
      style.max_subdivisions = 16;
      style.width = width;
      style.thickness = 0.28f;
      break;
  }
  return style;
}

}  // namespace vexora::geometry
