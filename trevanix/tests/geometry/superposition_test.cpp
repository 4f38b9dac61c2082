#include "trevanix/geometry/superposition.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace trevanix::geometry {
namespace {

using Rotation = std::array<double, 9>;

// A small deterministic generator, so failures reproduce.
struct Lcg {
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  double next() {  // in [-1, 1)
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / static_cast<double>(1ULL << 52) - 1.0;
  }
};

std::vector<Point3> cloud(std::size_t n, double scale, Lcg& random) {
  std::vector<Point3> points(n);
  for (Point3& p : points) {
    p = {scale * random.next(), scale * random.next(), scale * random.next()};
  }
  return points;
}

Rotation axis_angle(Point3 axis, double angle) {
  const double norm = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  const double x = axis[0] / norm, y = axis[1] / norm, z = axis[2] / norm;
  const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
  return {t * x * x + c,     t * x * y - s * z, t * x * z + s * y, t * x * y + s * z, t * y * y + c,
          t * y * z - s * x, t * x * z - s * y, t * y * z + s * x, t * z * z + c};
}

std::vector<Point3> transform(const std::vector<Point3>& points, const Rotation& r,
                              const Point3& shift) {
  std::vector<Point3> out;
  for (const Point3& p : points) {
    Point3 q{};
    for (int i = 0; i < 3; ++i) {
      q[i] = r[3 * i] * p[0] + r[3 * i + 1] * p[1] + r[3 * i + 2] * p[2] + shift[i];
    }
    out.push_back(q);
  }
  return out;
}

double determinant(const Rotation& r) {
  return r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) +
         r[2] * (r[3] * r[7] - r[4] * r[6]);
}

// The deviation of `moving` under a given rotation, each set centred on its
// own centroid.
double deviation_under(const std::vector<Point3>& moving, const std::vector<Point3>& reference,
                       const Rotation& r, const Superposition& fit) {
  double squares = 0.0;
  for (std::size_t n = 0; n < moving.size(); ++n) {
    for (int i = 0; i < 3; ++i) {
      double rotated = 0.0;
      for (int j = 0; j < 3; ++j) {
        rotated += r[3 * i + j] * (moving[n][j] - fit.moving_centroid[j]);
      }
      const double d = rotated - (reference[n][i] - fit.reference_centroid[i]);
      squares += d * d;
    }
  }
  return std::sqrt(squares / static_cast<double>(moving.size()));
}

// Rigid copies, including half turns (the quaternion's scalar part is 0)
// and the identity (K's top eigenvalue then sits on the first axis), come
// back with no deviation and with the rotation that made them.
TEST(Superpose, RecoversRigidMotions) {
  struct Case {
    const char* name;
    Rotation rotation;
  };
  const double pi = std::acos(-1.0);
  const std::vector<Case> cases = {
      {"identity", axis_angle({0, 0, 1}, 0.0)},
      {"small turn", axis_angle({1, 2, 3}, 1e-4)},
      {"general", axis_angle({-0.3, 0.8, 0.5}, 2.1)},
      {"half turn about x", axis_angle({1, 0, 0}, pi)},
      {"half turn about a diagonal", axis_angle({1, 1, 1}, pi)},
  };
  Lcg random;
  const std::vector<Point3> moving = cloud(200, 20.0, random);
  for (const Case& c : cases) {
    const std::vector<Point3> reference = transform(moving, c.rotation, {12.5, -40.0, 7.0});
    auto fit = superpose(moving, reference);
    ASSERT_TRUE(fit.ok()) << c.name;
    EXPECT_LT(fit->rmsd, 1e-12) << c.name;
    for (int i = 0; i < 9; ++i) {
      EXPECT_NEAR(fit->rotation[i], c.rotation[i], 1e-12) << c.name << " element " << i;
    }
  }
}

