// Small row visual programs for the generic batch tests: one per stage mix
// the batches tell apart (entity-stage lanes, a fragment-stage output, a
// uniform opacity).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "vexora/core/representation/visual/builder.hpp"

namespace vexora::render::testing::row_programs {

namespace cv = core::visual;
using Program = std::shared_ptr<const cv::VisualProgram>;

inline Program finish(cv::VisualProgramBuilder&& b) {
  auto program = std::move(b).finish();
  EXPECT_TRUE(program.ok()) << program.error().text();
  return std::make_shared<const cv::VisualProgram>(std::move(program).value());
}

// Per row: row 0 hidden, row 1 red at its own radius, later rows blue at
// the row number times their radius.
inline Program rows_hidden_coloured_scaled() {
  cv::VisualProgramBuilder b;
  auto row = b.entity_index();
  auto half = b.scalar(0.5f);
  auto one_half = b.scalar(1.5f);
  auto red = b.color(0.9f, 0.1f, 0.1f, 1.0f);
  auto blue = b.color(0.1f, 0.1f, 0.9f, 1.0f);
  EXPECT_TRUE(row.ok() && half.ok() && one_half.ok() && red.ok() && blue.ok());
  auto first = b.less(row.value(), half.value());
  auto shown = b.not_(first.value());
  auto low = b.less(row.value(), one_half.value());
  auto colour = b.select_color(low.value(), red.value(), blue.value());
  EXPECT_TRUE(first.ok() && shown.ok() && low.ok() && colour.ok());
  EXPECT_TRUE(b.set_output(cv::VisualOutput::Visibility, shown.value()).ok());
  EXPECT_TRUE(b.set_output(cv::VisualOutput::BaseColor, colour.value()).ok());
  EXPECT_TRUE(b.set_output(cv::VisualOutput::RadiusScale, row.value()).ok());
  return finish(std::move(b));
}

// A colour from the camera distance: only a fragment can run it.
inline Program fragment_colour() {
  cv::VisualProgramBuilder b;
  auto near = b.color(0.9f, 0.2f, 0.1f, 1.0f);
  auto far = b.color(0.1f, 0.3f, 0.9f, 1.0f);
  auto distance = b.camera_distance();
  auto low = b.scalar(0.0f);
  auto high = b.scalar(1.0f);
  EXPECT_TRUE(near.ok() && far.ok() && distance.ok() && low.ok() && high.ok());
  auto t = b.clamp(distance.value(), low.value(), high.value());
  auto colour = b.mix_color(near.value(), far.value(), t.value());
  EXPECT_TRUE(t.ok() && colour.ok());
  EXPECT_TRUE(b.set_output(cv::VisualOutput::BaseColor, colour.value()).ok());
  return finish(std::move(b));
}

// Half opaque everywhere: a uniform output, folded on the host.
inline Program half_opacity() {
  cv::VisualProgramBuilder b;
  auto half = b.scalar(0.5f);
  EXPECT_TRUE(half.ok());
  EXPECT_TRUE(b.set_output(cv::VisualOutput::Opacity, half.value()).ok());
  return finish(std::move(b));
}

// Per row, at the entity stage: row 0 glows blue (emission (0, 0, 2)), the
// others do not; the roughness is 0.2 + 0.5 x the row.
inline Program rows_emissive_rough() {
  cv::VisualProgramBuilder b;
  auto row = b.entity_index();
  auto half = b.scalar(0.5f);
  auto glow = b.color(0.0f, 0.0f, 2.0f, 0.0f);
  auto dark = b.color(0.0f, 0.0f, 0.0f, 0.0f);
  auto low = b.scalar(0.2f);
  EXPECT_TRUE(row.ok() && half.ok() && glow.ok() && dark.ok() && low.ok());
  auto first = b.less(row.value(), half.value());
  auto step = b.multiply(row.value(), half.value());
  EXPECT_TRUE(first.ok() && step.ok());
  auto emission = b.select_color(first.value(), glow.value(), dark.value());
  auto roughness = b.add(low.value(), step.value());
  EXPECT_TRUE(emission.ok() && roughness.ok());
  EXPECT_TRUE(b.set_output(cv::VisualOutput::Emission, emission.value()).ok());
  EXPECT_TRUE(b.set_output(cv::VisualOutput::Roughness, roughness.value()).ok());
  return finish(std::move(b));
}

// The fragment scene lies around x = kFragmentX, where world and view
// positions differ.
inline constexpr float kFragmentX = 20.0f;

// From the world position, so only a fragment can run it: with
// d = x - kFragmentX, roughness 0.5 + 0.1 d, and visible only where d < 1.
inline Program fragment_world_x() {
  cv::VisualProgramBuilder b;
  auto world = b.world_position();
  auto axis = b.vector_constant(1.0f, 0.0f, 0.0f);
  auto centre = b.scalar(-kFragmentX);
  auto tenth = b.scalar(0.1f);
  auto half = b.scalar(0.5f);
  auto cut = b.scalar(1.0f);
  EXPECT_TRUE(world.ok() && axis.ok() && centre.ok() && tenth.ok() && half.ok() && cut.ok());
  auto x = b.dot(world.value(), axis.value());
  EXPECT_TRUE(x.ok());
  auto d = b.add(x.value(), centre.value());
  EXPECT_TRUE(d.ok());
  auto scaled = b.multiply(d.value(), tenth.value());
  auto shown = b.less(d.value(), cut.value());
  EXPECT_TRUE(scaled.ok() && shown.ok());
  auto roughness = b.add(scaled.value(), half.value());
  EXPECT_TRUE(roughness.ok());
  EXPECT_TRUE(b.set_output(cv::VisualOutput::Roughness, roughness.value()).ok());
  EXPECT_TRUE(b.set_output(cv::VisualOutput::Visibility, shown.value()).ok());
  return finish(std::move(b));
}

// The emission scene of the generic batch image suites, all of colour
// kEmissiveColor and radius 1.5: rows 0 and 1 of an opaque batch at
// kOpaqueRows and of a translucent one (alpha 0x80) at kTranslucentRows,
// both with rows_emissive_rough(), and one row without a program at the
// origin.
inline constexpr std::uint32_t kEmissiveColor = 0xFF2020E0u;
inline constexpr std::array<std::array<float, 3>, 2> kOpaqueRows{
    {{-4.0f, 3.5f, 0.0f}, {4.0f, 3.5f, 0.0f}}};
inline constexpr std::array<std::array<float, 3>, 2> kTranslucentRows{
    {{-4.0f, -3.5f, 0.0f}, {4.0f, -3.5f, 0.0f}}};

// What the emission scene leaves, read through `probe`: `albedo(x, y)` and
// `normal(x, y)` are the G-buffer's albedo-material and normal-roughness
// texels at world (x, y), `lit(x, y)` the image's RGBA there. Every row of a program that writes
// emission is marked unlit (payload + 8) and carries its colour plus its
// emission; the rows' roughness reaches the G-buffer; a plain row keeps
// the uniform material. A translucent row adds its emission to its shading.
template <class Probe>
void expect_emissive_rough(const Probe& probe) {
  constexpr float kRed = 224.0f / 255.0f;
  constexpr float kDim = 32.0f / 255.0f;
  // The specular 0.5 packed into a byte is the payload of a model-less
  // material; 2 / 64 packed into a byte, times 64, is the emission.
  constexpr float kPayload = 128.0f / 255.0f;
  constexpr float kGlow = 8.0f / 255.0f * 64.0f;
  struct Case {
    const char* name;
    float x, y;
    std::array<float, 4> albedo;
    float roughness;
  };
  const Case cases[] = {
      {"glowing row",
       kOpaqueRows[0][0],
       kOpaqueRows[0][1],
       {kRed, kDim, kDim + kGlow, kPayload + 8},
       51.0f / 255.0f},
      {"dark row",
       kOpaqueRows[1][0],
       kOpaqueRows[1][1],
       {kRed, kDim, kDim, kPayload + 8},
       179.0f / 255.0f},
      // A batch without a program keeps the default configuration's
      // material: roughness 0.34, specular 0.5, and no emission.
      {"plain row", 0.0f, 0.0f, {kRed, kDim, kDim, kPayload}, 87.0f / 255.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::array<float, 4> a = probe.albedo(c.x, c.y);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(a[i], c.albedo[i], 0.01f) << "channel " << i;
    EXPECT_NEAR(probe.normal(c.x, c.y)[3], c.roughness, 0.005f);
  }
  // Blended over the light background, the glow still lifts the blue
  // channel alone.
  const std::array<int, 4> glowing = probe.lit(kTranslucentRows[0][0], kTranslucentRows[0][1]);
  const std::array<int, 4> dark = probe.lit(kTranslucentRows[1][0], kTranslucentRows[1][1]);
  EXPECT_GE(glowing[2], dark[2] + 30);
  EXPECT_NEAR(glowing[0], dark[0], 3);
  EXPECT_NEAR(glowing[1], dark[1], 3);
}

// The fragment scene of the generic batch image suites, seen from above
// (kFragmentX, 0), colour kFragmentColor, radius 2.5, both with
// fragment_world_x(): an opaque sphere at (kFragmentX, kFragmentY) and a
// translucent one (alpha 0x80) at (kFragmentX, -kFragmentY).
inline constexpr std::uint32_t kFragmentColor = 0xFF20E020u;
inline constexpr float kFragmentY = 3.5f;

// What the fragment scene leaves, read through `probe` (as in
// expect_emissive_rough, with `picked(engine, x, y)` whether a pick there
// finds anything) at world (kFragmentX + d, y): roughness that follows x
// across one sphere, and nothing of either sphere where d > 1: no pick,
// only the background (`background`, the image's RGBA where nothing is
// drawn).
template <class Probe, class E>
void expect_fragment_world_x(const Probe& probe, E& engine, const std::array<int, 4>& background) {
  const auto picked = [&](float x, float y) { return probe.picked(engine, x, y); };
  const auto near_background = [&](const std::array<int, 4>& p) {
    for (std::size_t i = 0; i < 3; ++i) {
      if (std::abs(p[i] - background[i]) > 6) return false;
    }
    return true;
  };
  // Pixel centres and the sample's jitter put the fragments within a
  // quarter unit of the probes.
  EXPECT_NEAR(probe.normal(-1.5f, kFragmentY)[3], 0.35f, 0.03f);
  EXPECT_NEAR(probe.normal(0.5f, kFragmentY)[3], 0.55f, 0.03f);
  EXPECT_TRUE(picked(-1.5f, kFragmentY));
  EXPECT_TRUE(picked(0.5f, kFragmentY));
  EXPECT_FALSE(picked(1.75f, kFragmentY));
  for (const float y : {kFragmentY, -kFragmentY}) {
    SCOPED_TRACE(y);
    EXPECT_FALSE(near_background(probe.lit(-1.5f, y)));
    EXPECT_TRUE(near_background(probe.lit(1.75f, y)));
  }
}

// What rows_hidden_coloured_scaled() draws of three rows of radius 1 at
// x = -5, 0 and 5 on the x axis: `at(x)` is the RGBA pixel at world (x, 0),
// `background` one the rows cannot reach. Row 0 leaves the grey background,
// give or take its shading; row 1 is red; row 2 is blue out to x = 6.5,
// beyond its configured radius but inside the scaled one; between rows 1
// and 2, at x = 1.5, the background shows.
template <class At>
void expect_hidden_coloured_scaled(const At& at, const std::array<int, 4>& background) {
  const auto grey = [&](const std::array<int, 4>& p) {
    return std::abs(p[0] - p[1]) <= 3 && std::abs(p[1] - p[2]) <= 3 &&
           std::abs(p[0] - background[0]) <= 12;
  };
  EXPECT_TRUE(grey(at(-5.0f)));
  const std::array<int, 4> red = at(0.0f);
  EXPECT_GT(red[0], red[1] + 40);
  EXPECT_GT(red[0], red[2] + 40);
  const std::array<int, 4> blue = at(6.5f);
  EXPECT_GT(blue[2], blue[0] + 40);
  EXPECT_GT(blue[2], blue[1] + 40);
  EXPECT_TRUE(grey(at(1.5f)));
}

}  // namespace vexora::render::testing::row_programs
