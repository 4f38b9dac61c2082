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
