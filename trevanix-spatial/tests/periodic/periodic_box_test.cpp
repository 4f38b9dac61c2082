// Unit-cell geometry: construction, wrapping, whole-cell shifts and the
// minimum image, including the f64-to-f32 rule at the edge of f32.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "trevanix/spatial/periodic/periodic_box.hpp"
#include "trevanix/spatial/periodic/single_precision.hpp"

namespace trevanix::spatial {
namespace {

constexpr double kNaNd = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfd = std::numeric_limits<double>::infinity();

// A test stand-in for whatever record carries a cell: from_cell only reads
// `lengths` and `angles`.
struct CellRecord {
  double lengths[3];
  double angles[3];
};

PeriodicBox cube_periodic_box(double edge) {
  auto box = PeriodicBox::from_parameters({edge, edge, edge}, {90, 90, 90});
  EXPECT_TRUE(box.ok());
  return box.value();
}

TEST(PeriodicBox, CubeIsOrthogonalWithDiagonalInverse) {
  auto box = PeriodicBox::from_cell(CellRecord{{10, 10, 10}, {90, 90, 90}});
  ASSERT_TRUE(box.ok());
  EXPECT_TRUE(box->orthogonal);
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(box->matrix[i][i], 10.0);
    EXPECT_DOUBLE_EQ(box->inverse[i][i], 0.1);
    for (int j = 0; j < i; ++j) {
      EXPECT_EQ(box->matrix[i][j], 0.0);  // below the diagonal: exactly zero
      EXPECT_EQ(box->inverse[i][j], 0.0);
    }
  }
  EXPECT_NEAR(box->matrix[0][1], 0.0, 1e-14);  // cosines of 90 degrees round off
  EXPECT_NEAR(box->matrix[0][2], 0.0, 1e-14);
}

TEST(PeriodicBox, Construction) {
  const struct {
    double lengths[3];
    double angles[3];
    bool valid;
    bool orthogonal;
  } cases[] = {
      {{10, 10, 10}, {90 + 5e-11, 90, 90}, true, true},
      {{10, 10, 10}, {90, 90, 90 + 2e-10}, true, false},
      {{10, 10, 10}, {90, 90 - 2e-10, 90}, true, false},
      {{10, 10, 12}, {90, 90, 120}, true, false},  // hexagonal
      {{121.532, 50.429, 107.834}, {90, 104.3, 90}, true, false},
      {{10, 10, 10}, {90, 90, 0}, false, false},
      {{10, 10, 10}, {90, 90, 180}, false, false},
      {{0, 10, 10}, {90, 90, 90}, false, false},
      {{10, -1, 10}, {90, 90, 90}, false, false},
      {{10, 10, 0}, {90, 90, 90}, false, false},
      {{10, 10, 10}, {kNaNd, 90, 90}, false, false},
      {{10, 10, kInfd}, {90, 90, 90}, false, false},
      // Flat cell: alpha + beta = gamma leaves C in the AB plane.
      {{10, 10, 10}, {30, 30, 60}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lengths[0] << " " << c.lengths[2] << " / " << c.angles[0]
                                    << " " << c.angles[1] << " " << c.angles[2]);
    auto box = PeriodicBox::from_cell(CellRecord{{c.lengths[0], c.lengths[1], c.lengths[2]},
                                                 {c.angles[0], c.angles[1], c.angles[2]}});
    ASSERT_EQ(box.ok(), c.valid);
    if (!c.valid) {
      EXPECT_EQ(box.error(), SpatialError{SpatialError::InvalidCell{}});
      continue;
    }
    EXPECT_EQ(box->orthogonal, c.orthogonal);
    // inverse really inverts, and the cell vectors have the given lengths.
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        double sum = 0;
        for (int k = 0; k < 3; ++k) {
          sum += box->inverse[i][k] * box->matrix[k][j];
        }
        EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-12);
      }
      const double len = std::hypot(box->matrix[0][i], box->matrix[1][i], box->matrix[2][i]);
      EXPECT_NEAR(len, c.lengths[i], 1e-9 * c.lengths[i]);
    }
    EXPECT_GT(box->matrix[2][2], 0.0);
  }
}

