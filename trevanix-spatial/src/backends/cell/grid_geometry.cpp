#include "trevanix/spatial/backends/cell/grid_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "numeric/checked.hpp"

namespace trevanix::spatial {

using core::err;

core::Result<std::uint64_t, SpatialError> linear_cell(const GridDims& dims, const CellCoord& cell) {
  std::uint64_t linear = 0;
  auto row = numeric::mul(cell[0], dims[1]);
  auto plane = row ? numeric::add(*row, cell[1]) : std::nullopt;
  auto scaled = plane ? numeric::mul(*plane, dims[2]) : std::nullopt;
  auto total = scaled ? numeric::add(*scaled, cell[2]) : std::nullopt;
  if (!total) {
    return err(SpatialError::NumericRange{});
  }
  linear = *total;
  return linear;
}

namespace geometry {

namespace {

// Cells per axis for one edge, each axis capped at the cell cap so that a
// tiny edge over a wide box cannot overflow the product before the edge has
// had a chance to grow.
core::Result<GridGeometry, SpatialError> size_grid(const Point& min, const Point& max,
                                                   std::uint64_t maximum_cell_count, float edge) {
  GridGeometry g;
  g.edge = edge;
  for (int k = 0; k < 3; ++k) {
    const float extent = max[k] - min[k];
    const auto t = static_cast<double>(extent / edge);
    // A finite extent over a tiny edge gives a slab count past the cap, or
    // past f32: that axis is capped here, before any range check, and the
    // loop of grid_geometry grows the edge.
    if (std::isfinite(extent) && t >= static_cast<double>(maximum_cell_count)) {
      g.dims[k] = maximum_cell_count;
      continue;
    }
    if (!std::isfinite(t)) {
      return err(SpatialError::NumericRange{});
    }
    const auto f = numeric::floor_to_u64(t);
    if (!f || *f == std::numeric_limits<std::uint64_t>::max()) {
      return err(SpatialError::NumericRange{});
    }
    g.dims[k] = std::min(maximum_cell_count, *f + 1);
  }
  auto plane = numeric::mul(g.dims[0], g.dims[1]);
  auto count = plane ? numeric::mul(*plane, g.dims[2]) : std::nullopt;
  if (!count) {
    return err(SpatialError::NumericRange{});
  }
  g.count = *count;
  return g;
}

}  // namespace

core::Result<GridGeometry, SpatialError> grid_geometry(const Point& min, const Point& max,
                                                       std::uint64_t maximum_cell_count,
                                                       float edge, float growth) {
  for (;;) {
    auto g = size_grid(min, max, maximum_cell_count, edge);
    if (!g || g->count <= maximum_cell_count) {
      return g;
    }
    const float grown = edge * growth;
    // An edge too small to grow in f32 would loop for ever.
    if (!(grown != edge)) {
      return err(SpatialError::NumericRange{});
    }
    edge = grown;
  }
}

core::Result<CellCoord, SpatialError> raw_cell(const GridDims& dims, const Point& origin,
                                               const Point& point, float edge) {
  CellCoord cell{};
  for (int k = 0; k < 3; ++k) {
    const float offset = point[k] - origin[k];
    const float t = offset / edge;
    if (t <= 0.0F && std::isfinite(t)) {
      cell[k] = 0;
      continue;
    }
    // The common case: below 2e9 a positive value's floor is its 32-bit
    // truncation, and the clamp below gives the border cell past the grid.
    if (t > 0.0F && t < 2.0e9F && dims[k] != 0) {
      cell[k] = std::min(dims[k] - 1, static_cast<std::uint64_t>(static_cast<std::int32_t>(t)));
      continue;
    }
    // A finite point far past the grid (or over a tiny edge, where t leaves
    // f32) is clamped to the border cell like any other point outside.
    if (dims[k] != 0 && std::isfinite(offset) &&
        static_cast<double>(t) >= static_cast<double>(dims[k])) {
      cell[k] = dims[k] - 1;
      continue;
    }
    if (dims[k] == 0 || !std::isfinite(t)) {
      return err(SpatialError::NumericRange{});
    }
    const auto f = numeric::floor_to_u64(static_cast<double>(t));
    if (!f) {
      return err(SpatialError::NumericRange{});
    }
    cell[k] = std::min(dims[k] - 1, *f);
  }
  return cell;
}

}  // namespace geometry
}  // namespace trevanix::spatial
