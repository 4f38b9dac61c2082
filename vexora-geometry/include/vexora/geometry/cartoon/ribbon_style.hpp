// RibbonStyle: how a run of trace points is swept, and the style each
// representation kind asks for.
#pragma once

#include <cstdint>
#include <optional>

#include "vexora/core/representation/kind.hpp"
#include "vexora/core/representation/rgba8.hpp"

namespace vexora::geometry {

// The cross-section family.
enum class RibbonProfile : std::uint8_t {
  Cartoon = 0,
  Tube = 1,
  Rocket = 2,
  Twister = 3,
};

struct RibbonStyle {
  float tolerance = 0.08f;  // chord tolerance of the adaptive subdivision
  float width = 1.0f;       // full width before the per-code factors
  float thickness = 0.28f;  // full thickness before the per-code factors
  core::Rgba8 color{110, 165, 235, 255};
  std::uint8_t max_subdivisions = 16;  // most samples per spline span
  RibbonProfile profile = RibbonProfile::Cartoon;

  friend bool operator==(const RibbonStyle&, const RibbonStyle&) = default;
};

// Which builder fills a representation's cartoon mesh.
enum class CartoonBuilder : std::uint8_t {
  Structure = 0,  // generate_structure
  Glycan = 1,     // generate_glycan
  None = 2,       // PaperChain: the mesh is cleared, the sugar rings appended
};

CartoonBuilder cartoon_builder(core::RepresentationKind kind);

// The style for a representation of this kind with its width and radius
// parameters; `uniform` is the colour of a uniform colour scheme. Kinds
// without a ribbon (PaperChain) get the Cartoon values, which nothing reads.
RibbonStyle ribbon_style_for(core::RepresentationKind kind, float width, float radius,
                             std::optional<core::Rgba8> uniform);

}  // namespace vexora::geometry
