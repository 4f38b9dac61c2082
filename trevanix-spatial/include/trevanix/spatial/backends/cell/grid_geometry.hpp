// Sizing of the bounded cell grid over the targets' bounding box, and the
// cell of a point in it.
#pragma once

#include <array>
#include <cstdint>

#include "trevanix/core/result.hpp"
#include "trevanix/spatial/error/spatial_error.hpp"
#include "trevanix/spatial/model/positions.hpp"

namespace trevanix::spatial {

using GridDims = std::array<std::uint64_t, 3>;
using CellCoord = std::array<std::uint64_t, 3>;

struct GridGeometry {
  GridDims dims{};
  float edge = 0.0F;         // effective cubic cell edge
  std::uint64_t count = 0;   // d0 * d1 * d2
  friend bool operator==(const GridGeometry&, const GridGeometry&) = default;
};

// (cx * d1 + cy) * d2 + cz, x slowest; NumericRange on overflow.
core::Result<std::uint64_t, SpatialError> linear_cell(const GridDims& dims, const CellCoord& cell);

namespace geometry {

// Per axis floor((max - min) / edge) + 1 cells (f32 division), each axis
// capped at maximum_cell_count; while the product exceeds the cap the edge
// grows by `growth` (in f32). An edge that no longer grows, or any count that
// leaves u64, is NumericRange. Expects edge > 0 and growth > 1.
core::Result<GridGeometry, SpatialError> grid_geometry(const Point& min, const Point& max,
                                                       std::uint64_t maximum_cell_count,
                                                       float edge, float growth);

// The cell of a point, clamped to the grid's border cells.
core::Result<CellCoord, SpatialError> raw_cell(const GridDims& dims, const Point& origin,
                                               const Point& point, float edge);

}  // namespace geometry
}  // namespace trevanix::spatial
