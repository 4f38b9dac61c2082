// Representation: the core store's resolved representation, what the GPU
// side draws and compares field by field to decide what to rebuild.
#pragma once

#include <cstdint>
#include <optional>

#include "vexora/core/representation/clipping.hpp"
#include "vexora/core/representation/color_scheme.hpp"
#include "vexora/core/representation/config.hpp"
#include "vexora/core/representation/form_parameters.hpp"
#include "vexora/core/representation/kind.hpp"
#include "vexora/core/representation/material.hpp"
#include "vexora/core/representation/property_appearance.hpp"
#include "vexora/core/representation/segmentation_parameters.hpp"
#include "vexora/core/representation/surface_scalar_overlay.hpp"
#include "vexora/core/representation/target.hpp"
#include "vexora/core/representation/visual/program.hpp"
#include "vexora/core/representation/volume_parameters.hpp"

namespace vexora::core {

struct Representation {
  RepresentationKind kind = RepresentationKind::Spacefill;
  float uniform_radius = 0.0f;  // every atom's radius for Licorice
  float radius_scale = 1.0f;    // multiplies each van der Waals radius
  SurfaceSetting surface;
  float probe_radius = 0.0f;  // added to atom radii for the probe surface setting
  RepresentationTarget target;
  ColorScheme color_scheme;
  float opacity = 1.0f;
  std::optional<PropertyAppearance> appearance;
  // Checked against `visual_output_mask(kind)` before it is attached.
  std::optional<visual::program::VisualStyle> visual_style;
  FormParameters form;
  ClipPlaneSet clipping;  // `enabled` is the cap flag
  std::optional<SurfaceScalarOverlay> scalar_overlay;
  Material material;
  float roughness = 0.34f;
  float specular = 0.5f;
  VolumeParameters volume;              // read only for kind Volume
  SegmentationParameters segmentation;  // read only for kind Segmentation

  // The surface style word: 0 solid, a sub-value s is style s + 1.
  std::uint32_t surface_style_word() const { return surface.sub ? 1u + *surface.sub : 0u; }

  // The settings assembled so far, taken over whole.
  static Representation from(RepresentationConfig config);

  // The one setting whose atom radii grow by the probe radius: the
  // solvent-accessible surface (kind 1), whatever its style. Its records then
  // hold the radius every path draws, scale x r + probe, so the sphere, union
  // and field programs read it as it is and never add the probe again.
  bool adds_probe_radius() const {
    return kind == RepresentationKind::Surface && surface.kind == 1;
  }

  // Whether it must be drawn in the translucent passes, at the first test
  // that holds: a Segmentation; a finite opacity that, clamped to [0, 1],
  // is below 1 (NaN and infinities never count); an appearance mapping that
  // can lower opacity or soften edges; a visual program that writes Opacity
  // (whatever value it computes).
  static bool is_translucent(const Representation& representation);
  bool is_translucent() const { return is_translucent(*this); }
};

}  // namespace vexora::core
