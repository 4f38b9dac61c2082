/*
 * Divides a periodic box into slabs along its three axes and locates points and neighbouring cells
 * on that grid. periodic_dimensions picks the slab counts, thickening the slabs until the grid
 * fits the cell cap; cell scales a point's wrapped fractions by those counts; periodic_neighbour
 * steps from a cell by an offset and wraps around the faces. Values that leave the integer range
 * come back as errors.
 */
#include "trevanix/spatial/backends/cell/periodic_grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "numeric/checked.hpp"

namespace trevanix::spatial::periodic_grid {

using core::err;

namespace {

// Thickness is a fraction of the box, and rounding 1 / thickness down keeps each slab at least
// that thick: 0.3 gives 3 slabs of one third. A thickness above 1 rounds down to 0 and is raised
// to one slab.
core::Result<GridDims, SpatialError> slab_counts(const std::array<double, 3>& thickness,
                                                 std::uint64_t maximum_cell_count) {
  GridDims dims{};
  for (int k = 0; k < 3; ++k) {
    if (thickness[k] <= 0.0) {
      dims[k] = 1;
      continue;
    }
    const double q = 1.0 / thickness[k];
    // Slabs thinner than the cap allows (a tiny edge) are capped before the
    // range check; the caller's loop then thickens them.
    if (q >= static_cast<double>(maximum_cell_count)) {
      dims[k] = maximum_cell_count;
      continue;
    }
    const auto f = std::isfinite(q) ? numeric::floor_to_u64(q) : std::nullopt;
    if (!f) {
      return err(SpatialError::NumericRange{});
    }
    dims[k] = std::max<std::uint64_t>(1, std::min(maximum_cell_count, *f));
  }
  return dims;
}

}  // namespace

core::Result<GridDims, SpatialError> periodic_dimensions(const PeriodicBox& box,
                                                         std::uint64_t maximum_cell_count,
                                                         float edge, float growth) {
  if (edge == 0.0F) {
    return GridDims{1, 1, 1};
  }
  // t_k = edge / (distance between the faces across axis k).
  std::array<double, 3> t{};
  for (int k = 0; k < 3; ++k) {
    t[k] = static_cast<double>(edge) * box.inverse_row_length(k);
  }
  // For edge 4 in a cube of side 20, t is 0.2 and the grid has 5 * 5 * 5 = 125 cells. Under a cap
  // of 100 with growth 1.5, t becomes 0.3 and the next round returns 27 cells.
  for (;;) {
    auto dims = slab_counts(t, maximum_cell_count);
    if (!dims) {
      return dims;
    }
    auto plane = numeric::mul((*dims)[0], (*dims)[1]);
    auto count = plane ? numeric::mul(*plane, (*dims)[2]) : std::nullopt;
    if (!count) {
      return err(SpatialError::NumericRange{});
    }
    if (*count <= maximum_cell_count) {
      return dims;
    }
    bool grew = false;
    for (double& tk : t) {
      const double grown = tk * static_cast<double>(growth);
      grew = grew || grown != tk;
      tk = grown;
    }
    // If no thickness changed, the next round would give the same counts and the loop would not
    // end.
    if (!grew) {
      return err(SpatialError::NumericRange{});
    }
  }
}

core::Result<CellCoord, SpatialError> cell(const PeriodicBox& box, const Point& point,
                                           const GridDims& dims) {
  constexpr std::uint64_t kTwo53 = std::uint64_t{1} << 53;
  const double x = point[0];
  const double y = point[1];
  const double z = point[2];
  CellCoord out{};
  for (int k = 0; k < 3; ++k) {
    const auto& row = box.inverse[k];
    const double f = wrap_fraction((row[0] * x + row[1] * y) + row[2] * z);
    // Above 2^53 the dimension is not exact in f64.
    if (dims[k] > kTwo53) {
      return err(SpatialError::NumericRange{});
    }
    // With 5 slabs a fraction of 0.62 gives 3.1, hence slab 3.
    const auto g = numeric::floor_to_u64(static_cast<double>(dims[k]) * f);
    if (!g) {
      return err(SpatialError::NumericRange{});
    }
    // Must precede the clamp below, where dims[k] - 1 would wrap around for a zero dimension.
    if (dims[k] == 0) {
      return err(SpatialError::InvalidCell{});
    }
    // A fraction of exactly 1.0 lands in the last cell.
    out[k] = std::min(dims[k] - 1, *g);
  }
  return out;
}

core::Result<std::uint64_t, SpatialError> periodic_neighbour(const GridDims& dims,
                                                             const CellCoord& cell,
                                                             const CellOffset& offset) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  CellCoord wrapped{};
  for (int k = 0; k < 3; ++k) {
    // A zero dimension has no cells to wrap into.
    if (dims[k] > kMax || cell[k] > kMax || dims[k] == 0) {
      return err(SpatialError::NumericRange{});
    }
    const auto d = static_cast<std::int64_t>(dims[k]);
    std::int64_t s = 0;
    if (__builtin_add_overflow(static_cast<std::int64_t>(cell[k]), offset[k], &s)) {
      return err(SpatialError::NumericRange{});
    }
    // The remainder takes the sign of s, so a negative one is shifted up by d. On 5 slabs, cell 0
    // with offset -1 gives -1 and then 4, while cell 3 with offset 9 gives 12 and then 2.
    std::int64_t r = s % d;
    if (r < 0) {
      r += d;
    }
    wrapped[k] = static_cast<std::uint64_t>(r);
  }
  return linear_cell(dims, wrapped);
}

}  // namespace trevanix::spatial::periodic_grid
