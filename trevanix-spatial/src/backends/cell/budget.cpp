// Building a cell list inside an execution context.
#include <algorithm>

#include "backends/cell/build_checks.hpp"
#include "budget/reservation.hpp"
#include "numeric/checked.hpp"
#include "trevanix/spatial/backends/cell/cell_list.hpp"
#include "trevanix/spatial/backends/cell/periodic_grid.hpp"

namespace trevanix::spatial {

namespace {

using core::err;

// 4 bytes per entry, 8 per start slot (n + 1) and per further slot.
core::Result<std::uint64_t, SpatialError> table_bytes(std::uint64_t entries,
                                                      std::uint64_t cells,
                                                      std::uint64_t extra_slots) {
  // Each step yields no value on overflow and hands that on, so the single test of total covers
  // the whole sum. Ten entries, 4 cells and no further slots give 40 + 8 x 5 = 80 bytes.
  auto entry_bytes = numeric::mul(entries, 4);
  auto slots = numeric::add(cells, 1);
  slots = slots ? numeric::add(*slots, extra_slots) : std::nullopt;
  auto slot_bytes = slots ? numeric::mul(*slots, 8) : std::nullopt;
  auto total = entry_bytes && slot_bytes ? numeric::add(*entry_bytes, *slot_bytes) : std::nullopt;
  if (!total) {
    return err(SpatialError::NumericRange{});
  }
  return *total;
}

// What the build will need: the entries, the starts and per-cell counts,
// and (bounded) the occupied list.
core::Result<std::uint64_t, SpatialError> estimate(Positions positions,
                                                   std::span<const std::uint32_t> targets,
                                                   const std::optional<PeriodicBox>& periodic,
                                                   float edge, float growth,
                                                   std::uint64_t maximum_cell_count) {
  if (periodic) {
    auto dims = periodic_grid::periodic_dimensions(*periodic, maximum_cell_count, edge, growth);
    if (!dims) {
      return err(std::move(dims).error());
    }
    auto n = cell_build::cell_count(*dims);
    if (!n) {
      return n;
    }
    // 4 T + 8 (2 n + 1) = 4 T + 8 (n + 1 + n).
    return table_bytes(targets.size(), *n, *n);
  }
  const cell_build::Bounds bounds = cell_build::finite_bounds(positions, targets);
  // Without a finite target the bounds are still infinite, so no geometry may be derived from
  // them; there is nothing to bin and nothing to reserve.
  if (bounds.finite_count == 0) {
    return std::uint64_t{0};
  }
  auto geometry = cell_build::bounded_geometry(bounds, maximum_cell_count, edge, growth);
  if (!geometry) {
    return err(std::move(geometry).error());
  }
  // No more cells can be occupied than there are cells or finite atoms. With n = 1000 and 50
  // finite atoms v is 50, and the estimate is 4 x 50 + 8 x 2051 = 16608 bytes.
  const std::uint64_t n = geometry->count;
  const std::uint64_t v = std::min(n, bounds.finite_count);
  // 4 F + 8 (2 n + 1 + v) = 4 F + 8 (n + 1 + (n + v)).
  auto extra = numeric::add(n, v);
  if (!extra) {
    return err(SpatialError::NumericRange{});
  }
  return table_bytes(bounds.finite_count, n, *extra);
}

// Counts what stays once the build is over. The per-cell counts that estimate included are gone,
// so the figure is smaller; a list of neither form holds no tables and costs 0.
core::Result<std::uint64_t, SpatialError> held_bytes(const CellStorage& storage) {
  if (const auto* cells = std::get_if<CellStorage::Periodic>(&storage.form)) {
    // starts has one slot more than there are cells, hence the size less one.
    return table_bytes(cells->entries.size(), cells->starts.size() - 1, 0);
  }
  if (const auto* cells = std::get_if<CellStorage::Bounded>(&storage.form)) {
    // The occupied list as allocated: room for min(n, F), F being the
    // number of binned atoms.
    const std::uint64_t n = cells->starts.size() - 1;
    // For 1000 cells and 50 binned atoms this is 200 + 8 x 1051 = 8608 - 200 + 0 bytes less the
    // counts: 8608 in all against 16608 estimated.
    return table_bytes(cells->entries.size(), n, std::min<std::uint64_t>(n, cells->entries.size()));
  }
  return std::uint64_t{0};
}

}  // namespace

// Reserves the peak need first, builds, then lowers the reservation to what the finished list
// keeps. Cancellation is looked at once, on entry.
core::Result<CellList, SpatialError> CellList::build_in(Positions positions,
                                                        std::span<const std::uint32_t> targets,
                                                        std::optional<PeriodicBox> periodic,
                                                        float edge, float growth,
                                                        std::uint64_t maximum_cell_count,
                                                        core::ExecutionContext& context) {
  if (context.cancelled()) {
    return err(SpatialError::Cancelled{});
  }
  // Must run before the estimate, which reads positions by target index without testing the range.
  if (auto checked = cell_build::check_arguments(positions, targets, edge, growth,
                                                 maximum_cell_count);
      !checked) {
    return err(std::move(checked).error());
  }
  auto bytes = estimate(positions, targets, periodic, edge, growth, maximum_cell_count);
  if (!bytes) {
    return err(std::move(bytes).error());
  }
  auto reservation = budget::reserve(context, *bytes);
  if (!reservation) {
    return err(std::move(reservation).error());
  }
  // A failed build drops the reservation on the way out.
  auto list = build_with_options(positions, targets, periodic, edge, growth, maximum_cell_count);
  if (!list) {
    return list;
  }
  auto kept = held_bytes(list->storage_);
  if (!kept) {
    return err(std::move(kept).error());
  }
  // The list takes over the reduced reservation, so the memory stays accounted for as long as the
  // list holds it.
  list->reservation_.emplace(budget::lower(std::move(reservation).value(), *kept));
  return list;
}

}  // namespace trevanix::spatial
