// Point sets as the geometry measurements read them: x, y, z in double
// precision, packed, one triple per point.
#pragma once

#include <array>
#include <span>

namespace trevanix::geometry {

using Point3 = std::array<double, 3>;
using PointSet = std::span<const Point3>;

// Callers hand over packed (n, 3) arrays reinterpreted as triples.
static_assert(sizeof(Point3) == 3 * sizeof(double));

}  // namespace trevanix::geometry
