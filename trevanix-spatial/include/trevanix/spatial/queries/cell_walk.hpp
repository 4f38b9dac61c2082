// Walking a built cell list: every query atom against the listed targets of
// the cells it reaches, which the candidate visit and the cached searches
// share, and the checks before any walk.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "trevanix/core/result.hpp"
#include "trevanix/core/selection/atom_selection.hpp"
#include "trevanix/spatial/backends/cell/cell_list.hpp"
#include "trevanix/spatial/backends/cell/grid_geometry.hpp"
#include "trevanix/spatial/backends/cell/periodic_grid.hpp"
#include "trevanix/spatial/backends/kd/candidate_stream.hpp"
#include "trevanix/spatial/error/spatial_error.hpp"
#include "trevanix/spatial/model/candidate_reach.hpp"
#include "trevanix/spatial/model/members.hpp"
#include "trevanix/spatial/queries/cell_reach.hpp"
#include "trevanix/spatial/queries/lane_distances.hpp"

namespace trevanix::spatial::cell_walk {

// Every query atom against the listed targets of the cells within its
// candidate reach (its own cell and its neighbours, and one cell further
// where rounding puts a partner there). `emit(first, second, s)` gets each
// accepted pair with first < second; with `drop` set, a pair that the other
// side of the search reports is left out (the symmetric drop rule), without
// it the caller must tolerate a pair twice. Queries must be below the
// list's positions.
template <class Emit>
core::Result<void, SpatialError> walk_queries(const CellList& list,
                                              std::span<const std::uint32_t> queries, float r2,
                                              const CandidateLists* drop, Emit&& emit) {
  const Positions positions = list.positions();
  const auto n_atoms = positions.size();
  const double reach = candidate_reach(r2);
  const auto report = [&](std::uint32_t q, std::uint32_t t, float s) {
    if (drop != nullptr && drop->reported_from_other_side(q, t)) {
      return;
    }
    emit(std::min(q, t), std::max(q, t), s);
  };

  if (const auto* bounded = std::get_if<CellStorage::Bounded>(&list.storage().form)) {
    for (const std::uint32_t q : queries) {
      const Point& p = positions[q];
      if (!is_finite(p)) {
        continue;
      }
      auto cell = geometry::raw_cell(bounded->dims, bounded->origin, p, bounded->edge);
      if (!cell) {
        return core::err(std::move(cell).error());
      }
      const ReachedCells runs =
          bounded_runs(bounded->dims, bounded->origin, bounded->edge, p, reach);
      auto walked = for_each_reached_cell(
          bounded->dims, runs, [&](std::uint64_t n) -> core::Result<void, SpatialError> {
            auto atoms = cell_atoms(bounded->starts, bounded->entries, n);
            if (!atoms) {
              return core::err(std::move(atoms).error());
            }
            for_each_near(
                *atoms, positions, p, r2,
                [&](std::uint32_t t) { return t != q && t < n_atoms && is_finite(positions[t]); },
                [&](std::uint32_t t, float s) { report(q, t, s); });
            return {};
          });
      if (!walked) {
        return walked;
      }
    }
    return {};
  }

  if (const auto* periodic = std::get_if<CellStorage::Periodic>(&list.storage().form)) {
    const PeriodicBox& box = *list.periodic_box();
    for (const std::uint32_t q : queries) {
      const Point& p = positions[q];
      if (!is_finite(p)) {
        continue;
      }
      auto cell = periodic_grid::cell(box, p, periodic->dims);
      if (!cell) {
        return core::err(std::move(cell).error());
      }
      const ReachedCells runs = periodic_runs(box, periodic->dims, p, reach);
      auto walked = for_each_reached_cell(
          periodic->dims, runs, [&](std::uint64_t n) -> core::Result<void, SpatialError> {
            auto atoms = cell_atoms(periodic->starts, periodic->entries, n);
            if (!atoms) {
              return core::err(std::move(atoms).error());
            }
            for (const std::uint32_t t : *atoms) {
              if (t == q || t >= n_atoms) {
                continue;
              }
              const float s = box.minimum_image_distance_squared(p, positions[t]);
              if (s <= r2) {
                report(q, t, s);
              }
            }
            return {};
          });
      if (!walked) {
        return walked;
      }
    }
  }
  return {};
}

// The checks before either walk: a periodic storage needs its box; the
// queries must have positions. Returns false when nothing can be found.
inline core::Result<bool, SpatialError> ready_to_walk(const CellList& list,
                                                      std::span<const std::uint32_t> queries) {
  for (const std::uint32_t q : queries) {
    if (q >= list.positions().size()) {
      return core::err(SpatialError::AtomOutOfRange{q});
    }
  }
  const auto& form = list.storage().form;
  if (std::holds_alternative<CellStorage::Periodic>(form) && !list.periodic_box()) {
    return core::err(SpatialError::InvalidCell{});
  }
  if (std::holds_alternative<CellStorage::Empty>(form)) {
    return false;
  }
  return !queries.empty();
}

// ready_to_walk for the members of a selection: the first member past the
// positions is found without visiting the members below it.
inline core::Result<bool, SpatialError> ready_to_walk(const CellList& list,
                                                      const core::AtomSelection& queries) {
  if (const auto outside = first_member_from(queries, list.positions().size())) {
    return core::err(SpatialError::AtomOutOfRange{*outside});
  }
  const auto& form = list.storage().form;
  if (std::holds_alternative<CellStorage::Periodic>(form) && !list.periodic_box()) {
    return core::err(SpatialError::InvalidCell{});
  }
  if (std::holds_alternative<CellStorage::Empty>(form)) {
    return false;
  }
  return !queries.is_empty();
}

}  // namespace trevanix::spatial::cell_walk
