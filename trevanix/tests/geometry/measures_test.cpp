/*
 * Checks centroid, distance_matrix and the message texts of GeometryError against results worked
 * out by hand. Refused calls are compared by error kind and, for a non-finite coordinate, by the
 * index of the offending point. distance_matrix writes into a buffer the caller has already sized,
 * so its tests also fix the entry order and the refusal of a short buffer.
 */
#include "trevanix/geometry/measures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace trevanix::geometry {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Centroid, MeanPerAxis) {
  struct Case {
    const char* name;
    std::vector<Point3> points;
    Point3 expected;
  };
  const std::vector<Case> cases = {
      {"one point", {{1.5, -2.0, 3.25}}, {1.5, -2.0, 3.25}},
      {"square", {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, {1, 1, 0}},
      {"uneven", {{1, 2, 3}, {4, 5, 6}, {-2, 0, 9}}, {1, 7.0 / 3.0, 6}},
  };
  for (const Case& c : cases) {
    auto got = centroid(c.points);
    // ASSERT rather than EXPECT: the test must stop here, since *got below needs a successful
    // result.
    ASSERT_TRUE(got.ok()) << c.name;
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_DOUBLE_EQ((*got)[axis], c.expected[axis]) << c.name << " axis " << axis;
    }
  }
}

// Far from the origin a plain running sum drops the small offsets; the
// compensated sum keeps them.
TEST(Centroid, KeepsSmallOffsetsFarFromOrigin) {
  std::vector<Point3> points;
  for (int i = 0; i < 100000; ++i) {
    // Equal numbers of 1e-3 and 3e-3 give a mean offset of 2e-3. The plain sum would near 1e14,
    // where doubles are about 0.016 apart, more than either offset.
    const double offset = (i % 2 == 0) ? 1e-3 : 3e-3;
    points.push_back({1e9 + offset, -1e9 - offset, offset});
  }
  auto got = centroid(points);
  ASSERT_TRUE(got.ok());
  // Doubles near 1e9 are about 1.2e-7 apart, so 1e-6 allows a few steps; the third axis stays
  // small and is held to 1e-15.
  EXPECT_NEAR((*got)[0] - 1e9, 2e-3, 1e-6);
  EXPECT_NEAR((*got)[1] + 1e9, -2e-3, 1e-6);
  EXPECT_NEAR((*got)[2], 2e-3, 1e-15);
}

TEST(Centroid, RefusesEmptyAndNonFinite) {
  EXPECT_EQ(centroid({}).error(), GeometryError(GeometryError::EmptyInput{}));
  // The index names the point, not the axis: the NaN is the y of point 1.
  const std::vector<Point3> nan_row = {{0, 0, 0}, {1, kNaN, 0}};
  EXPECT_EQ(centroid(nan_row).error(), GeometryError(GeometryError::NonFiniteCoordinate{1}));
  const std::vector<Point3> inf_row = {{0, 0, -kInf}};
  EXPECT_EQ(centroid(inf_row).error(), GeometryError(GeometryError::NonFiniteCoordinate{0}));
}

TEST(DistanceMatrix, RowMajorDistances) {
  const std::vector<Point3> a = {{0, 0, 0}, {3, 4, 0}};
  const std::vector<Point3> b = {{0, 0, 0}, {0, 0, 2}, {3, 4, 12}};
  // No distance is negative, so an entry left unwritten would show as -1.
  std::vector<double> out(6, -1.0);
  ASSERT_TRUE(distance_matrix(a, b, out).ok());
  // Entry 3 * i + j is the distance from a[i] to b[j]; index 4 is (3,4,0) to (0,0,2), sqrt(9 + 16
  // + 4).
  const std::vector<double> expected = {0, 2, 13, 5, std::sqrt(29.0), 12};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_DOUBLE_EQ(out[i], expected[i]) << i;
  }
}

TEST(DistanceMatrix, RefusesBadInput) {
  const std::vector<Point3> a = {{0, 0, 0}, {3, 4, 0}};
  const std::vector<Point3> nan_set = {{kNaN, 0, 0}};
  // Two entries fit a against nan_set (2 x 1), so that call can fail only for its NaN.
  std::vector<double> out(2);
  EXPECT_EQ(distance_matrix({}, a, out).error(), GeometryError(GeometryError::EmptyInput{}));
  EXPECT_EQ(distance_matrix(a, {}, out).error(), GeometryError(GeometryError::EmptyInput{}));
  EXPECT_EQ(distance_matrix(a, nan_set, out).error(),
            GeometryError(GeometryError::NonFiniteCoordinate{0}));
  // Two points against two need four entries.
  std::vector<double> short_out(3);
  EXPECT_TRUE(distance_matrix(a, a, short_out).error().is<GeometryError::LengthMismatch>());
}

TEST(GeometryError, Messages) {
  EXPECT_EQ(GeometryError(GeometryError::EmptyInput{}).message(), "point set is empty");
  EXPECT_EQ(GeometryError(GeometryError::LengthMismatch{3, 4}).message(),
            "point sets differ in length: 3 and 4 points");
  EXPECT_EQ(GeometryError(GeometryError::NonFiniteCoordinate{7}).message(),
            "coordinate of point 7 is not finite");
  EXPECT_EQ(GeometryError(GeometryError::InvalidCutoff{}).message(),
            "cutoff must be finite and not negative");
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the text open.
  EXPECT_EQ(GeometryError(GeometryError::Search{spatial::SpatialError::AtomOutOfRange{9}})
                .message()
                .rfind("error[TREVANIX-E6009]", 0),
            0U);
}

}  // namespace
}  // namespace trevanix::geometry