TEST(PeriodicBox, MinimumImage) {
  auto hexagonal = PeriodicBox::from_parameters({10, 10, 10}, {90, 90, 120});
  auto rhombic = PeriodicBox::from_parameters({10, 10, 10}, {90, 90, 60});
  ASSERT_TRUE(hexagonal.ok());
  ASSERT_TRUE(rhombic.ok());
  const double h = rhombic->matrix[1][1];  // height of B over A
  const struct {
    PeriodicBox box;
    Vec3d from, to;
    Vec3d delta;
    Shift shift;
  } cases[] = {
      {cube_periodic_box(10), {0, 0, 0}, {9, 0, 0}, {-1, 0, 0}, {1, 0, 0}},
      // Rounds to a shift of 1, but (-5, 0, 0) is no shorter: the
      // unshifted difference keeps the tie.
      {cube_periodic_box(10), {0, 0, 0}, {5, 0, 0}, {5, 0, 0}, {0, 0, 0}},
      {cube_periodic_box(10), {1, 2, 3}, {-8, 11, 3}, {1, -1, 0}, {-1, 1, 0}},
      {cube_periodic_box(10), {0, 0, 0}, {0, 0, 27}, {0, 0, -3}, {0, 0, 3}},
      {hexagonal.value(), {0, 0, 0}, {9, 0, 0}, {-1, 0, 0}, {1, 0, 0}},
      // Half of A plus half of B: rounding picks (1, 1), which is no
      // shorter; of the two shortest neighbours, offset (-1, 0, 0) comes
      // first in table order and gives shift (0, 1, 0).
      {rhombic.value(), {0, 0, 0}, {7.5, h / 2, 0}, {2.5, -h / 2, 0}, {0, 1, 0}},
      // 0.4 A + 0.4 B: nothing to round, yet 0.4 A - 0.6 B is shorter (28 <
      // 48); -0.6 A + 0.4 B ties with it and comes later in table order.
      {rhombic.value(), {0, 0, 0}, {6, 0.4 * h, 0}, {1, -0.6 * h, 0}, {0, 1, 0}},
      {rhombic.value(), {1, 1, 1}, {7, 1 + 0.4 * h, 1}, {1, -0.6 * h, 0}, {0, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.to[0] << " " << c.to[1] << " " << c.to[2]);
    const MinimumImage image = c.box.image_f64(c.from, c.to);
    EXPECT_EQ(image.shift, c.shift);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(image.delta[k], c.delta[k], 1e-12);
    }
  }
}

TEST(PeriodicBox, MinimumImageOfNonFiniteInputPropagates) {
  const MinimumImage image = cube_periodic_box(10).image_f64({0, 0, 0}, {kNaNd, 0, 0});
  EXPECT_TRUE(std::isnan(image.delta[0]));
}

TEST(PeriodicBox, Wrap) {
  const PeriodicBox box = cube_periodic_box(10);
  const struct {
    Point in, out;
  } cases[] = {
      // Fractional -1e-17 plus 1 rounds to 1: the far face.
      {{-1e-16F, 0, 0}, {10, 0, 0}},
      {{12, -3, 25}, {2, 7, 5}},
      {{0, 0, 0}, {0, 0, 0}},
      {{-7, 23, 9.5F}, {3, 3, 9.5F}},
  };
  for (const auto& c : cases) {
    const Point w = box.wrap(c.in);
    for (int k = 0; k < 3; ++k) {
      EXPECT_FLOAT_EQ(w[k], c.out[k]) << c.in[0] << " " << c.in[1] << " " << c.in[2];
    }
  }
  EXPECT_EQ(box.wrap({-1e-16F, 0, 0})[0], 10.0F);
  EXPECT_EQ(wrap_fraction(-1e-17), 1.0);
  EXPECT_EQ(wrap_fraction(-0.25), 0.75);
  EXPECT_EQ(wrap_fraction(3.25), 0.25);
}

TEST(PeriodicBox, TranslatedChecksEachShift) {
  const PeriodicBox box = cube_periodic_box(1);
  constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;
  const struct {
    Shift shift;
    bool ok;
  } cases[] = {
      {{kTwo53, 0, 0}, true},
      {{-kTwo53, 0, 0}, true},
      {{kTwo53 + 1, 0, 0}, false},
      {{0, -(kTwo53 + 1), 0}, false},
      {{0, 0, std::numeric_limits<std::int64_t>::min()}, false},
  };
  for (const auto& c : cases) {
    auto moved = box.translated({0, 0, 0}, c.shift);
    ASSERT_EQ(moved.ok(), c.ok) << c.shift[0] << " " << c.shift[1] << " " << c.shift[2];
    if (c.ok) {
      EXPECT_EQ(moved.value()[0], static_cast<float>(c.shift[0]));
    } else {
      EXPECT_EQ(moved.error(), SpatialError{SpatialError::NumericRange{}});
    }
  }
  auto moved = cube_periodic_box(10).translated({1, 2, 3}, {1, -2, 3});
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(*moved, (Point{11, -18, 33}));
}

TEST(PeriodicBox, TranslatedPastTheLargestF32IsInfinite) {
  // 3.4028234663852886e38 + 1e30 rounds back to FLT_MAX in a plain cast.
  auto moved = cube_periodic_box(1e30).translated({FLT_MAX, 0, 0}, {1, 0, 0});
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved.value()[0], std::numeric_limits<float>::infinity());
  EXPECT_EQ(static_cast<float>(3.4028234663852886e38 + 1e30), FLT_MAX);
}

TEST(PeriodicBox, NarrowingToF32) {
  const struct {
    double in;
    float out;
  } cases[] = {
      {3.4028234663852886e38, FLT_MAX},
      {3.4028234663852886e38 + 1e30, std::numeric_limits<float>::infinity()},
      {-3.4028234663852886e38 - 1e30, -std::numeric_limits<float>::infinity()},
      {kInfd, std::numeric_limits<float>::infinity()},
      {0.1, 0.1F},
      {-0.0, -0.0F},
      {1e-50, 0.0F},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(narrow_to_f32(c.in), c.out) << c.in;
  }
  EXPECT_TRUE(std::isnan(narrow_to_f32(kNaNd)));
}

}  // namespace
}  // namespace trevanix::spatial
