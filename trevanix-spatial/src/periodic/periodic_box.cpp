/*
 * Builds a cell matrix from three edge lengths and three angles in degrees, inverts it, and uses
 * the two to wrap points, move them by whole cells and find the short image of a difference.
 * from_parameters refuses cells it cannot invert, and the other methods rely on the matrix and
 * inverse it stores. Wrapping and imaging go to fractional coordinates through the inverse, change
 * them by whole numbers and return through the matrix. The matrix work runs in f64, and points are
 * narrowed to f32 only on the way out.
 */
#include "trevanix/spatial/periodic/periodic_box.hpp"

#include <cmath>
#include <limits>

#include "trevanix/spatial/periodic/single_precision.hpp"

namespace trevanix::spatial {

namespace {

using core::err;

constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52
constexpr std::int64_t kLargestExactShift = std::int64_t{1} << 53;

// Takes v as a column, so the columns of the cell matrix are the three edge vectors.
Vec3d multiply(const Matrix3& m, const Vec3d& v) {
  Vec3d out{};
  for (int i = 0; i < 3; ++i) {
    out[i] = (m[i][0] * v[0] + m[i][1] * v[1]) + m[i][2] * v[2];
  }
  return out;
}

double length_squared(const Vec3d& v) { return (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]; }

// Saturates at both ends of the i64 range; NaN has no nearest integer and
// reads as no shift.
std::int64_t saturate_to_i64(double v) {
  constexpr double kTwo63 = 9223372036854775808.0;
  if (v != v) {
    return 0;
  }
  // 2^63 itself does not fit in i64, hence >= here, while -2^63 does fit and passes the strict
  // test below. Casting a double outside the range would be undefined.
  if (v >= kTwo63) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (v < -kTwo63) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(v);
}

Vec3d widen(const Point& p) {
  return Vec3d{static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2])};
}

Point narrow(const Vec3d& v) {
  return Point{narrow_to_f32(v[0]), narrow_to_f32(v[1]), narrow_to_f32(v[2])};
}

}  // namespace

double wrap_fraction(double f) {
  // fmod is exact and keeps the sign of f, as the remainder must.
  const double r = std::fmod(f, 1.0);
  // For -1.25 the remainder is -0.25, which becomes 0.75; 2.25 simply gives 0.25.
  return r < 0.0 ? r + 1.0 : r;
}

core::Result<PeriodicBox, SpatialError> PeriodicBox::from_parameters(const Vec3d& lengths,
                                                                     const Vec3d& angles) {
  const double a = lengths[0];
  const double b = lengths[1];
  const double c = lengths[2];
  for (int k = 0; k < 3; ++k) {
    if (!std::isfinite(lengths[k]) || !std::isfinite(angles[k])) {
      return err(SpatialError::InvalidCell{});
    }
  }
  if (a <= 0.0 || b <= 0.0 || c <= 0.0) {
    return err(SpatialError::InvalidCell{});
  }

  PeriodicBox box;
  // Only selects the shorter path in image_f64; the matrix below still comes from the general
  // formula.
  box.orthogonal = std::fabs(angles[0] - 90.0) < 1e-10 && std::fabs(angles[1] - 90.0) < 1e-10 &&
                   std::fabs(angles[2] - 90.0) < 1e-10;

  const double alpha = angles[0] * kDegreesToRadians;
  const double beta = angles[1] * kDegreesToRadians;
  const double gamma = angles[2] * kDegreesToRadians;
  const double sg = std::sin(gamma);
  // sg divides cy below, and it vanishes when the first two edges are parallel. At 180 degrees the
  // computed sine is about 1.2e-16 rather than zero, which the epsilon still catches.
  if (!std::isfinite(sg) || std::fabs(sg) <= kEpsilon) {
    return err(SpatialError::InvalidCell{});
  }
  const double cg = std::cos(gamma);
  const double cb = std::cos(beta);
  const double ca = std::cos(alpha);
  const double cx = c * cb;
  const double cy = (ca - cb * cg) * c / sg;
  // The one fused operation of the box: c² less the other two squared
  // components loses the least when the cell is nearly flat.
  const double cz2 = std::fma(c, c, -(cx * cx + cy * cy));
  // Three angles need not close into a cell: with gamma 90 and alpha and beta both 30, cx and cy
  // are each 0.866c, so cz2 is -0.5c² and has no real root.
  if (!std::isfinite(cz2) || cz2 <= kEpsilon) {
    return err(SpatialError::InvalidCell{});
  }
  const double cz = std::sqrt(cz2);

  Matrix3& m = box.matrix;
  m = Matrix3{{{a, b * cg, cx}, {0.0, b * sg, cy}, {0.0, 0.0, cz}}};

  // Cofactor expansion along the first row, and the adjugate over the same
  // minors, so the inverse is exactly what the general formula gives.
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  // The limit on the volume is absolute: a cube with edges of 1e-6 passes the tests above, but its
  // volume of 1e-18 is refused here.
  if (!std::isfinite(det) || std::fabs(det) <= kEpsilon) {
    return err(SpatialError::InvalidCell{});
  }
  const double r = 1.0 / det;
  Matrix3& inv = box.inverse;
  inv[0][0] = c00 * r;
  inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * r;
  inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * r;
  inv[1][0] = c01 * r;
  inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * r;
  inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * r;
  inv[2][0] = c02 * r;
  inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * r;
  inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * r;
  return box;
}

