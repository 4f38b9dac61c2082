// Plain measurements over point sets: the centroid and the matrix of
// pairwise distances. Both refuse empty sets and non-finite coordinates.
#pragma once

#include <span>

#include "trevanix/core/result.hpp"
#include "trevanix/geometry/geometry_error.hpp"
#include "trevanix/geometry/point_set.hpp"

namespace trevanix::geometry {

// The mean of the points, per axis.
core::Result<Point3, GeometryError> centroid(PointSet points);

// Writes the Euclidean distance from point i of `a` to point j of `b` to
// out[i * b.size() + j]; `out` holds exactly a.size() x b.size() values
// (the caller allocates, so a matrix too large fails where it is made).
core::Result<void, GeometryError> distance_matrix(PointSet a, PointSet b, std::span<double> out);

// The first point with a NaN or infinite coordinate, if any.
core::Result<void, GeometryError> check_finite(PointSet points);

}  // namespace trevanix::geometry
