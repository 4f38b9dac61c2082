/*
 * Samples three-stop colour ramps and compares each result with a worked colour. The cases cover
 * interpolation inside both segments, rounding, values outside the domain, non-finite values and
 * segments of zero length. A value equal to the middle stop belongs to the lower segment, a rule
 * on which several expectations rest.
 */
#include "vexora/core/representation/scalar_ramp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vexora::core {
namespace {

constexpr Rgba8 kMissing{1, 2, 3, 4};

TEST(ScalarRamp, SamplesSegmentsAndEnds) {
  const ScalarRamp ramp{
      {0.0f, 0.5f, 1.0f},
      {Rgba8{0, 0, 0, 255}, Rgba8{128, 128, 128, 255}, Rgba8{255, 255, 255, 255}}};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Infinities clamp to the end colours like other values outside the domain; only NaN yields the
  // missing colour.
  const struct {
    float value;
    Rgba8 expected;
  } cases[] = {
      {0.25f, {64, 64, 64, 255}},     // 64.0 + 0.5 truncates to 64
      {0.5f, {128, 128, 128, 255}},   // the middle stop takes the lower segment, t = 1
      {0.75f, {192, 192, 192, 255}},  // upper segment: 128 + 127 * 0.5 = 191.5 goes up
      {-7.0f, {0, 0, 0, 255}},
      {9.0f, {255, 255, 255, 255}},
      {nan, kMissing},
      {inf, {255, 255, 255, 255}},
      {-inf, {0, 0, 0, 255}},
  };
  for (const auto& c : cases) EXPECT_EQ(ramp.sample(kMissing, c.value), c.expected) << c.value;
}

TEST(ScalarRamp, HalfwayRoundsUp) {
  const ScalarRamp ramp{{0.0f, 1.0f, 2.0f},
                        {Rgba8{0, 0, 0, 0}, Rgba8{255, 255, 255, 255}, Rgba8{}}};
  // 255 * 0.5 is 127.5; adding 0.5 and truncating gives 128, for alpha as well.
  EXPECT_EQ(ramp.sample(kMissing, 0.5f), (Rgba8{128, 128, 128, 128}));
}

TEST(ScalarRamp, ZeroLengthSegmentTakesItsLeftStopAtItsValue) {
  // The first two stops coincide, so interpolating between them would divide zero by zero. At 0.5
  // the upper segment gives 50 + 40 * 0.5 = 70.
  const ScalarRamp ramp{{0.0f, 0.0f, 1.0f},
                        {Rgba8{10, 20, 30, 40}, Rgba8{50, 60, 70, 80}, Rgba8{90, 100, 110, 120}}};
  const struct {
    float value;
    Rgba8 expected;
  } cases[] = {
      {0.0f, {10, 20, 30, 40}},    // lower segment, at its start
      {-0.0f, {10, 20, 30, 40}},   // negative zero is the same value
      {-1.0f, {10, 20, 30, 40}},   // below the domain
      {0.5f, {70, 80, 90, 100}},   // upper segment, halfway
  };
  for (const auto& c : cases) EXPECT_EQ(ramp.sample(kMissing, c.value), c.expected) << c.value;
  // The mirrored case: the last two stops coincide, so the final colour appears only above 1.
  const ScalarRamp top{{0.0f, 1.0f, 1.0f},
                       {Rgba8{0, 0, 0, 0}, Rgba8{50, 50, 50, 50}, Rgba8{200, 200, 200, 200}}};
  EXPECT_EQ(top.sample(kMissing, 1.0f), (Rgba8{50, 50, 50, 50}));  // middle stop: lower segment
  EXPECT_EQ(top.sample(kMissing, 1.5f), (Rgba8{200, 200, 200, 200}));
}

}  // namespace
}  // namespace vexora::core
