/*
 * Builds a cell list by counting sort: each finite target is mapped to a linear cell, counted, and
 * then written into one flat entry array in which starts[c] to starts[c + 1] bounds cell c. The
 * periodic branch sizes its grid from the box, the bounded branch from the bounding box of the
 * finite targets, and both hand bin_targets a closure that maps a point to its cell. The argument
 * checks must come first, because the later steps index positions by target without a check of
 * their own.
 */
#include "trevanix/spatial/backends/cell/cell_list.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "backends/cell/build_checks.hpp"
#include "numeric/checked.hpp"
#include "trevanix/spatial/backends/cell/periodic_grid.hpp"

namespace trevanix::spatial {

namespace {

using core::err;

// Count pass, offsets and fill pass shared by both forms: `cell_of` gives the
// linear cell of a target with a finite position.
template <class CellOf>
core::Result<void, SpatialError> bin_targets(Positions positions,
                                             std::span<const std::uint32_t> targets,
                                             std::uint64_t cell_count, CellOf&& cell_of,
                                             std::vector<std::uint64_t>& counts,
                                             std::vector<std::uint64_t>& starts,
                                             std::vector<std::uint32_t>& entries) {
  counts.assign(cell_count, 0);
  for (const std::uint32_t t : targets) {
    if (!is_finite(positions[t])) {
      continue;
    }
    auto c = cell_of(positions[t]);
    if (!c) {
      return err(std::move(c).error());
    }
    // The fill pass uses the same closure without repeating this test, so it has to hold here for
    // each finite target.
    if (*c >= cell_count) {
      return err(SpatialError::NumericRange{});
    }
    ++counts[*c];
  }
  // Prefix sums with one extra slot, so that the last cell's range can be read like the others.
  // Counts of 2, 0 and 3 give starts of 0, 2, 2, 5, and the final value is the number of entries.
  starts.assign(cell_count + 1, 0);
  for (std::uint64_t c = 0; c < cell_count; ++c) {
    const auto next = numeric::add(starts[c], counts[c]);
    if (!next) {
      return err(SpatialError::NumericRange{});
    }
    starts[c + 1] = *next;
  }
  entries.assign(starts[cell_count], 0);
  // The counts become the cursors of the fill pass.
  std::copy(starts.begin(), starts.end() - 1, counts.begin());
  for (const std::uint32_t t : targets) {
    if (!is_finite(positions[t])) {
      continue;
    }
    auto c = cell_of(positions[t]);
    if (!c) {
      return err(std::move(c).error());
    }
    // With starts 0, 2, 2, 5 the first target of cell 2 goes to slot 2 and the next to slot 3.
    // Targets keep their input order within a cell, and a repeated target is stored once per
    // repeat.
    entries[counts[*c]++] = t;
  }
  return {};
}

}  // namespace

CellList::CellList(CellList&&) noexcept = default;
CellList& CellList::operator=(CellList&&) noexcept = default;
CellList::~CellList() = default;

core::Result<CellList, SpatialError> CellList::build_with_options(
    Positions positions, std::span<const std::uint32_t> targets,
    std::optional<PeriodicBox> periodic, float edge, float growth,
    std::uint64_t maximum_cell_count) {
  if (auto checked = cell_build::check_arguments(positions, targets, edge, growth,
                                                 maximum_cell_count);
      !checked) {
    return err(std::move(checked).error());
  }

  CellList list;
  list.periodic_ = periodic;
  list.positions_ = positions;
  list.requested_edge_ = edge;
  std::vector<std::uint64_t> counts;

  if (periodic) {
    const PeriodicBox& box = *periodic;
    auto dims = periodic_grid::periodic_dimensions(box, maximum_cell_count, edge, growth);
    if (!dims) {
      return err(std::move(dims).error());
    }
    auto n = cell_build::cell_count(*dims);
    if (!n) {
      return err(std::move(n).error());
    }
    CellStorage::Periodic cells;
    cells.dims = *dims;
    auto cell_of = [&](const Point& p) -> core::Result<std::uint64_t, SpatialError> {
      auto c = periodic_grid::cell(box, p, cells.dims);
      if (!c) {
        return err(std::move(c).error());
      }
      return linear_cell(cells.dims, *c);
    };
    if (auto binned = bin_targets(positions, targets, *n, cell_of, counts, cells.starts,
                                  cells.entries);
        !binned) {
      return err(std::move(binned).error());
    }
    // Moved only after binning, because cell_of reads cells.dims by reference.
    list.storage_.form = std::move(cells);
    return list;
  }

  const cell_build::Bounds bounds = cell_build::finite_bounds(positions, targets);
  // Without a finite target there is no box to size a grid from; the build still succeeds, with
  // the Empty form.
  if (bounds.finite_count == 0) {
    list.storage_.form = CellStorage::Empty{};
    return list;
  }
  auto geometry = cell_build::bounded_geometry(bounds, maximum_cell_count, edge, growth);
  if (!geometry) {
    return err(std::move(geometry).error());
  }
  CellStorage::Bounded cells;
  cells.dims = geometry->dims;
  // With the lowest corner as origin, the smallest coordinate on an axis has offset 0 and falls in
  // cell 0.
  cells.origin = bounds.min;
  // The edge may have grown to respect the cell cap, so binning has to use this one; the caller's
  // value stays in requested_edge_.
  cells.edge = geometry->edge;
  auto cell_of = [&](const Point& p) -> core::Result<std::uint64_t, SpatialError> {
    auto c = geometry::raw_cell(cells.dims, cells.origin, p, cells.edge);
    if (!c) {
      return err(std::move(c).error());
    }
    return linear_cell(cells.dims, *c);
  };
  if (auto binned = bin_targets(positions, targets, geometry->count, cell_of, counts,
                                cells.starts, cells.entries);
      !binned) {
    return err(std::move(binned).error());
  }
  // Room for min(n, F) occupied cells, as the memory estimate assumes.
  cells.occupied.reserve(std::min<std::uint64_t>(geometry->count, bounds.finite_count));
  // The ascending scan leaves occupied sorted by linear cell. Starts of 0, 2, 2, 5 give occupied
  // cells 0 and 2 and a max_occupancy of 3.
  for (std::uint64_t c = 0; c < geometry->count; ++c) {
    const std::uint64_t in_cell = cells.starts[c + 1] - cells.starts[c];
    if (in_cell != 0) {
      cells.occupied.push_back(c);
      cells.max_occupancy = std::max(cells.max_occupancy, in_cell);
    }
  }
  list.storage_.form = std::move(cells);
  return list;
}

}  // namespace trevanix::spatial
