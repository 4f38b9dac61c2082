// FormParameters: the per-kind sizes of a representation that change how it
// looks without changing its atom and bond records (those sizes live beside
// them on the representation). The scene runtime sets them for each kind;
// the defaults below only keep an unset value harmless.
#pragma once

#include <cstdint>
#include <optional>

#include "vexora/core/representation/surface_components.hpp"
#include "vexora/core/representation/tube_radius.hpp"

namespace vexora::core {

struct FormParameters {
  float gaussian_width = 1.0f;      // smoothing width of a Gaussian surface
  float isolevel = 0.0f;            // of a Gaussian surface
  float point_size = 3.0f;          // pixels, Points
  float line_width = 1.5f;          // pixels, Lines
  float pattern_spacing = 1.5f;     // surface contour, dot and mesh styles
  float pattern_line_width = 0.3f;  // surface contour and mesh styles
  float ribbon_width = 1.2f;
  float tube_radius = 0.3f;
  std::optional<TubeRadiusMapping> tube_radius_mapping;
  std::optional<SurfaceComponentThreshold> component_threshold;
  std::optional<std::uint32_t> component_maximum;

  // Floats as values (NaN equals nothing).
  friend bool operator==(const FormParameters&, const FormParameters&) = default;
};

}  // namespace vexora::core
