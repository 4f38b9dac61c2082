#include "vexora/render/scene_gpu/representation_uniforms.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vexora/render/engine/camera_matrices.hpp"
#include "vexora/render/scene_gpu/slot_uniform_rules.hpp"

namespace vexora::render {

namespace {

constexpr std::uint32_t kSurfaceGaussian = 3;
constexpr std::uint32_t kSurfaceVanDerWaals = 0;
// The largest n tried for a grid axis: n + 1 points, at most 191.
constexpr std::uint32_t kMaxCellsTried = kSurfaceGridPoints - 2;

// max(value, bound) where a NaN value yields the bound.
float at_least(float value, float bound) { return value > bound ? value : bound; }

// n + 1 for the smallest n in 1..190 with n × cell covering the extent
// (a NaN extent is covered at once), else the full 192 points. Counted in
// the precision the cell is in, so the edge case of a box just too long for
// 190 cells lands on 192 and not on 191.
std::uint32_t grid_points(float extent, float cell) {
  for (std::uint32_t n = 1; n <= kMaxCellsTried; ++n) {
    if (!(static_cast<float>(n) * cell < extent)) return n + 1;
  }
  return kSurfaceGridPoints;
}

float unit_channel(std::uint8_t byte) { return static_cast<float>(byte) / 255.0f; }

// Scale excess and added reach of the traced atom spheres over the
// structure's own radii r, which the atom hierarchy's boxes already hold: a
// slot's sphere has radius scale x r + offset (a uniform radius for
// Licorice), so it lies within its box grown by max(scale - 1, 0) x r +
// offset, and r is at most the node's largest own radius. Kinds that are not
// traced, and values that are not finite, get an excess the walk caps at its
// full padding.
std::pair<float, float> traced_box_growth(const core::Representation& r) {
  using K = core::RepresentationKind;
  constexpr float kWhole = std::numeric_limits<float>::max();
  float excess = 0.0f;
  float reach = 0.0f;
  if (r.kind == K::Licorice) {
    reach = std::fabs(r.uniform_radius);
  } else if (r.kind == K::Spacefill || r.kind == K::BallAndStick || r.kind == K::Surface) {
    const float scale = r.radius_scale >= 0.0f ? r.radius_scale : 0.0f;  // NaN -> 0
    excess = scale > 1.0f ? scale - 1.0f : 0.0f;
    reach = r.adds_probe_radius() && r.probe_radius >= 0.0f ? r.probe_radius : 0.0f;
  } else {
    excess = kWhole;
  }
  if (!std::isfinite(excess) || !std::isfinite(reach)) return {kWhole, 0.0f};
  return {excess, reach};
}

void write_overlay(RepresentationUniforms& u, const core::SurfaceScalarOverlay& overlay,
                   const OverlayGrid& grid) {
  u.overlay_world_to_voxel = inverse(grid.voxel_to_world).c;
  const auto& values = overlay.ramp.values;
  const float fourth = overlay.range ? at_least((*overlay.range)[0], 0x1p-23f) : 0.0f;
  u.overlay_domain = {values[0], values[1], values[2], fourth};
  for (std::size_t i = 0; i < 3; ++i) {
    const core::Rgba8 c = overlay.ramp.colors[i];
    u.overlay_colors[i] = {unit_channel(c.r), unit_channel(c.g), unit_channel(c.b),
                           unit_channel(c.a)};
  }
  u.overlay_size = {grid.dimensions[0], grid.dimensions[1], grid.dimensions[2], 1};
  // A NaN scale keeps the neutral 1.
  const float scale = overlay.range ? (*overlay.range)[1] : 1.0f;
  u.overlay_visual[0] = std::isnan(scale) ? 1.0f : std::clamp(scale, 0.25f, 8.0f);
  u.overlay_visual[1] =
      std::isfinite(overlay.value) ? std::clamp(overlay.value, -100.0f, 100.0f) : 0.0f;
  // A half of zero width has no reciprocal; 0 collapses that half of the
  // ramp onto its first colour instead of spreading infinities.
  const auto reciprocal = [](float span) {
    const float r = 1.0f / span;
    return std::isfinite(r) ? r : 0.0f;
  };
  u.overlay_visual[2] = reciprocal(values[1] - values[0]);
  u.overlay_visual[3] = reciprocal(values[2] - values[1]);
}

}  // namespace

RepresentationUniforms RepresentationUniforms::for_quality(
    const core::Representation& representation, const math::Aabb& bounds,
    const std::optional<OverlayGrid>& overlay_grid, bool quality) {
  const core::FormParameters& form = representation.form;
  const std::uint32_t kind = representation.surface.kind;
  const bool gaussian = kind == kSurfaceGaussian;

  float pad = at_least(representation.probe_radius, 0.0f);
  if (gaussian) pad = 4.0f * at_least(form.gaussian_width, 0.05f);
  if (kind == kSurfaceVanDerWaals) pad = 0.0f;
  const float isolevel =
      gaussian ? (form.isolevel > 0.0f ? at_least(form.isolevel, 0.001f) : 0.5f) : form.isolevel;
  const float sigma = gaussian ? at_least(form.gaussian_width, 0.05f) : 0.02f;

  RepresentationUniforms u;
  u.surface = {pad, isolevel, sigma, 0.02f};

  // The grid holds the whole surface it draws: the bounds already hold the
  // scaled spheres, the pad adds the probe, and a distance kind's zero level
  // lies a positive isolevel further out (a NaN isolevel adds nothing). A
  // grid short of the surface would cut it flat at its faces.
  const float grid_pad = gaussian ? pad : pad + at_least(isolevel, 0.0f);
  const math::Vec3 lower{bounds.min.x - grid_pad, bounds.min.y - grid_pad,
                         bounds.min.z - grid_pad};
  const std::array<float, 3> extent{(bounds.max.x + grid_pad) - lower.x,
                                    (bounds.max.y + grid_pad) - lower.y,
                                    (bounds.max.z + grid_pad) - lower.z};
  // NaN extents take no part; with nothing else the finest cell is used.
  float largest = -std::numeric_limits<float>::infinity();
  for (float e : extent) largest = e > largest ? e : largest;
  const float cell = at_least(largest / 191.0f, quality ? 0.25f : 0.5f);
  u.grid_min = {lower.x, lower.y, lower.z, 0.0f};
  u.grid_cell = {cell, cell, cell, 0.0f};
  std::array<std::uint32_t, 3> points{};
  for (std::size_t a = 0; a < 3; ++a) points[a] = grid_points(extent[a], cell);
  const std::uint32_t step_limit =
      std::clamp(std::max({points[0], points[1], points[2]}), 2u, kSurfaceGridPoints);
  const std::uint64_t total = std::uint64_t{points[0]} * points[1] * points[2];
  u.grid_size = {points[0], points[1], points[2],
                 total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(total)};
  u.options = {kind, step_limit, 32, representation.surface_style_word()};

  float fourth = 0.0f;
  if (representation.kind == core::RepresentationKind::Lines) {
    fourth = at_least(form.line_width, 0.5f);
  } else if (representation.kind == core::RepresentationKind::Surface && !gaussian) {
    fourth = at_least(representation.radius_scale, 0.0f);
  }
  u.visual = {at_least(form.point_size, 1.0f), at_least(form.pattern_spacing, 0.05f),
              at_least(form.pattern_line_width, 0.25f), fourth};

  const ClipWords clip = ClipWords::of(representation.clipping);
  u.clip_planes = clip.planes;
  u.clip_meta = {clip.count, representation.clipping.enabled, 0, 0};

  if (overlay_grid && representation.scalar_overlay) {
    write_overlay(u, *representation.scalar_overlay, *overlay_grid);
  }

  u.material = material_words(representation.material, representation.roughness,
                              representation.specular);
  const auto [excess, reach] = traced_box_growth(representation);
  u.presentation = {presentation_opacity(representation.opacity), excess, reach, 0.0f};
  return u;
}

}  // namespace vexora::render
