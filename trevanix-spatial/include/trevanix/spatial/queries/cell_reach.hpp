// The cells a query reaches in a built cell list, and the checked reading of
// a cell's stretch of entries: what every walk of the list shares.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "trevanix/core/result.hpp"
#include "trevanix/spatial/backends/cell/cell_list.hpp"
#include "trevanix/spatial/backends/cell/grid_geometry.hpp"
#include "trevanix/spatial/backends/cell/periodic_grid.hpp"
#include "trevanix/spatial/error/spatial_error.hpp"

namespace trevanix::spatial::cell_walk {

// entries[starts[n] .. starts[n + 1]], or NumericRange when the tables do
// not hold that cell consistently.
inline core::Result<std::span<const std::uint32_t>, SpatialError> cell_atoms(
    std::span<const std::uint64_t> starts, std::span<const std::uint32_t> entries,
    std::uint64_t n) {
  if (n >= starts.size() || n + 1 >= starts.size()) {
    return core::err(SpatialError::NumericRange{});
  }
  const std::uint64_t begin = starts[n];
  const std::uint64_t end = starts[n + 1];
  if (end < begin || end > entries.size()) {
    return core::err(SpatialError::NumericRange{});
  }
  return entries.subspan(begin, end - begin);
}

// The cells along one axis that a query reaches: `count` cells from `first`
// on, wrapped modulo the dimension when the grid is periodic.
struct AxisRun {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
};
using ReachedCells = std::array<AxisRun, 3>;

// The bounded cell coordinate of one coordinate value, computed as raw_cell
// computes it, with values past either border clamped to it. It never
// decreases as the value grows, so the cells of an interval's two ends
// bound the cells of every point inside it.
inline std::uint64_t clamped_axis_cell(float v, float origin, float edge, std::uint64_t dim,
                                       std::uint64_t if_nan) {
  const float t = (v - origin) / edge;
  if (t != t) {
    return if_nan;
  }
  if (t <= 0.0F) {
    return 0;
  }
  if (static_cast<double>(t) >= static_cast<double>(dim)) {
    return dim - 1;
  }
  return std::min(dim - 1, static_cast<std::uint64_t>(std::floor(static_cast<double>(t))));
}

// Bounded grid: the cells holding every point within `reach` of p on each
// axis. Cell coordinates are rounded in f32, so a partner at exactly the
// cutoff can sit two cells away; the reach, not a fixed set of neighbour
// offsets, decides which cells are read.
inline ReachedCells bounded_runs(const GridDims& dims, const Point& origin, float edge,
                                 const Point& p, double reach) {
  ReachedCells runs{};
  for (int k = 0; k < 3; ++k) {
    if (dims[k] == 0) {
      return ReachedCells{};
    }
    const double at = p[k];
    const std::uint64_t lo =
        clamped_axis_cell(f32_at_or_below(at - reach), origin[k], edge, dims[k], 0);
    const std::uint64_t hi =
        clamped_axis_cell(f32_at_or_above(at + reach), origin[k], edge, dims[k], dims[k] - 1);
    runs[k] = AxisRun{lo, hi >= lo ? hi - lo + 1 : 0};
  }
  return runs;
}

// Periodic grid: per axis the slabs that the fractional interval
// [f - rho, f + rho] touches, rho being the reach across that axis's faces,
// each slab once even when the interval wraps onto itself.
inline ReachedCells periodic_runs(const PeriodicBox& box, const GridDims& dims, const Point& p,
                                  double reach) {
  ReachedCells runs{};
  const double x = p[0];
  const double y = p[1];
  const double z = p[2];
  for (int k = 0; k < 3; ++k) {
    const auto& row = box.inverse[k];
    const double f = wrap_fraction((row[0] * x + row[1] * y) + row[2] * z);
    // The fraction itself is rounded in f64: a sliver more.
    const double rho = reach * box.inverse_row_length(k) + 1e-9;
    const auto d = static_cast<double>(dims[k]);
    const double lo = std::floor(d * (f - rho));
    const double hi = std::floor(d * (f + rho));
    if (dims[k] == 0) {
      return ReachedCells{};
    }
    if (!(hi - lo + 1.0 < d)) {
      runs[k] = AxisRun{0, dims[k]};
      continue;
    }
    const auto dim = static_cast<std::int64_t>(dims[k]);
    std::int64_t first = static_cast<std::int64_t>(lo) % dim;
    if (first < 0) {
      first += dim;
    }
    runs[k] = AxisRun{static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(hi - lo + 1.0)};
  }
  return runs;
}

// Each reached cell's linear number, once, x slowest and z fastest; cells
// past a dimension wrap (the periodic runs wrap, the bounded never reach
// past the border). Stops at the first failure of `visit` and returns it.
template <class Visit>
core::Result<void, SpatialError> for_each_reached_cell(const GridDims& dims,
                                                       const ReachedCells& runs, Visit&& visit) {
  for (std::uint64_t i = 0; i < runs[0].count; ++i) {
    for (std::uint64_t j = 0; j < runs[1].count; ++j) {
      for (std::uint64_t l = 0; l < runs[2].count; ++l) {
        const CellCoord coord{(runs[0].first + i) % dims[0], (runs[1].first + j) % dims[1],
                              (runs[2].first + l) % dims[2]};
        auto n = linear_cell(dims, coord);
        if (!n) {
          return core::err(std::move(n).error());
        }
        if (auto visited = visit(*n); !visited) {
          return visited;
        }
      }
    }
  }
  return {};
}

}  // namespace trevanix::spatial::cell_walk
