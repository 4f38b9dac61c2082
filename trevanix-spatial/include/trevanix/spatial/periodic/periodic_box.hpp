// PeriodicBox: a crystal unit cell prepared for periodic searches.
// Coordinates stay f32; every box computation runs in f64 and is narrowed
// only where a point is produced.
#pragma once

#include <array>
#include <cstdint>

#include "trevanix/core/result.hpp"
#include "trevanix/spatial/error/spatial_error.hpp"
#include "trevanix/spatial/model/positions.hpp"

namespace trevanix::spatial {

using Vec3d = std::array<double, 3>;
using Shift = std::array<std::int64_t, 3>;
using Matrix3 = std::array<std::array<double, 3>, 3>;  // row-major

// delta = (to - from) - matrix * shift.
struct MinimumImage {
  Vec3d delta{};
  Shift shift{};
  friend bool operator==(const MinimumImage&, const MinimumImage&) = default;
};

// The remainder of f divided by 1, moved into [0, 1]. It is exactly 1.0 when
// f is a tiny negative number whose sum with 1 rounds up.
double wrap_fraction(double f);

struct PeriodicBox {
  // Columns are the cell vectors A, B, C: Cartesian = matrix * fractional.
  // Upper triangular: A along x, B in the xy plane, C with positive z.
  Matrix3 matrix{};
  Matrix3 inverse{};
  // All three angles within 1e-10 degrees of 90.
  bool orthogonal = false;

  // Lengths a, b, c and angles alpha, beta, gamma in degrees.
  static core::Result<PeriodicBox, SpatialError> from_parameters(const Vec3d& lengths,
                                                                 const Vec3d& angles);

  // Any unit-cell record with `lengths` and `angles` of three values each.
  template <class Cell>
  static core::Result<PeriodicBox, SpatialError> from_cell(const Cell& cell) {
    return from_parameters(Vec3d{static_cast<double>(cell.lengths[0]),
                                 static_cast<double>(cell.lengths[1]),
                                 static_cast<double>(cell.lengths[2])},
                           Vec3d{static_cast<double>(cell.angles[0]),
                                 static_cast<double>(cell.angles[1]),
                                 static_cast<double>(cell.angles[2])});
  }

  // The image of the point inside the cell.
  Point wrap(const Point& point) const;
  // The point moved by whole cells; NumericRange for a shift beyond 2^53.
  core::Result<Point, SpatialError> translated(const Point& point, const Shift& shift) const;
  // The shortest lattice-equivalent difference from `from` to `to` among the
  // candidates tried; ties keep the earlier one.
  MinimumImage image_f64(const Vec3d& from, const Vec3d& to) const;

  // image_f64 of two f32 points, each delta component narrowed to f32 and
  // squared in f32, summed x and y first.
  float minimum_image_distance_squared(const Point& from, const Point& to) const;

  // |row k of inverse|: the reciprocal of the distance between the cell's
  // two faces across axis k.
  double inverse_row_length(int k) const;

  friend bool operator==(const PeriodicBox&, const PeriodicBox&) = default;
};

}  // namespace trevanix::spatial
