// The periodic cell grid: the unit cell divided into d0 x d1 x d2
// parallelepiped cells along the cell axes, each at least one edge thick,
// with neighbours wrapping around.
#pragma once

#include <array>
#include <cstdint>

#include "trevanix/core/result.hpp"
#include "trevanix/spatial/backends/cell/grid_geometry.hpp"
#include "trevanix/spatial/error/spatial_error.hpp"
#include "trevanix/spatial/model/positions.hpp"
#include "trevanix/spatial/periodic/periodic_box.hpp"

namespace trevanix::spatial::periodic_grid {

using CellOffset = std::array<std::int64_t, 3>;

// How many slabs of thickness `edge` fit across the cell on each axis,
// capped at maximum_cell_count per axis; while the product exceeds the cap
// the slabs thicken by `growth`. Edge 0 gives (1, 1, 1).
core::Result<GridDims, SpatialError> periodic_dimensions(const PeriodicBox& box,
                                                         std::uint64_t maximum_cell_count,
                                                         float edge, float growth);

// The cell of a point after wrapping it into the unit cell.
core::Result<CellCoord, SpatialError> cell(const PeriodicBox& box, const Point& point,
                                           const GridDims& dims);

// Linear number of the cell at `offset` from `cell`, wrapping around.
core::Result<std::uint64_t, SpatialError> periodic_neighbour(const GridDims& dims,
                                                             const CellCoord& cell,
                                                             const CellOffset& offset);

}  // namespace trevanix::spatial::periodic_grid