Point PeriodicBox::wrap(const Point& point) const {
  Vec3d fractional = multiply(inverse, widen(point));
  for (double& f : fractional) {
    f = wrap_fraction(f);
  }
  return narrow(multiply(matrix, fractional));
}

core::Result<Point, SpatialError> PeriodicBox::translated(const Point& point,
                                                          const Shift& shift) const {
  Vec3d cells{};
  for (int k = 0; k < 3; ++k) {
    // Beyond 2^53 a cell count is no longer exact in f64; compared as an
    // integer, since 2^53 + 1 itself rounds to 2^53.
    if (shift[k] > kLargestExactShift || shift[k] < -kLargestExactShift) {
      return err(SpatialError::NumericRange{});
    }
    cells[k] = static_cast<double>(shift[k]);
  }
  const Vec3d offset = multiply(matrix, cells);
  const Vec3d p = widen(point);
  return narrow(Vec3d{p[0] + offset[0], p[1] + offset[1], p[2] + offset[2]});
}

MinimumImage PeriodicBox::image_f64(const Vec3d& from, const Vec3d& to) const {
  const Vec3d d{to[0] - from[0], to[1] - from[1], to[2] - from[2]};
  const Vec3d frac = multiply(inverse, d);
  // std::round rounds halves away from zero.
  const Vec3d n{std::round(frac[0]), std::round(frac[1]), std::round(frac[2])};
  const Vec3d rest{frac[0] - n[0], frac[1] - n[1], frac[2] - n[2]};

  Vec3d best = d;
  Vec3d best_shift{0.0, 0.0, 0.0};
  if (orthogonal) {
    // With perpendicular edges each axis can be rounded on its own, so one candidate is enough.
    const Vec3d candidate = multiply(matrix, rest);
    // The unshifted difference wins a tie.
    if (length_squared(d) > length_squared(candidate)) {
      best = candidate;
      best_shift = n;
    }
  } else {
    // In a skewed cell the rounded image need not be the shortest, so it and its 26 neighbours are
    // all measured. The search starts from the unshifted difference and replaces it only on a
    // strictly smaller length.
    double best_length = length_squared(d);
    for (int o0 = -1; o0 <= 1; ++o0) {
      for (int o1 = -1; o1 <= 1; ++o1) {
        for (int o2 = -1; o2 <= 1; ++o2) {
          const Vec3d e{rest[0] - o0, rest[1] - o1, rest[2] - o2};
          const Vec3d candidate = multiply(matrix, e);
          const double length = length_squared(candidate);
          if (length < best_length) {
            best = candidate;
            best_length = length;
            best_shift = Vec3d{n[0] + o0, n[1] + o1, n[2] + o2};
          }
        }
      }
    }
  }
  // The shift counts the cells taken off the difference. In a cube of edge 10, going from x = 1 to
  // x = 9 gives a fraction of 0.8, which rounds to 1 and leaves -0.2, so delta is -2 and the shift
  // 1.
  return MinimumImage{
      best,
      Shift{saturate_to_i64(best_shift[0]), saturate_to_i64(best_shift[1]),
            saturate_to_i64(best_shift[2])},
  };
}

float PeriodicBox::minimum_image_distance_squared(const Point& from, const Point& to) const {
  const MinimumImage image = image_f64(widen(from), widen(to));
  const float dx = narrow_to_f32(image.delta[0]);
  const float dy = narrow_to_f32(image.delta[1]);
  const float dz = narrow_to_f32(image.delta[2]);
  return (dx * dx + dy * dy) + dz * dz;
}

// Row k of the inverse is perpendicular to the other two edges, so its length is the reciprocal of
// the spacing between the cell faces along k: 0.1 for a cube of edge 10.
double PeriodicBox::inverse_row_length(int k) const {
  const auto& row = inverse[k];
  return std::sqrt((row[0] * row[0] + row[1] * row[1]) + row[2] * row[2]);
}

}  // namespace trevanix::spatial