// A mirror image cannot be reached by a proper rotation: the best fit keeps
// determinant +1 and leaves a clear deviation, and no other rotation does
// better than the one found.
TEST(Superpose, MirrorImageKeepsAProperRotation) {
  Lcg random;
  const std::vector<Point3> moving = cloud(50, 10.0, random);
  std::vector<Point3> mirrored = moving;
  for (Point3& p : mirrored) {
    p[0] = -p[0];
  }
  auto fit = superpose(moving, mirrored);
  ASSERT_TRUE(fit.ok());
  EXPECT_NEAR(determinant(fit->rotation), 1.0, 1e-12);
  EXPECT_GT(fit->rmsd, 1.0);
  EXPECT_NEAR(deviation_under(moving, mirrored, fit->rotation, *fit), fit->rmsd, 1e-9);
  for (int trial = 0; trial < 500; ++trial) {
    const Rotation other =
        axis_angle({random.next(), random.next(), random.next()}, 3.2 * random.next());
    EXPECT_GE(deviation_under(moving, mirrored, other, *fit), fit->rmsd - 1e-12) << trial;
  }
}

// A noisy copy: no slightly perturbed rotation fits better than the one
// found, and the deviation is of the size of the noise.
TEST(Superpose, NoisyCopyIsLocallyOptimal) {
  Lcg random;
  const std::vector<Point3> moving = cloud(100, 15.0, random);
  std::vector<Point3> reference = transform(moving, axis_angle({2, -1, 0.5}, 0.7), {1, 2, 3});
  for (Point3& p : reference) {
    for (double& v : p) {
      v += 0.3 * random.next();
    }
  }
  auto fit = superpose(moving, reference);
  ASSERT_TRUE(fit.ok());
  EXPECT_GT(fit->rmsd, 0.05);
  EXPECT_LT(fit->rmsd, 0.3);
  for (int trial = 0; trial < 300; ++trial) {
    const Rotation nudge =
        axis_angle({random.next(), random.next(), random.next()}, 1e-3 * random.next());
    Rotation nudged{};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k) {
          nudged[3 * i + j] += nudge[3 * i + k] * fit->rotation[3 * k + j];
        }
      }
    }
    EXPECT_GE(deviation_under(moving, reference, nudged, *fit), fit->rmsd - 1e-12) << trial;
  }
}

// Degenerate shapes give K repeated eigenvalues; the fit must still be a
// rotation and reproduce rigid copies.
TEST(Superpose, DegenerateShapes) {
  struct Case {
    const char* name;
    std::vector<Point3> points;
  };
  const std::vector<Case> cases = {
      {"single point", {{1, 2, 3}}},
      {"two points", {{0, 0, 0}, {1, 2, 2}}},
      {"collinear", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {5, 5, 5}}},
      {"planar", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {3, 2, 0}}},
      {"coincident", {{4, 4, 4}, {4, 4, 4}, {4, 4, 4}}},
  };
  const Rotation turn = axis_angle({0.2, 1, -0.4}, 1.3);
  for (const Case& c : cases) {
    auto fit = superpose(c.points, transform(c.points, turn, {-3, 0, 9}));
    ASSERT_TRUE(fit.ok()) << c.name;
    EXPECT_LT(fit->rmsd, 1e-12) << c.name;
    EXPECT_NEAR(determinant(fit->rotation), 1.0, 1e-12) << c.name;
  }
}

TEST(Superpose, RefusesMismatchedEmptyAndNonFinite) {
  const std::vector<Point3> three = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const std::vector<Point3> four = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  EXPECT_EQ(superposed_rmsd(three, four).error(),
            GeometryError(GeometryError::LengthMismatch{3, 4}));
  EXPECT_EQ(superposed_rmsd({}, {}).error(), GeometryError(GeometryError::EmptyInput{}));
  std::vector<Point3> bad = three;
  bad[2][1] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(superposed_rmsd(three, bad).error(),
            GeometryError(GeometryError::NonFiniteCoordinate{2}));
}

}  // namespace
}  // namespace trevanix::geometry
