/*
 * Checks point sets for usable coordinates and computes their centroid and pairwise distances.
 * Both computations reject empty sets first, then scan through check_finite, so the arithmetic
 * starts only on finite input. Failures come back as GeometryError values, and distance_matrix
 * writes into a buffer that its caller provides.
 */
#include "trevanix/geometry/measures.hpp"

#include <cmath>
#include <cstddef>

namespace trevanix::geometry {

using core::err;

namespace {

// Compensated (Neumaier) summation: a centroid of a million atoms far from
// the origin keeps its digits.
struct CompensatedSum {
  double sum = 0.0;
  double carry = 0.0;

  void add(double value) {
    const double next = sum + value;
    // The lost digits are recovered from the larger operand: adding 1 to 1e16 leaves next at 1e16,
    // and (1e16 - 1e16) + 1 saves the 1 in carry.
    if (std::fabs(sum) >= std::fabs(value)) {
      carry += (sum - next) + value;
    } else {
      carry += (value - next) + sum;
    }
    sum = next;
  }
  double total() const { return sum + carry; }
};

}  // namespace

core::Result<void, GeometryError> check_finite(PointSet points) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point3& p = points[i];
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
      return err(GeometryError::NonFiniteCoordinate{i});
    }
  }
  return {};
}

core::Result<Point3, GeometryError> centroid(PointSet points) {
  if (points.empty()) {
    return err(GeometryError::EmptyInput{});
  }
  if (auto finite = check_finite(points); !finite) {
    return err(std::move(finite).error());
  }
  CompensatedSum sums[3];
  for (const Point3& p : points) {
    for (int axis = 0; axis < 3; ++axis) {
      sums[axis].add(p[axis]);
    }
  }
  const auto n = static_cast<double>(points.size());
  return Point3{sums[0].total() / n, sums[1].total() / n, sums[2].total() / n};
}

core::Result<void, GeometryError> distance_matrix(PointSet a, PointSet b, std::span<double> out) {
  if (a.empty() || b.empty()) {
    return err(GeometryError::EmptyInput{});
  }
  if (auto finite = check_finite(a); !finite) {
    return err(std::move(finite).error());
  }
  if (auto finite = check_finite(b); !finite) {
    return err(std::move(finite).error());
  }
  // Dividing avoids a product that could overflow, and b is known to be non-empty here. The
  // remainder catches leftovers: 7 slots for 2 by 3 points give 7 / 3 = 2, but 7 % 3 = 1.
  if (out.size() / b.size() != a.size() || out.size() % b.size() != 0) {
    return err(GeometryError::LengthMismatch{out.size(), a.size() * b.size()});
  }
  // Row-major order: the distance from a[i] to b[j] lands at i * b.size() + j.
  std::size_t next = 0;
  for (const Point3& p : a) {
    for (const Point3& q : b) {
      const double dx = p[0] - q[0];
      const double dy = p[1] - q[1];
      const double dz = p[2] - q[2];
      out[next++] = std::sqrt((dx * dx + dy * dy) + dz * dz);
    }
  }
  return {};
}

}  // namespace trevanix::geometry
