/*
 * Checks how a core::Representation is packed into the uniform blocks for shading, for ribbons and
 * for colours. A test sets a few fields on a default representation, converts it and compares
 * single words of the result, often with exact float equality, so a change in the order of
 * arithmetic can fail a case. Much of the input is NaN, infinite or out of range, because the
 * packing has to turn it into usable numbers. Opacity, clip planes and material are written to
 * both the representation and the ribbon block, and the tests hold the two to the same values. No
 * state passes from one test to another.
 */
#include "vexora/render/scene_gpu/representation_uniforms.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "vexora/render/scene_gpu/color_uniforms.hpp"
#include "vexora/render/scene_gpu/ribbon_uniforms.hpp"

namespace vexora::render::representation_uniforms_test {
namespace {

using core::RepresentationKind;

constexpr float kInfinity = std::numeric_limits<float>::infinity();

math::Aabb box(math::Vec3 min, math::Vec3 max) {
  math::Aabb b;
  b.min = min;
  b.max = max;
  return b;
}

// The kind numbers used throughout are 0 for van der Waals, 1 for solvent accessible, 2 for
// solvent excluded and 3 for gaussian.
core::Representation surface(std::uint8_t surface_kind) {
  core::Representation r;
  r.kind = RepresentationKind::Surface;
  r.surface.kind = surface_kind;
  return r;
}

// For words that depend on neither the bounds nor an overlay grid: the box is a fixed unit cube
// and no grid is given.
RepresentationUniforms uniforms_of(const core::Representation& r, bool quality = false) {
  return RepresentationUniforms::for_quality(r, box({0, 0, 0}, {1, 1, 1}), std::nullopt, quality);
}

TEST(RepresentationUniforms, OpacityIsQuantisedAndNonFiniteIsOpaque) {
  struct Case {
    float opacity;
    float presented;
  };
  // Opacity is clamped to 0..1 and rounded to a step of 1/255: 0.5 * 255 = 127.5 becomes 128, and
  // 0.1 * 255 = 25.5 becomes 26. NaN has no place in the clamp and counts as fully opaque, not as
  // invisible.
  const Case cases[] = {
      {0.5f, 128.0f / 255.0f}, {NAN, 1.0f},  {2.0f, 1.0f}, {-1.0f, 0.0f},
      {kInfinity, 1.0f},       {1.0f, 1.0f}, {0.0f, 0.0f}, {0.1f, 26.0f / 255.0f},
  };
  for (const Case& c : cases) {
    core::Representation r;
    r.opacity = c.opacity;
    r.kind = RepresentationKind::Cartoon;
    const std::string name = "opacity " + std::to_string(c.opacity);
    const auto u = uniforms_of(r);
    EXPECT_EQ(u.presentation[0], c.presented) << name;
    EXPECT_EQ(u.presentation[3], 0.0f) << name;
    // The ribbon block must round in the same way, or ribbons would show a slightly different
    // opacity from other geometry at the same setting.
    EXPECT_EQ(RibbonUniforms::from(r).presentation[0], c.presented) << name;
  }
}

// The traced occlusion grows a box of the atom hierarchy (which holds the
// structure's own spheres of radius r) by excess x r + reach: enough for the
// slot's spheres, and the whole padding where that is not known.
TEST(RepresentationUniforms, TheTracedBoxGrowthCoversTheSlotsSpheres) {
  // Given as the excess when the growth is unknown. Being finite, it still yields 0 for a sphere
  // of radius 0, where infinity would yield NaN.
  constexpr float kWhole = std::numeric_limits<float>::max();
  struct Case {
    const char* name;
    RepresentationKind kind;
    float radius_scale;
    float uniform_radius;
    float probe_radius;
    std::uint8_t surface_kind;
    float excess;
    float reach;
  };
  // The excess is the scale minus one and never below zero: 1.5 gives 0.5, so a sphere of radius 2
  // grows its box by 1, while 0.25 gives 0 and not -0.75. Licorice has one radius for every atom,
  // so its size goes into the reach, as a magnitude: -0.4 gives 0.4. A radius that is NaN or a
  // scale that is infinite falls back to the whole padding, but a NaN scale counts as 1.
  const Case cases[] = {
      {"spacefill at its own radii", RepresentationKind::Spacefill, 1.0f, 0.3f, 1.4f, 0, 0, 0},
      {"smaller balls", RepresentationKind::BallAndStick, 0.25f, 0.3f, 1.4f, 0, 0, 0},
      {"scaled up", RepresentationKind::Spacefill, 1.5f, 0.3f, 1.4f, 0, 0.5f, 0},
      {"NaN scale is no scale", RepresentationKind::Spacefill, NAN, 0.3f, 1.4f, 0, 0, 0},
      {"infinite scale", RepresentationKind::Spacefill, kInfinity, 0.3f, 1.4f, 0, kWhole, 0},
      {"licorice", RepresentationKind::Licorice, 1.0f, -0.4f, 1.4f, 0, 0, 0.4f},
      {"licorice NaN", RepresentationKind::Licorice, 1.0f, NAN, 1.4f, 0, kWhole, 0},
      {"accessible surface", RepresentationKind::Surface, 1.0f, 0.3f, 1.4f, 1, 0, 1.4f},
      {"van der Waals surface", RepresentationKind::Surface, 1.0f, 0.3f, 1.4f, 0, 0, 0},
      {"not traced", RepresentationKind::Cartoon, 1.0f, 0.3f, 1.4f, 0, kWhole, 0},
  };
  for (const Case& c : cases) {
    core::Representation r;
    r.kind = c.kind;
    r.radius_scale = c.radius_scale;
    r.uniform_radius = c.uniform_radius;
    r.probe_radius = c.probe_radius;
    r.surface.kind = c.surface_kind;
    const auto u = uniforms_of(r);
    EXPECT_EQ(u.presentation[1], c.excess) << c.name;
    EXPECT_EQ(u.presentation[2], c.reach) << c.name;
  }
  // The accessible surface's records hold the probe in every style; the
  // excluded surface's never do.
  core::Representation contour;
  contour.kind = RepresentationKind::Surface;
  contour.surface.kind = 1;
  contour.surface.sub = 0;
  contour.probe_radius = 1.4f;
  EXPECT_EQ(uniforms_of(contour).presentation[2], 1.4f);
  core::Representation excluded = contour;
  // The copy keeps the probe radius of 1.4, so the reach of 0 comes from the surface kind alone.
  excluded.surface.kind = 2;
  EXPECT_EQ(uniforms_of(excluded).presentation[2], 0.0f);
}

TEST(RepresentationUniforms, GridCoversTheBoundsInAtMost192Points) {
  struct Case {
    const char* name;
    math::Aabb bounds;
    bool quality;
    float cell;
    std::array<std::uint32_t, 3> points;
  };
  // The smallest float above 2. It lies just past four cells of 0.5 and so needs a fifth.
  const float just_over_two = std::nextafter(2.0f, kInfinity);
  // All axes share one cell size, the larger of the wanted size (0.5, or 0.25 for quality) and the
  // longest extent / 191. An axis then has ceil(extent / cell) + 1 points and at least 2. For 1000
  // the cell is about 5.24, giving 191 cells and 192 points, and quality changes nothing because
  // the limit already decides. A NaN extent is left out of the choice of cell and gets the minimum
  // of 2 points.
  const Case cases[] = {
      {"zero extent", box({1, 2, 3}, {1, 2, 3}), false, 0.5f, {2, 2, 2}},
      {"zero extent, quality", box({1, 2, 3}, {1, 2, 3}), true, 0.25f, {2, 2, 2}},
      {"extent 1000", box({0, 0, 0}, {1000, 1, 0}), false, 1000.0f / 191.0f, {192, 2, 2}},
      {"extent 1000, quality", box({0, 0, 0}, {1000, 1, 0}), true, 1000.0f / 191.0f, {192, 2, 2}},
      {"four cells exactly", box({0, 0, 0}, {2, 0, 0}), false, 0.5f, {5, 2, 2}},
      {"one ulp past four cells", box({0, 0, 0}, {just_over_two, 0, 0}), false, 0.5f, {6, 2, 2}},
      {"NaN extent", box({0, 0, 0}, {NAN, 2, 0}), false, 0.5f, {2, 5, 2}},
  };
  for (const Case& c : cases) {
    const auto u = RepresentationUniforms::for_quality(surface(0), c.bounds, std::nullopt, c.quality);
    EXPECT_EQ(u.grid_cell, (std::array<float, 4>{c.cell, c.cell, c.cell, 0})) << c.name;
    const auto& n = c.points;
    // The fourth word is the total number of points, for example 192 * 2 * 2 = 768, so it has to
    // change together with the other three.
    EXPECT_EQ(u.grid_size, (std::array<std::uint32_t, 4>{n[0], n[1], n[2], n[0] * n[1] * n[2]}))
        << c.name;
    // The largest point count of the three axes is stored as well.
    EXPECT_EQ(u.options[1], std::max({n[0], n[1], n[2]})) << c.name;
    EXPECT_EQ(u.grid_min[0], c.bounds.min.x) << c.name << ": van der Waals has no pad";
  }
}

TEST(RepresentationUniforms, SurfaceWordsFollowTheSurfaceKind) {
  struct Case {
    const char* name;
    std::uint8_t kind;
    float probe;
    float width;
    float isolevel;
    std::array<float, 4> surface;  // pad, isolevel, sigma, 0.02
  };
  // For the gaussian, sigma is the width but at least 0.05, and the pad is four sigma: a width of
  // 0.01 gives 0.05 and a pad of 0.2. Its isolevel becomes 0.5 when zero or NaN and is otherwise
  // raised to at least 0.001. The other kinds pass the isolevel through. The two solvent kinds
  // take the probe as their pad, where a negative or NaN probe counts as 0.
  const Case cases[] = {
      {"gaussian isolevel 0", 3, 1.4f, 1.0f, 0.0f, {4.0f, 0.5f, 1.0f, 0.02f}},
      {"gaussian isolevel 0.0005", 3, 1.4f, 1.0f, 0.0005f, {4.0f, 0.001f, 1.0f, 0.02f}},
      {"gaussian isolevel 0.3", 3, 1.4f, 1.0f, 0.3f, {4.0f, 0.3f, 1.0f, 0.02f}},
      {"gaussian isolevel NaN", 3, 1.4f, 1.0f, NAN, {4.0f, 0.5f, 1.0f, 0.02f}},
      {"gaussian narrow width", 3, 1.4f, 0.01f, 1.0f, {0.2f, 1.0f, 0.05f, 0.02f}},
      {"van der Waals", 0, 1.4f, 1.0f, 0.0f, {0.0f, 0.0f, 0.02f, 0.02f}},
      {"solvent accessible", 1, 1.4f, 1.0f, 0.0f, {1.4f, 0.0f, 0.02f, 0.02f}},
      {"solvent excluded, negative probe", 2, -1.0f, 1.0f, 0.7f, {0.0f, 0.7f, 0.02f, 0.02f}},
      {"solvent excluded, NaN probe", 2, NAN, 1.0f, 0.0f, {0.0f, 0.0f, 0.02f, 0.02f}},
  };
  for (const Case& c : cases) {
    core::Representation r = surface(c.kind);
    r.probe_radius = c.probe;
    r.form.gaussian_width = c.width;
    r.form.isolevel = c.isolevel;
    r.surface.sub = 2;  // style word 3
    const auto u = RepresentationUniforms::for_quality(r, box({1, 1, 1}, {3, 3, 3}), std::nullopt,
                                                       false);
    EXPECT_EQ(u.surface, c.surface) << c.name;
    // The grid reaches the surface: the pad, and for the distance kinds a
    // positive isolevel beyond it.
    const float reach = c.surface[0] + (c.kind != 3 && c.surface[1] > 0.0f ? c.surface[1] : 0.0f);
    // The bounds start at 1, so the gaussian pad of 4 puts the grid's corner at -3. The excluded
    // surface with isolevel 0.7 has no pad and starts at 0.3. Without this margin the surface
    // would be cut off at the edge of the grid.
    EXPECT_EQ(u.grid_min, (std::array<float, 4>{1 - reach, 1 - reach, 1 - reach, 0})) << c.name;
    EXPECT_EQ(u.options[0], c.kind) << c.name;
    EXPECT_EQ(u.options[2], 32u) << c.name;
    EXPECT_EQ(u.options[3], 3u) << c.name;
  }
}

TEST(RepresentationUniforms, VisualWordsAreBoundedBelow) {
  struct Case {
    const char* name;
    core::Representation r;
    std::array<float, 4> visual;
  };
  core::Representation lines;
  lines.kind = RepresentationKind::Lines;
  lines.form.point_size = 0.5f;
  lines.form.pattern_spacing = 0.01f;
  lines.form.pattern_line_width = NAN;
  lines.form.line_width = 0.1f;
  // Has no effect on lines. It is set so that a radius scale wrongly written to the fourth word
  // would show as 3 in place of the line width.
  lines.radius_scale = 3.0f;
  core::Representation points;
  points.kind = RepresentationKind::Points;
  points.form.point_size = 7.0f;
  points.form.pattern_spacing = 2.0f;
  points.form.pattern_line_width = 0.5f;
  points.form.line_width = 4.0f;
  core::Representation sas = surface(1);
  sas.radius_scale = -2.0f;
  sas.form.point_size = NAN;
  core::Representation scaled = surface(2);
  scaled.radius_scale = 1.5f;
  core::Representation gaussian = surface(3);
  gaussian.radius_scale = 1.5f;
  // The first three words are point size, pattern spacing and pattern line width, with lower
  // bounds 1, 0.05 and 0.25. NaN falls to the bound and not to the field's default: the pattern
  // line width gives 0.25, not 0.3. The fourth word depends on the kind: line width (at least 0.5)
  // for lines, radius scale (at least 0) for the solvent surfaces, and 0 for points and for the
  // gaussian surface.
  const Case cases[] = {
      {"lines", lines, {1.0f, 0.05f, 0.25f, 0.5f}},
      {"points", points, {7.0f, 2.0f, 0.5f, 0.0f}},
      {"surface, negative radius scale", sas, {1.0f, 1.5f, 0.3f, 0.0f}},
      {"surface radius scale", scaled, {3.0f, 1.5f, 0.3f, 1.5f}},
      {"gaussian surface", gaussian, {3.0f, 1.5f, 0.3f, 0.0f}},
  };
  for (const Case& c : cases) EXPECT_EQ(uniforms_of(c.r).visual, c.visual) << c.name;
}

TEST(RepresentationUniforms, ClipPlanesFillTheArrayInOrder) {
  const std::array<std::array<float, 4>, 4> planes{
      {{1, 0, 0, -1}, {0, 1, 0, -2}, {0, 0, 1, -3}, {0.6f, 0.8f, 0, 4}}};
  for (std::uint8_t count = 0; count <= 4; ++count) {
    core::Representation r;
    // All four planes are set every time and only the count varies, so planes beyond the count
    // must be zeroed rather than copied along.
    r.clipping.planes = planes;
    r.clipping.count = count;
    r.clipping.enabled = 7;
    const auto u = uniforms_of(r);
    const auto ribbon = RibbonUniforms::from(r);
    for (std::size_t k = 0; k < 4; ++k) {
      const auto expected = k < count ? planes[k] : std::array<float, 4>{};
      // The braces turn the count into an int. Streamed as a std::uint8_t it would print as a
      // control character.
      EXPECT_EQ(u.clip_planes[k], expected) << int{count} << " planes, plane " << k;
      EXPECT_EQ(ribbon.planes[k], expected) << int{count} << " planes, plane " << k;
    }
    // The enabled bits pass through as they are, even when the count is 0 and no plane is filled.
    EXPECT_EQ(u.clip_meta, (std::array<std::uint32_t, 4>{count, 7, 0, 0}));
    EXPECT_EQ(ribbon.metadata[0], count);
    EXPECT_EQ(ribbon.metadata[1], 7u);
  }
}

TEST(RepresentationUniforms, NoOverlayLeavesNeutralWords) {
  core::Representation with_overlay = surface(2);
  with_overlay.scalar_overlay = core::SurfaceScalarOverlay{};
  OverlayGrid grid;
  // A shifted transform and sizes other than 1 make sure that a grid used without its overlay
  // would change the words below.
  grid.voxel_to_world = math::Mat4::translation({1, 2, 3});
  grid.dimensions = {4, 5, 6};
  struct Case {
    const char* name;
    core::Representation r;
    std::optional<OverlayGrid> grid;
  };
  // An overlay needs both its settings and its grid. With either one absent the block is filled as
  // if there were neither.
  const Case cases[] = {
      {"no overlay, no grid", surface(2), std::nullopt},
      {"overlay without its grid", with_overlay, std::nullopt},
      {"grid without an overlay", surface(2), grid},
  };
  for (const Case& c : cases) {
    const auto u =
        RepresentationUniforms::for_quality(c.r, box({0, 0, 0}, {1, 1, 1}), c.grid, false);
    // The neutral words are still usable numbers: an identity transform, a rising domain of 0, 0.5
    // and 1, and a size of one voxel. The zero in the fourth size word marks the overlay as
    // absent, where an active one has 1.
    EXPECT_EQ(u.overlay_world_to_voxel, math::Mat4::identity().c) << c.name;
    EXPECT_EQ(u.overlay_domain, (std::array<float, 4>{0, 0.5f, 1, 0})) << c.name;
    EXPECT_EQ(u.overlay_size, (std::array<std::uint32_t, 4>{1, 1, 1, 0})) << c.name;
    EXPECT_EQ(u.overlay_visual, (std::array<float, 4>{1, 0, 0, 0})) << c.name;
    for (const auto& color : u.overlay_colors) {
      EXPECT_EQ(color, (std::array<float, 4>{})) << c.name;
    }
  }
}

TEST(RepresentationUniforms, OverlayWordsFromTheGridAndRamp) {
  OverlayGrid grid;
  // Voxels of 0.5 starting at (1, 2, 3).
  grid.voxel_to_world.c = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 1, 2, 3, 1};
  grid.dimensions = {4, 5, 6};
  core::SurfaceScalarOverlay overlay;
  overlay.value = 250.0f;  // offset, clamped to 100
  // The lower half of the ramp is 2 wide and gives the reciprocal 0.5. The two equal upper values
  // would divide by zero.
  overlay.ramp.values = {-2.0f, 0.0f, 0.0f};
  overlay.ramp.colors = {{{255, 0, 0, 255}, {0, 51, 0, 255}, {0, 0, 255, 0}}};
  core::Representation r = surface(2);
  r.scalar_overlay = overlay;

