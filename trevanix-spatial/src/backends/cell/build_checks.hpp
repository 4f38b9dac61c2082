// What the plain cell-list build and the build inside an execution context
// share: the argument checks, in their order, and the grid sizing.
#pragma once

#include <cstdint>
#include <span>

#include "trevanix/core/result.hpp"
#include "trevanix/spatial/backends/cell/grid_geometry.hpp"
#include "trevanix/spatial/error/spatial_error.hpp"
#include "trevanix/spatial/model/positions.hpp"

namespace trevanix::spatial::cell_build {

// Edge (InvalidCutoff), target indices (AtomOutOfRange), cell cap and
// growth factor (InvalidOption), in that order.
core::Result<void, SpatialError> check_arguments(Positions positions,
                                                 std::span<const std::uint32_t> targets,
                                                 float edge, float growth,
                                                 std::uint64_t maximum_cell_count);

// Bounding box of the targets with three finite coordinates.
struct Bounds {
  Point min{};
  Point max{};
  std::uint64_t finite_count = 0;
};
Bounds finite_bounds(Positions positions, std::span<const std::uint32_t> targets);

// The bounded grid: grid_geometry for a positive edge, one cell of edge 1.0
// for edge 0.
core::Result<GridGeometry, SpatialError> bounded_geometry(const Bounds& bounds,
                                                          std::uint64_t maximum_cell_count,
                                                          float edge, float growth);

core::Result<std::uint64_t, SpatialError> cell_count(const GridDims& dims);

}  // namespace trevanix::spatial::cell_build
