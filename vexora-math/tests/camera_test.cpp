/*
 * These tests fix what equality means for projections and cameras: the variants must match and
 * each number is compared by the IEEE rule, so the two zeros are equal and NaN equals nothing.
 * They also check that a projection hands its numbers back only through the accessor of the
 * variant it holds.
 */
#include "vexora/math/camera.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vexora::math {
namespace {

using P = Projection::Perspective;
using O = Projection::Orthographic;

TEST(Projection, EqualityIsIeeePerVariant) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each row differs from a matching pair in one respect. The rows with differing variants use the
  // same four numbers, so only the variant can decide, and they come in both orders because
  // Projection::eq takes another branch when the first operand is orthographic.
  const struct {
    const char* name;
    Projection a;
    Projection b;
    bool equal;
  } cases[] = {
      {"same perspective", P{0.7f, 1.5f, 0.1f, 100.0f}, P{0.7f, 1.5f, 0.1f, 100.0f}, true},
      {"same orthographic", O{10.0f, 1.0f, 0.1f, 50.0f}, O{10.0f, 1.0f, 0.1f, 50.0f}, true},
      {"variants differ", P{1.0f, 1.0f, 1.0f, 2.0f}, O{1.0f, 1.0f, 1.0f, 2.0f}, false},
      {"variants differ reversed", O{1.0f, 1.0f, 1.0f, 2.0f}, P{1.0f, 1.0f, 1.0f, 2.0f}, false},
      {"signed zero", P{0.7f, 1.0f, 0.0f, 10.0f}, P{0.7f, 1.0f, -0.0f, 10.0f}, true},
      {"signed zero ortho", O{1.0f, -0.0f, 0.1f, 10.0f}, O{1.0f, 0.0f, 0.1f, 10.0f}, true},
      {"first differs", P{0.8f, 1.0f, 0.1f, 10.0f}, P{0.7f, 1.0f, 0.1f, 10.0f}, false},
      {"last differs", O{1.0f, 1.0f, 0.1f, 10.0f}, O{1.0f, 1.0f, 0.1f, 11.0f}, false},
      {"nan perspective", P{nan, 1.0f, 0.1f, 10.0f}, P{nan, 1.0f, 0.1f, 10.0f}, false},
      {"nan orthographic", O{1.0f, 1.0f, 0.1f, nan}, O{1.0f, 1.0f, 0.1f, nan}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Projection::eq(c.a, c.b), c.equal) << c.name;
    // The operator is checked beside the named function so that the two cannot drift apart.
    EXPECT_EQ(c.a == c.b, c.equal) << c.name;
  }
  // A NaN projection is unequal to itself, the same object included.
  const Projection p = P{0.7f, nan, 0.1f, 10.0f};
  EXPECT_FALSE(Projection::eq(p, p));
}

TEST(Projection, KindAndNumbersAreReadBack) {
  const Projection o = O{4.0f, 2.0f, 0.5f, 9.0f};
  EXPECT_EQ(o.kind(), Projection::Kind::Orthographic);
  ASSERT_NE(o.orthographic(), nullptr);
  // Asking for the other variant gives null, and Projection::eq relies on this to tell the
  // variants apart.
  EXPECT_EQ(o.perspective(), nullptr);
  EXPECT_EQ(o.orthographic()->height, 4.0f);
  EXPECT_EQ(o.orthographic()->far, 9.0f);
}

TEST(Camera, ComparesFieldByField) {
  const Camera a{{0, 0, 10}, {0, 0, 0}, {0, 1, 0}, P{0.785f, 1.0f, 0.1f, 100.0f}};
  Camera b = a;
  EXPECT_EQ(a, b);
  b.up.x = -0.0f;  // +0 equals -0
  EXPECT_EQ(a, b);
  b.eye.z = 9.0f;
  EXPECT_FALSE(a == b);
  // The camera is restored before each change, so every failed comparison has a single cause.
  b = a;
  // The numbers stay as they were and only the variant changes.
  b.projection = O{0.785f, 1.0f, 0.1f, 100.0f};
  EXPECT_FALSE(a == b);
  b = a;
  b.target.x = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(b == b);
}

}  // namespace
}  // namespace vexora::math