  auto u = RepresentationUniforms::for_quality(r, box({0, 0, 0}, {1, 1, 1}), grid, false);
  EXPECT_EQ(u.overlay_world_to_voxel,
            (std::array<float, 16>{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, -2, -4, -6, 1}));
  // The first three words are the ramp values. The fourth stays 0 as long as the overlay has no
  // range.
  EXPECT_EQ(u.overlay_domain, (std::array<float, 4>{-2, 0, 0, 0}));
  EXPECT_EQ(u.overlay_colors[0], (std::array<float, 4>{1, 0, 0, 1}));
  EXPECT_EQ(u.overlay_colors[1], (std::array<float, 4>{0, 0.2f, 0, 1}));
  EXPECT_EQ(u.overlay_colors[2], (std::array<float, 4>{0, 0, 1, 0}));
  EXPECT_EQ(u.overlay_size, (std::array<std::uint32_t, 4>{4, 5, 6, 1}));
  // The upper half has zero width: its reciprocal is written as 0.
  EXPECT_EQ(u.overlay_visual, (std::array<float, 4>{1.0f, 100.0f, 0.5f, 0.0f}));

  // The banded overlay: a fourth domain value (at least 2^-23) and a scale.
  struct Banded {
    std::array<float, 2> range;
    float offset;
    float fourth;
    float scale;
    float shown_offset;
  };
  // The fourth domain value is the first range entry and the scale is the second, held to 0.25..8:
  // 100 gives 8 and 0.1 gives 0.25. A first entry of 0 or NaN becomes 2^-23, so it is never zero.
  // The offset is held to -100..100, but NaN and infinity become 0 instead of going to an end.
  const Banded banded[] = {
      {{0.0f, 100.0f}, -250.0f, 0x1p-23f, 8.0f, -100.0f},
      {{3.0f, 0.1f}, NAN, 3.0f, 0.25f, 0.0f},
      {{NAN, 2.0f}, kInfinity, 0x1p-23f, 2.0f, 0.0f},
  };
  for (const Banded& b : banded) {
    // Range and offset are both overwritten in each round, so nothing carries over between cases
    // although r is reused.
    r.scalar_overlay->range = b.range;
    r.scalar_overlay->value = b.offset;
    u = RepresentationUniforms::for_quality(r, box({0, 0, 0}, {1, 1, 1}), grid, false);
    EXPECT_EQ(u.overlay_domain[3], b.fourth) << b.range[0];
    EXPECT_EQ(u.overlay_visual[0], b.scale) << b.range[1];
    EXPECT_EQ(u.overlay_visual[1], b.shown_offset) << b.offset;
  }
}

TEST(RepresentationUniforms, MaterialWordsAreClampedAndDefaulted) {
  struct Case {
    const char* name;
    std::uint32_t model;
    float strength;
    float roughness;
    float specular;
    std::array<float, 4> material;
  };
  // The words are roughness, specular, model and strength. Roughness is held to 0.05..0.92, the
  // other two amounts to 0..1. Non-finite values do not go to an end of the range but to the
  // defaults 0.34 and 0.5, and to 0 for the strength. Model 0 forces the strength to 0, so 0.8 is
  // dropped, while the unknown model 9 is written as 1 and keeps its strength of 0.25.
  const Case cases[] = {
      {"defaults", 0, 0.0f, 0.34f, 0.5f, {0.34f, 0.5f, 0.0f, 0.0f}},
      {"no model ignores strength", 0, 0.8f, 0.5f, 0.5f, {0.5f, 0.5f, 0.0f, 0.0f}},
      {"low ends", 2, -1.0f, 0.0f, -1.0f, {0.05f, 0.0f, 2.0f, 0.0f}},
      {"high ends", 3, 4.0f, 1.0f, 2.0f, {0.92f, 1.0f, 3.0f, 1.0f}},
      {"non-finite", 1, NAN, NAN, kInfinity, {0.34f, 0.5f, 1.0f, 0.0f}},
      {"unknown model counts as principled", 9, 0.25f, 0.5f, 0.5f, {0.5f, 0.5f, 1.0f, 0.25f}},
  };
  for (const Case& c : cases) {
    core::Representation r;
    r.kind = RepresentationKind::Cartoon;
    r.material = {c.model, c.strength};
    r.roughness = c.roughness;
    r.specular = c.specular;
    EXPECT_EQ(uniforms_of(r).material, c.material) << c.name;
    // Ribbons take the same material words, so a change to a limit has to reach both blocks.
    EXPECT_EQ(RibbonUniforms::from(r).material, c.material) << c.name;
  }
}

TEST(RibbonUniforms, TubeWordsAndMappingOnlyForTubes) {
  core::TubeRadiusMapping mapping{2, {0.1f, 0.2f, 0.3f, 0.4f}};
  struct Case {
    const char* name;
    RepresentationKind kind;
    std::optional<core::TubeRadiusMapping> mapping;
    float radius;
    std::uint32_t mapped;
    float tube;
  };
  // The tube radius is taken as a magnitude and kept at 1e-6 or more: -0.5 gives 0.5, while 0 and
  // NaN give 1e-6. The mapping counts only for Tube and Trace, and a default-constructed one is
  // treated like none at all.
  const Case cases[] = {
      {"tube with mapping", RepresentationKind::Tube, mapping, -0.5f, 1, 0.5f},
      {"trace with mapping", RepresentationKind::Trace, mapping, 0.25f, 1, 0.25f},
      {"cartoon ignores mapping", RepresentationKind::Cartoon, mapping, 0.25f, 0, 0.25f},
      {"tube with the empty mapping", RepresentationKind::Tube, core::TubeRadiusMapping{},
       0.25f, 0, 0.25f},
      {"zero radius", RepresentationKind::Tube, std::nullopt, 0.0f, 0, 1e-6f},
      {"NaN radius", RepresentationKind::Tube, std::nullopt, NAN, 0, 1e-6f},
  };
  for (const Case& c : cases) {
    core::Representation r;
    r.kind = c.kind;
    r.form.tube_radius_mapping = c.mapping;
    r.form.tube_radius = c.radius;
    const auto u = RibbonUniforms::from(r);
    EXPECT_EQ(u.metadata[3], c.mapped) << c.name;
    const std::array<float, 4> none{};
    // Without an active mapping the values must be zero, even where the representation holds some,
    // as in the cartoon case.
    EXPECT_EQ(u.tube_mapping, c.mapped ? mapping.values : none) << c.name;
    EXPECT_EQ(u.tube, (std::array<float, 4>{c.tube, 0, 0, 0})) << c.name;
  }
}

TEST(ColorUniforms, FixedPaletteRowsAndSchemeSelector) {
  core::Representation r;
  r.color_scheme = core::ColorScheme::Chain{};
  // The pair given here is copied into the last two selector words. The first is the number of the
  // scheme, 1 for Chain.
  const auto u = ColorUniforms::from(r, {12, 3});
  EXPECT_EQ(u.selector, (std::array<std::uint32_t, 4>{1, 0, 12, 3}));
  // These thirteen colours fill palette entries 4 to 16. The first four entries are kept apart for
  // the property ramp and stay zero under any scheme without one, so the fixed rows never move.
  const std::array<std::uint8_t, 3> rows[] = {
      {128, 128, 128}, {60, 120, 170},  {170, 68, 153},  {190, 110, 0},  {0, 128, 94},
      {51, 34, 136},   {178, 74, 92},   {17, 119, 51},   {133, 124, 40}, {24, 116, 106},
      {136, 34, 85},   {59, 110, 163},  {150, 72, 160},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(u.palette[4 + i], (std::array<float, 4>{rows[i][0] / 255.0f, rows[i][1] / 255.0f,
                                                      rows[i][2] / 255.0f, 1.0f}))
        << "row " << 4 + i;
  }
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(u.palette[i], (std::array<float, 4>{})) << "row " << i << " belongs to the ramp";
  }
  EXPECT_EQ(u.appearance, (std::array<float, 4>{}));
  EXPECT_EQ(u.softness, (std::array<float, 4>{}));
}

