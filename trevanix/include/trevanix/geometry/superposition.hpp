// Optimal superposition of two equally long point sets: the proper rotation
// that, applied to the centred first set, brings it closest to the centred
// second set in the least-squares sense, and the root-mean-square deviation
// that remains. Mirror images are never matched by a reflection.
#pragma once

#include <array>

#include "trevanix/core/result.hpp"
#include "trevanix/geometry/geometry_error.hpp"
#include "trevanix/geometry/point_set.hpp"

namespace trevanix::geometry {

struct Superposition {
  // Row-major; determinant +1.
  std::array<double, 9> rotation{};
  Point3 moving_centroid{};     // of the first set
  Point3 reference_centroid{};  // of the second set
  double rmsd = 0.0;
  friend bool operator==(const Superposition&, const Superposition&) = default;
};

// Point i of `moving` pairs with point i of `reference`.
core::Result<Superposition, GeometryError> superpose(PointSet moving, PointSet reference);

// The deviation left after superpose.
core::Result<double, GeometryError> superposed_rmsd(PointSet moving, PointSet reference);

}  // namespace trevanix::geometry
