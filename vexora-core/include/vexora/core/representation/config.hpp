// RepresentationConfig: the settings of a representation while the scene
// runtime assembles them, taken over whole by `Representation::from`.
#pragma once

#include <cstdint>
#include <optional>

#include "vexora/core/representation/clipping.hpp"
#include "vexora/core/representation/color_scheme.hpp"
#include "vexora/core/representation/form_parameters.hpp"
#include "vexora/core/representation/kind.hpp"
#include "vexora/core/representation/material.hpp"
#include "vexora/core/representation/property_appearance.hpp"
#include "vexora/core/representation/surface_scalar_overlay.hpp"
#include "vexora/core/representation/target.hpp"
#include "vexora/core/representation/visual/program.hpp"

namespace vexora::core {

// The surface setting: a surface kind value with an optional sub-value.
struct SurfaceSetting {
  std::uint8_t kind = 0;
  std::optional<std::uint8_t> sub;

  friend bool operator==(const SurfaceSetting&, const SurfaceSetting&) = default;
};

struct RepresentationConfig {
  RepresentationKind kind = RepresentationKind::Spacefill;
  float uniform_radius = 0.0f;
  float radius_scale = 1.0f;
  SurfaceSetting surface;
  float probe_radius = 0.0f;
  RepresentationTarget target;
  ColorScheme color_scheme;
  float opacity = 1.0f;
  std::optional<PropertyAppearance> appearance;
  std::optional<visual::program::VisualStyle> visual_style;
  FormParameters form;
  ClipPlaneSet clipping;
  std::optional<SurfaceScalarOverlay> scalar_overlay;
  Material material;
  float roughness = 0.34f;
  float specular = 0.5f;

  // Builder step: drops the previous program (and its hold on the shared
  // parameter values) and keeps `style` in its place.
  static RepresentationConfig visual(RepresentationConfig config,
                                     visual::program::VisualStyle style);
};

}  // namespace vexora::core
