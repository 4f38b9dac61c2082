// The candidate visit: one fixed-cutoff neighbour search from start to end
// for a list of query atoms and a list of target atoms. It checks the cutoff
// and the policy, picks the backend of this call, builds that backend's
// index for this call alone, walks the candidates (periodic images
// included) and hands each accepted pair to a pair handler exactly once, as
// (smaller index, larger index). The handler accumulates; the caller builds
// the result.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "trevanix/core/execution/execution_context.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/core/selection/atom_selection.hpp"
#include "trevanix/spatial/backends/cell/cell_list.hpp"
#include "trevanix/spatial/backends/kd/candidate_stream.hpp"
#include "trevanix/spatial/backends/kd/kd_tree.hpp"
#include "trevanix/spatial/error/spatial_error.hpp"
#include "trevanix/spatial/model/candidate_reach.hpp"
#include "trevanix/spatial/model/neighbor_pair.hpp"
#include "trevanix/spatial/model/positions.hpp"
#include "trevanix/spatial/periodic/periodic_box.hpp"
#include "trevanix/spatial/planning/spatial_policy.hpp"
#include "trevanix/spatial/queries/cell_walk.hpp"
#include "trevanix/spatial/queries/lane_distances.hpp"

namespace trevanix::spatial::queries::visit {

// The selections and the context are held by reference, so they must outlive the request. The
// walks below read neither selection: they work from the two index lists passed beside the
// request, and the selections are there for whoever builds the handler.
struct VisitRequest {
  Positions positions;
  std::optional<PeriodicBox> periodic_box;  // present: minimum-image distances
  const core::AtomSelection& domain;        // carried for the caller
  const core::AtomSelection& target;        // carried for the caller
  core::ExecutionContext& context;
  SpatialPolicy policy;
  float cutoff = 0.0F;
};

namespace detail {

// The within handler takes (first, second), the iso-layer handler the pair
// with its squared distance.
template <class Handler>
void deliver(Handler& handler, std::uint32_t first, std::uint32_t second, float s) {
  // Chosen at compile time, with the index form first. A handler that accepts both forms, as
  // WithinPairHandler does, therefore gets the two indices and the squared distance is dropped.
  if constexpr (std::is_invocable_v<Handler&, std::uint32_t, std::uint32_t>) {
    handler(first, second);
  } else {
    handler(NeighborPair{first, second, s});
  }
}

// Compares contents, not addresses, so two separate lists with the same atoms in the same order
// count as a self-join, and so do two empty lists. The self-join walks depend on this: they look
// at each pair from one side only.
inline bool is_self_join(std::span<const std::uint32_t> queries,
                         std::span<const std::uint32_t> targets) {
  return std::ranges::equal(queries, targets);
}

// NaN and both infinities fail isfinite. Zero is allowed and, as the later test is s <= r2, still
// accepts atoms at exactly the same position.
inline core::Result<void, SpatialError> check_cutoff(float cutoff) {
  if (!std::isfinite(cutoff) || cutoff < 0.0F) {
    return core::err(SpatialError::InvalidCutoff{});
  }
  return {};
}

// The skin of the skinned backend: max(cutoff x ratio, minimum) with a
// maximum that ignores a NaN operand.
inline core::Result<void, SpatialError> check_skin(float cutoff, const SpatialPolicy& policy) {
  // With a cutoff of 10, a ratio of 0.1 and a minimum of 0.5 the skin is max(1.0, 0.5) = 1.0. The
  // value is only tested here and not passed on; the point is to refuse settings whose skin is not
  // a finite number.
  const float scaled = cutoff * policy.neighbor_skin.cutoff_ratio;
  const float minimum = policy.neighbor_skin.minimum;
  const float skin = std::fmax(scaled, minimum);
  // Reached with NaN only when both operands are NaN, since fmax returns the other one otherwise.
  // An overflowing product arrives here as infinity.
  if (!std::isfinite(skin)) {
    return core::err(SpatialError::InvalidOption{SpatialOption::NeighborSkinCutoffRatio});
  }
  return {};
}

// Tests candidates directly, without an index, and has no way to fail: atoms out of range or
// without a finite position are skipped. The self-join looks only forward in the list, while two
// different lists need the full product and a filter for pairs that can be met from both sides.
template <class Handler>
void brute_force(const VisitRequest& request, std::span<const std::uint32_t> queries,
                 std::span<const std::uint32_t> targets, bool self_join, Handler& handler) {
  const Positions positions = request.positions;
  const auto n = positions.size();
  const float r2 = request.cutoff * request.cutoff;
  const auto& box = request.periodic_box;
  // The range test must come first, as it keeps the position read inside the array.
  const auto usable = [&](std::uint32_t c) { return c < n && is_finite(positions[c]); };

  if (self_join) {
    for (std::size_t i = 0; i < queries.size(); ++i) {
      const std::uint32_t a = queries[i];
      if (!usable(a)) {
        continue;
      }
      const Point& p = positions[a];
      // Only entries after this one are looked at. With {2, 5, 9}, atom 2 tests 5 and 9, atom 5
      // tests 9, and atom 9 tests nothing. This relies on an ascending list: a smaller index
      // standing later would be refused by b > a and its pair never found.
      const auto later = queries.subspan(i + 1);
      // Periodic distances are taken one by one through the box, because for_each_near is given no
      // box and serves the open case only.
      if (box) {
        for (const std::uint32_t b : later) {
          if (b > a && usable(b)) {
            const float s = box->minimum_image_distance_squared(p, positions[b]);
            if (s <= r2) {
              deliver(handler, a, b, s);
            }
          }
        }
        continue;
      }
      for_each_near(
          later, positions, p, r2, [&](std::uint32_t b) { return b > a && usable(b); },
          [&](std::uint32_t b, float s) { deliver(handler, a, b, s); });
    }
    return;
  }

  // A pair whose two atoms are in both lists is met twice. With queries {1, 2} and targets {1, 2,
  // 3}, the pair (1, 2) comes up from atom 1 and again from atom 2; asking lists about each
  // accepted candidate leaves one of the two.
  const CandidateLists lists{queries, targets};
  for (const std::uint32_t q : queries) {
    if (!usable(q)) {
      continue;
    }
    const Point& p = positions[q];
    const auto accept = [&](std::uint32_t c, float s) {
      if (!lists.reported_from_other_side(q, c)) {
        // The query can be the larger index here, so the pair is put in order first: query 7 with
        // target 3 is delivered as (3, 7).
        deliver(handler, std::min(q, c), std::max(q, c), s);
      }
    };
    if (box) {
      for (const std::uint32_t c : targets) {
        if (c != q && usable(c)) {
          const float s = box->minimum_image_distance_squared(p, positions[c]);
          if (s <= r2) {
            accept(c, s);
          }
        }
      }
      continue;
    }
    for_each_near(
        targets, positions, p, r2, [&](std::uint32_t c) { return c != q && usable(c); }, accept);
  }
}

// A bounded self-join: each pair once, from its atom in the lower cell (or,
// inside one cell, from the earlier entry). An atom's reached cells hold
// every partner that can pass the test, and reach is symmetric, so the
// partner's cell is reached from the lower side.
template <class Handler>
core::Result<void, SpatialError> bounded_self_join(const CellStorage::Bounded& grid,
                                                   Positions positions, float r2,
                                                   Handler& handler) {
  const auto n_atoms = positions.size();
  const GridDims& d = grid.dims;
  std::uint64_t plane = 0;
  std::uint64_t total = 0;
  // Cell numbers must lie below the product of the three dimensions. For 4 x 5 x 6 cells plane is
  // 30 and total is 120, so 119 is the last valid number. A zero in d[1] or d[2] is refused here;
  // a zero in d[0] makes total 0, and the test of c below then refuses the first cell.
  if (__builtin_mul_overflow(d[1], d[2], &plane) || plane == 0 ||
      __builtin_mul_overflow(d[0], plane, &total)) {
    return core::err(SpatialError::NumericRange{});
  }
  const double reach = candidate_reach(r2);
  for (const std::uint64_t c : grid.occupied) {
    auto own = cell_walk::cell_atoms(grid.starts, grid.entries, c);
    if (!own) {
      return core::err(std::move(own).error());
    }
    if (c >= total) {
      return core::err(SpatialError::NumericRange{});
    }
    for (std::size_t i = 0; i < own->size(); ++i) {
      const std::uint32_t a = (*own)[i];
      if (a >= n_atoms) {
        continue;
      }
      const Point& p = positions[a];
      const cell_walk::ReachedCells runs =
          cell_walk::bounded_runs(d, grid.origin, grid.edge, p, reach);
      auto walked = cell_walk::for_each_reached_cell(
          d, runs, [&](std::uint64_t n) -> core::Result<void, SpatialError> {
            // For atoms in cells 3 and 7 the pair is taken while c is 3 and n is 7. When c is 7
            // the walk reaches cell 3 again and turns back here; without this the handler would
            // get the pair twice.
            if (n < c) {
              return {};
            }
            auto other = cell_walk::cell_atoms(grid.starts, grid.entries, n);
            if (!other) {
              return core::err(std::move(other).error());
            }
            // Inside the atom's own cell the earlier entries have already been paired with it. For
            // entries 4, 6, 8 and i = 1, only 8 is left to test. Any higher cell is read from its
            // start.
            const std::size_t from = n == c ? i + 1 : 0;
            for (std::size_t j = from; j < other->size(); ++j) {
              const std::uint32_t b = (*other)[j];
              if (b < n_atoms && b != a) {
                const float s = distance_squared(p, positions[b]);
                if (s <= r2) {
                  // Cell order says nothing about index order, so the atom in the lower cell may
                  // have the larger index.
                  deliver(handler, std::min(a, b), std::max(a, b), s);
                }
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

// A periodic self-join: per query, each reached cell once, partners above it.
template <class Handler>
core::Result<void, SpatialError> periodic_self_join(const CellStorage::Periodic& grid,
                                                    const PeriodicBox& box,
                                                    std::span<const std::uint32_t> queries,
                                                    Positions positions, float r2,
                                                    Handler& handler) {
  const auto n_atoms = positions.size();
  const double reach = candidate_reach(r2);
  for (const std::uint32_t q : queries) {
    const Point& p = positions[q];
    // Must come before the cell lookup, which needs a real position. Such an atom is left out and
    // the walk goes on, whereas a failing lookup ends the visit.
    if (!is_finite(p)) {
      continue;
    }
    auto cell = periodic_grid::cell(box, p, grid.dims);
    if (!cell) {
      return core::err(std::move(cell).error());
    }
    const cell_walk::ReachedCells runs = cell_walk::periodic_runs(box, grid.dims, p, reach);
    auto walked = cell_walk::for_each_reached_cell(
        grid.dims, runs, [&](std::uint64_t n) -> core::Result<void, SpatialError> {
          auto atoms = cell_walk::cell_atoms(grid.starts, grid.entries, n);
          if (!atoms) {
            return core::err(std::move(atoms).error());
          }
          for (const std::uint32_t t : *atoms) {
            // One comparison drops the atom itself and the second sighting of a pair: (3, 7) is
            // taken from query 3 and refused from query 7. It is complete only because queries and
            // targets are the same list, so the smaller atom of a pair is also a query. It also
            // means the pair is already in order when delivered.
            if (q < t && t < n_atoms) {
              const float s = box.minimum_image_distance_squared(p, positions[t]);
              if (s <= r2) {
                deliver(handler, q, t, s);
              }
            }
          }
          return {};
        });
    if (!walked) {
      return walked;
    }
  }
  return {};
}

// Builds the cell list for this call, then picks one of three walks: bounded self-join, periodic
// self-join, or the general walk for two different lists. The skinned backend comes through here
// as well, and the edge asked for is the plain cutoff, with no skin added.
template <class Handler>
core::Result<void, SpatialError> cell_list_walk(const VisitRequest& request,
                                                std::span<const std::uint32_t> queries,
                                                std::span<const std::uint32_t> targets,
                                                bool self_join, Handler& handler) {
  // The list is dropped on every way out, giving its reservation back.
  auto built = CellList::build_in(request.positions, targets, request.periodic_box,
                                  request.cutoff, request.policy.cell_grid.edge_growth_factor,
                                  request.policy.cell_grid.maximum_cell_count, request.context);
  if (!built) {
    return core::err(std::move(built).error());
  }
  const CellList& list = *built;
  // Written as a negated comparison so that a NaN edge is refused along with one shorter than the
  // cutoff.
  if (!(list.requested_edge() >= request.cutoff)) {
    return core::err(SpatialError::InvalidCutoff{});
  }
  auto ready = cell_walk::ready_to_walk(list, queries);
  if (!ready) {
    return core::err(std::move(ready).error());
  }
  // Nothing to walk is a success without pairs, not an error.
  if (!*ready) {
    return {};
  }
  const float r2 = request.cutoff * request.cutoff;
  const auto& form = list.storage().form;
  if (self_join) {
    // The bounded walk is not given the queries: in a self-join they are the targets the grid was
    // built from, so the grid's own entries serve as both sides.
    if (const auto* bounded = std::get_if<CellStorage::Bounded>(&form)) {
      return bounded_self_join(*bounded, list.positions(), r2, handler);
    }
    // Relies on the ready test above having ended the call for a list of any form but these two,
    // as std::get throws on a mismatch.
    return periodic_self_join(std::get<CellStorage::Periodic>(form), *list.periodic_box(),
                              queries, list.positions(), r2, handler);
  }
  const CandidateLists lists{queries, targets};
  return cell_walk::walk_queries(list, queries, r2, &lists,
                                 [&](std::uint32_t a, std::uint32_t b, float s) {
                                   deliver(handler, a, b, s);
                                 });
}

// Has no self-join path of its own; the two lists passed to for_each_candidate are what keeps a
// pair from being reported twice. The tree is built over the targets and searched from the
// queries.
template <class Handler>
core::Result<void, SpatialError> kd_tree_walk(const VisitRequest& request,
                                              std::span<const std::uint32_t> queries,
                                              std::span<const std::uint32_t> targets,
                                              Handler& handler) {
  auto built = KdTree::build_in(request.positions, targets, request.periodic_box,
                                request.policy.kd_periodic.maximum_image_count, request.context);
  if (!built) {
    return core::err(std::move(built).error());
  }
  const KdTree& tree = *built;
  // All queries are checked before the walk starts, so a bad index fails the visit before any pair
  // has been handed over. Brute force differs: it skips such an index.
  for (const std::uint32_t q : queries) {
    if (q >= tree.positions().size()) {
      return core::err(SpatialError::AtomOutOfRange{q});
    }
  }
  // Placed after the query check, so that an index out of range is reported even when the tree is
  // empty.
  if (!tree.root()) {
    return {};
  }
  const bool periodic = tree.periodic_box().has_value();
  std::uint64_t stamp_bytes = 0;
  // One 8-byte stamp per node, for periodic trees only: 1000 nodes need 8000 bytes. An open tree
  // leaves the size at 0 and gets an empty stamp vector.
  if (periodic && __builtin_mul_overflow(std::uint64_t{8}, std::uint64_t{tree.nodes().size()},
                                         &stamp_bytes)) {
    return core::err(SpatialError::NumericRange{});
  }
  // Taken before the stamps are allocated and kept in scope until the walk returns, so the memory
  // is accounted for as long as it is in use.
  auto reservation = request.context.try_reserve(static_cast<std::size_t>(stamp_bytes));
  if (!reservation) {
    return core::err(SpatialError::Memory{MemoryError::from(reservation.error())});
  }
  std::vector<std::uint64_t> stamps(periodic ? tree.nodes().size() : 0, 0);
  const CandidateLists lists{queries, targets};
  const core::ExecutionContext& context = request.context;
  // This walk is handed a cancellation test to call while it runs; brute_force above never looks
  // at the context.
  return for_each_candidate(
      tree, lists, request.cutoff, stamps, [&] { return context.cancelled(); },
      [&](const NeighborPair& pair) {
        deliver(handler, pair.first, pair.second, pair.distance_squared);
      });
}

}  // namespace detail

// Runs one visit. Failures inside the handler stay in the handler's error
// slot and do not stop the visit; the result is the error that ended the
// visit, if any. Pairs already handed over stay with the handler.
template <class Handler>
core::Result<void, SpatialError> visit_indices(const VisitRequest& request,
                                               std::span<const std::uint32_t> queries,
                                               std::span<const std::uint32_t> targets,
                                               Handler& handler) {
  // Cutoff and policy are settled before anything is built, so a refused request leaves the
  // handler untouched.
  if (auto cutoff = detail::check_cutoff(request.cutoff); !cutoff) {
    return cutoff;
  }
  if (auto policy = check_policy(request.policy); !policy) {
    return policy;
  }
  SpatialBackend backend = request.policy.backend;
  if (backend == SpatialBackend::SkinnedCellList) {
    if (auto skin = detail::check_skin(request.cutoff, request.policy); !skin) {
      return skin;
    }
  } else if (backend == SpatialBackend::Automatic) {
    // Only the lengths of the two lists and the policy go into the choice, not the positions or
    // the box.
    auto resolved = resolve_backend(request.policy, queries.size(), targets.size());
    if (!resolved) {
      return core::err(std::move(resolved).error());
    }
    backend = *resolved;
  }
  const bool self_join = detail::is_self_join(queries, targets);
  switch (backend) {
    case SpatialBackend::BruteForce:
      detail::brute_force(request, queries, targets, self_join, handler);
      return {};
    case SpatialBackend::CellList:
    case SpatialBackend::SkinnedCellList:
      return detail::cell_list_walk(request, queries, targets, self_join, handler);
    case SpatialBackend::KdTree:
      return detail::kd_tree_walk(request, queries, targets, handler);
    // Automatic was replaced by a concrete backend above. Getting here means that did not happen,
    // which is reported as an internal error.
    case SpatialBackend::Automatic:
      break;
  }
  return core::err(SpatialError::Internal{});
}

}  // namespace trevanix::spatial::queries::visit