TEST(ColorUniforms, PropertyRampUniformColourAndAppearance) {
  core::ColorScheme::Property property;
  property.ramp.values = {-1.0f, 0.5f, 2.0f};
  property.ramp.colors = {{{255, 0, 0, 255}, {0, 255, 0, 51}, {0, 0, 255, 0}}};
  // All four bytes differ, so the packed word shows their order: the first byte goes lowest,
  // giving 0x04030201.
  property.missing = {1, 2, 3, 4};
  core::Representation r;
  r.color_scheme = property;
  r.appearance = core::PropertyAppearance{{}, 0.1f, 0.9f, 0.2f, 0.8f, 1.0f, 2.0f, 0.3f, 4.0f};
  // The empty pair still gives 0 and 1 in the last two selector words, so its second value
  // defaults to 1.
  auto u = ColorUniforms::from(r, {});
  EXPECT_EQ(u.selector, (std::array<std::uint32_t, 4>{4, 0, 0, 1}));
  EXPECT_EQ(u.palette[0], (std::array<float, 4>{1, 0, 0, 1}));
  EXPECT_EQ(u.palette[1], (std::array<float, 4>{0, 1, 0, 0.2f}));
  EXPECT_EQ(u.palette[2], (std::array<float, 4>{0, 0, 1, 0}));
  // The fourth ramp entry is not a colour. It holds the three ramp values, with the colour for
  // missing data packed into the bits of its last float.
  EXPECT_EQ(u.palette[3][0], -1.0f);
  EXPECT_EQ(u.palette[3][1], 0.5f);
  EXPECT_EQ(u.palette[3][2], 2.0f);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(u.palette[3][3]), 0x04030201u) << "missing colour bits";
  // The eight numbers of the appearance are split in order, the first four here and the rest into
  // softness.
  EXPECT_EQ(u.appearance, (std::array<float, 4>{0.1f, 0.9f, 0.2f, 0.8f}));
  EXPECT_EQ(u.softness, (std::array<float, 4>{1.0f, 2.0f, 0.3f, 4.0f}));

  // A uniform colour needs no palette entry. It is packed into the second selector word, lowest
  // byte first, so 0x10, 0x20, 0x30, 0x40 reads as 0x40302010.
  r.color_scheme = core::ColorScheme::Uniform{{0x10, 0x20, 0x30, 0x40}};
  r.appearance.reset();
  u = ColorUniforms::from(r, {5, 2});
  EXPECT_EQ(u.selector, (std::array<std::uint32_t, 4>{5, 0x40302010u, 5, 2}));
  // The conversion starts from a fresh block, so no ramp colour or appearance from the property
  // scheme above is left behind.
  EXPECT_EQ(u.palette[0], (std::array<float, 4>{}));
  EXPECT_EQ(u.appearance, (std::array<float, 4>{}));
}

}  // namespace
}  // namespace vexora::render::representation_uniforms_test
