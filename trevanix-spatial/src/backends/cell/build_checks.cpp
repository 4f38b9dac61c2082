/*
 * Tests the arguments of a cell list build and works out the size of its grid. check_arguments has
 * to pass before finite_bounds runs, because that one reads positions by target index with no
 * range test. The bounds then feed bounded_geometry, while cell_count multiplies out dimensions
 * that are already known.
 */
#include "backends/cell/build_checks.hpp"

#include <cmath>
#include <limits>

#include "numeric/checked.hpp"

namespace trevanix::spatial::cell_build {

using core::err;

core::Result<void, SpatialError> check_arguments(Positions positions,
                                                 std::span<const std::uint32_t> targets,
                                                 float edge, float growth,
                                                 std::uint64_t maximum_cell_count) {
  // -0.0 is not below zero and counts as an edge of 0.
  if (!std::isfinite(edge) || edge < 0.0F) {
    return err(SpatialError::InvalidCutoff{});
  }
  for (const std::uint32_t t : targets) {
    if (t >= positions.size()) {
      return err(SpatialError::AtomOutOfRange{t});
    }
  }
  if (maximum_cell_count == 0) {
    return err(SpatialError::InvalidOption{SpatialOption::CellGridMaximumCellCount});
  }
  // Exactly 1 is refused too: growing an edge by a factor of 1 would leave it unchanged.
  if (!std::isfinite(growth) || !(growth > 1.0F)) {
    return err(SpatialError::InvalidOption{SpatialOption::CellGridEdgeGrowthFactor});
  }
  return {};
}

Bounds finite_bounds(Positions positions, std::span<const std::uint32_t> targets) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // Starting from inverted infinities lets the first finite point set both ends. With finite_count
  // 0 they stay inverted, so callers must look at the count first.
  Bounds b{{kInf, kInf, kInf}, {-kInf, -kInf, -kInf}, 0};
  for (const std::uint32_t t : targets) {
    const Point& p = positions[t];
    if (!is_finite(p)) {
      continue;
    }
    ++b.finite_count;
    for (int k = 0; k < 3; ++k) {
      b.min[k] = std::min(b.min[k], p[k]);
      b.max[k] = std::max(b.max[k], p[k]);
    }
  }
  return b;
}

core::Result<GridGeometry, SpatialError> bounded_geometry(const Bounds& bounds,
                                                          std::uint64_t maximum_cell_count,
                                                          float edge, float growth) {
  // A zero edge, -0.0 included, cannot divide space, so all atoms share one cell of edge 1.
  if (edge == 0.0F) {
    return GridGeometry{GridDims{1, 1, 1}, 1.0F, 1};
  }
  return geometry::grid_geometry(bounds.min, bounds.max, maximum_cell_count, edge, growth);
}

core::Result<std::uint64_t, SpatialError> cell_count(const GridDims& dims) {
  // Checked at both steps: 4 x 5 x 6 goes through 20 to 120.
  auto plane = numeric::mul(dims[0], dims[1]);
  auto count = plane ? numeric::mul(*plane, dims[2]) : std::nullopt;
  if (!count) {
    return err(SpatialError::NumericRange{});
  }
  return *count;
}

}  // namespace trevanix::spatial::cell_build
