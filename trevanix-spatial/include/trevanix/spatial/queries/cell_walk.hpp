// Walking a built cell list: the neighbour offsets, the checked reading of
// its tables, and the walk of query atoms against the listed targets that
// the candidate visit and the cached searches share.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "trevanix/core/result.hpp"
#include "trevanix/spatial/backends/cell/cell_list.hpp"
#include "trevanix/spatial/backends/cell/grid_geometry.hpp"
#include "trevanix/spatial/backends/cell/periodic_grid.hpp"
#include "trevanix/spatial/backends/kd/candidate_stream.hpp"
#include "trevanix/spatial/error/spatial_error.hpp"
#include "trevanix/spatial/queries/lane_distances.hpp"

namespace trevanix::spatial::cell_walk {

// (-1, 0, +1) per axis, x slowest and z fastest; (0, 0, 0) is the 14th.
inline constexpr std::array<periodic_grid::CellOffset, 27> kOffsets = [] {
  std::array<periodic_grid::CellOffset, 27> out{};
  std::size_t i = 0;
  for (std::int64_t x = -1; x <= 1; ++x) {
    for (std::int64_t y = -1; y <= 1; ++y) {
      for (std::int64_t z = -1; z <= 1; ++z) {
        out[i++] = {x, y, z};
      }
    }
  }
  return out;
}();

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

// The bounded neighbour at `offset`, or nothing outside the grid: the
// bounded grid does not wrap.
inline std::optional<CellCoord> bounded_neighbour(const GridDims& dims, const CellCoord& cell,
                                                  const periodic_grid::CellOffset& offset) {
  CellCoord out{};
  for (int k = 0; k < 3; ++k) {
    if (offset[k] < 0 && cell[k] == 0) {
      return std::nullopt;
    }
    const std::uint64_t v = offset[k] < 0 ? cell[k] - 1 : cell[k] + static_cast<std::uint64_t>(offset[k]);
    if (v >= dims[k]) {
      return std::nullopt;
    }
    out[k] = v;
  }
  return out;
}

// Cells a periodic query reaches, each once: with a dimension below 3
// several offsets land on one cell.
class VisitedCells {
 public:
  bool first_visit(std::uint64_t n) {
    if (std::find(cells_.begin(), cells_.begin() + count_, n) != cells_.begin() + count_) {
      return false;
    }
    cells_[count_++] = n;
    return true;
  }

 private:
  std::array<std::uint64_t, 27> cells_{};
  std::size_t count_ = 0;
};

// Every query atom against the listed targets of its own and the 26
// neighbouring cells. `emit(first, second, s)` gets each accepted pair with
// first < second; with `drop` set, a pair that the other side of the search
// reports is left out (the symmetric drop rule), without it the caller must
// tolerate a pair twice. Queries must be below the list's positions.
template <class Emit>
core::Result<void, SpatialError> walk_queries(const CellList& list,
                                              std::span<const std::uint32_t> queries, float r2,
                                              const CandidateLists* drop, Emit&& emit) {
  const Positions positions = list.positions();
  const auto n_atoms = positions.size();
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
      for (const auto& offset : kOffsets) {
        const auto neighbour = bounded_neighbour(bounded->dims, *cell, offset);
        if (!neighbour) {
          continue;
        }
        auto n = linear_cell(bounded->dims, *neighbour);
        if (!n) {
          return core::err(std::move(n).error());
        }
        auto atoms = cell_atoms(bounded->starts, bounded->entries, *n);
        if (!atoms) {
          return core::err(std::move(atoms).error());
        }
        for_each_near(
            *atoms, positions, p, r2,
            [&](std::uint32_t t) { return t != q && t < n_atoms && is_finite(positions[t]); },
            [&](std::uint32_t t, float s) { report(q, t, s); });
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
      VisitedCells visited;
      for (const auto& offset : kOffsets) {
        auto n = periodic_grid::periodic_neighbour(periodic->dims, *cell, offset);
        if (!n) {
          return core::err(std::move(n).error());
        }
        if (!visited.first_visit(*n)) {
          continue;
        }
        auto atoms = cell_atoms(periodic->starts, periodic->entries, *n);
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

}  // namespace trevanix::spatial::cell_walk
