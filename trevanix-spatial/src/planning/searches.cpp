// The within and iso-layer searches: policy check, backend choice, the
// per-call visit or a walk of a cached index, and the assembly of the
// selected domain atoms.
#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "trevanix/spatial/model/members.hpp"
#include "trevanix/spatial/planning/structure_spatial.hpp"
#include "trevanix/spatial/queries/first_hit_walk.hpp"
#include "trevanix/spatial/queries/pair_handlers.hpp"
#include "trevanix/spatial/queries/visit.hpp"
#include "trevanix/spatial/workspace/index_workspace.hpp"

namespace trevanix::spatial {

using core::AtomSelection;
using core::err;

namespace {

bool valid_search_cutoff(float cutoff) { return std::isfinite(cutoff) && !(cutoff < 0.0F); }

// The hit callback of a search that needs every pair.
struct NoHit {
  void operator()(std::uint32_t) const {}
};

// A cached cell list, walked by every query atom; no symmetric drop, so a
// pair can arrive twice, which the idempotent handlers absorb.
template <class Emit>
core::Result<void, SpatialError> walk_cached_cells(const CellList& list,
                                                   std::span<const std::uint32_t> queries,
                                                   float cutoff, Emit&& emit) {
  if (!valid_search_cutoff(cutoff) || !(cutoff <= list.requested_edge())) {
    return err(SpatialError::InvalidCutoff{});
  }
  auto ready = cell_walk::ready_to_walk(list, queries);
  if (!ready) {
    return err(std::move(ready).error());
  }
  if (!*ready) {
    return {};
  }
  return cell_walk::walk_queries(list, queries, cutoff * cutoff, nullptr, emit);
}

// A cached cell list, walked by the members of `queries` straight from the
// selection (less those of `leave_out`, never searched), each stopping at its
// first target in reach and handed to `hit` (enough for a handler that only
// marks atoms that have one), on up to `threads` threads; a list the
// first-hit walk cannot read hands every pair to `emit`. The checks and
// their order are those of the full walk, over every member of `queries`.
template <class Hit, class Emit>
core::Result<void, SpatialError> walk_cached_cells_first_hit(
    const CellList& list, const AtomSelection& queries, const AtomSelection& leave_out,
    float cutoff, std::size_t threads, Hit&& hit, Emit&& emit) {
  if (!valid_search_cutoff(cutoff) || !(cutoff <= list.requested_edge())) {
    return err(SpatialError::InvalidCutoff{});
  }
  auto ready = cell_walk::ready_to_walk(list, queries);
  if (!ready) {
    return err(std::move(ready).error());
  }
  if (!*ready) {
    return {};
  }
  return cell_walk::walk_queries_first_hit(list, queries, leave_out, cutoff, threads, hit, emit);
}

// A cached kd-tree, streamed query by query with the drop rule (and stamps
// when periodic), so memory stays proportional to the atoms and never to
// the pairs; the checks and their order are those of the tree's pair list:
// cutoff, query indices, then the image budget once before the first
// finite query.
template <class Emit>
core::Result<void, SpatialError> walk_cached_tree(const KdTree& tree,
                                                  std::span<const std::uint32_t> queries,
                                                  std::span<const std::uint32_t> targets,
                                                  float cutoff, Emit&& emit) {
  if (!valid_search_cutoff(cutoff)) {
    return err(SpatialError::InvalidCutoff{});
  }
  const Positions positions = tree.positions();
  for (const std::uint32_t q : queries) {
    if (q >= positions.size()) {
      return err(SpatialError::AtomOutOfRange{q});
    }
  }
  if (queries.empty() || !tree.root()) {
    return {};
  }
  const float r2 = cutoff * cutoff;
  const std::uint32_t root = *tree.root();
  const CandidateLists lists{queries, targets};
  auto callback = [&](const NeighborPair& pair) { emit(pair); };

  if (!tree.periodic_box()) {
    for (const std::uint32_t q : queries) {
      const Point& p = positions[q];
      if (is_finite(p)) {
        tree.radius_search(root, p, r2, PlainVisitor<decltype(callback)>(q, lists, callback));
      }
    }
    return {};
  }

  const PeriodicBox& box = *tree.periodic_box();
  std::optional<ImageReach> reach;
  std::vector<std::uint64_t> stamps;
  std::uint64_t stamp = 0;
  for (const std::uint32_t q : queries) {
    ++stamp;  // also for a skipped query, so stamps never repeat
    const Point& p = positions[q];
    if (!is_finite(p)) {
      continue;
    }
    if (!reach) {
      auto r = budgeted_image_reach(box, cutoff, tree.maximum_image_count());
      if (!r) {
        return err(std::move(r).error());
      }
      reach = *r;
      stamps.assign(tree.nodes().size(), 0);
    }
    PeriodicVisitor<decltype(callback)> visitor(q, lists, callback, tree, stamps, stamp, p, r2);
    auto walked = tree.for_each_periodic_candidate(
        p, *reach, r2, [&](std::uint32_t node, const Entry& entry) { visitor(node, entry, 0.0F); });
    if (!walked) {
      return walked;
    }
  }
  return {};
}

}  // namespace

// The backend a search takes under the resolver's policy, and the cached
// index it walks (none for the per-call visit).
struct SearchIndex {
  SpatialBackend backend = SpatialBackend::BruteForce;
  std::shared_ptr<const CachedIndex> index;
};

// Everything the two searches share before any walk: the policy, the backend
// and, for a cached backend, its index.
static core::Result<SearchIndex, core::Diagnostic> prepare_search(const StructureSpatial& resolver,
                                                                  const AtomSelection& domain,
                                                                  const AtomSelection& target,
                                                                  float cutoff) {
  const SpatialPolicy& policy = resolver.policy();
  if (auto checked = check_policy(policy); !checked) {
    return err(checked.error().into_diagnostic());
  }
  auto backend = resolve_backend(policy, domain.len(), target.len());
  if (!backend) {
    return err(backend.error().into_diagnostic());
  }
  SearchIndex prepared{*backend, nullptr};
  if (*backend == SpatialBackend::BruteForce || *backend == SpatialBackend::SkinnedCellList) {
    return prepared;
  }
  IndexKey key{static_cast<std::uint8_t>(*backend),
               *backend == SpatialBackend::CellList ? std::bit_cast<std::uint32_t>(cutoff) : 0U,
               helpers::collect_selection_indices(target)};
  key.targets.shrink_to_fit();
  auto index = resolver.cached_index(std::move(key), static_cast<std::uint8_t>(*backend), cutoff);
  if (!index) {
    return err(std::move(index).error());
  }
  prepared.index = std::move(*index);
  return prepared;
}

// The walk the two searches share: the per-call visit or the cached walk.
// `handler` records into state the caller owns; `error` is the handler's
// slot.
template <class Handler>
static core::Result<void, core::Diagnostic> run_search(const StructureSpatial& resolver,
                                                       core::ExecutionContext& context,
                                                       const SearchIndex& prepared,
                                                       const AtomSelection& domain,
                                                       const AtomSelection& target, float cutoff,
                                                       Handler& handler) {
  const Positions positions = resolver.positions();
  core::Result<void, SpatialError> searched;

  if (prepared.index == nullptr) {
    if (!valid_search_cutoff(cutoff)) {
      return err(SpatialError(SpatialError::InvalidCutoff{}).into_diagnostic());
    }
    auto workspace = IndexWorkspace::create(domain, target, positions.size(), context);
    if (!workspace) {
      return err(workspace.error().into_diagnostic());
    }
    SpatialPolicy resolved = resolver.policy();
    resolved.backend = prepared.backend;
    const queries::visit::VisitRequest request{
        positions, resolver.periodic_box(), domain, target, context, resolved, cutoff};
    searched =
        queries::visit::visit_indices(request, workspace->query(), workspace->target(), handler);
  } else if (const CellList* list = prepared.index->cell()) {
    const auto emit = [&](std::uint32_t a, std::uint32_t b, float s) {
      handler(NeighborPair{a, b, s});
    };
    if constexpr (std::is_same_v<Handler, WithinPairHandler>) {
      const auto hit = [&](std::uint32_t q) { handler.mark(q); };
      searched = walk_cached_cells_first_hit(*list, domain, AtomSelection::empty(), cutoff,
                                             context.threads(), hit, emit);
    } else {
      const std::vector<std::uint32_t> queries = helpers::collect_selection_indices(domain);
      searched = walk_cached_cells(*list, queries, cutoff, emit);
    }
  } else {
    const std::vector<std::uint32_t> queries = helpers::collect_selection_indices(domain);
    // One shared list when both sides are the same atoms: the drop rule
    // then needs no lookups.
    std::vector<std::uint32_t> own_targets;
    if (!same_selection(domain, target)) {
      own_targets = helpers::collect_selection_indices(target);
    }
    const std::span<const std::uint32_t> targets =
        same_selection(domain, target) ? std::span<const std::uint32_t>(queries)
                                       : std::span<const std::uint32_t>(own_targets);
    searched = walk_cached_tree(*prepared.index->kd(), queries, targets, cutoff,
                                [&](const NeighborPair& pair) { handler(pair); });
  }
  if (!searched) {
    return err(searched.error().into_diagnostic());
  }
  return {};
}

// The selection of within or around from the domain atoms outside the target
// that a first-hit walk found (ascending, every one a domain atom below the
// positions): within adds the target atoms of the domain, around is what was
// found. Work in proportion to the atoms found and the target, never to the
// domain.
static AtomSelection within_from_found(const AtomSelection& domain, const AtomSelection& target,
                                       std::vector<std::uint32_t> found, bool keep_target) {
  if (!keep_target) {
    return AtomSelection::from_sorted(std::move(found));
  }
  std::vector<std::uint32_t> own;
  for_each_member(target, [&](std::uint32_t t) {
    if (domain.contains(t)) own.push_back(t);
  });
  if (own.empty()) return AtomSelection::from_sorted(std::move(found));
  std::vector<std::uint32_t> merged;
  merged.reserve(found.size() + own.size());
  std::set_union(found.begin(), found.end(), own.begin(), own.end(), std::back_inserter(merged));
  return AtomSelection::from_sorted(std::move(merged));
}

SelectionResult StructureSpatial::within(const AtomSelection& domain, const AtomSelection& target,
                                         float radius) const {
  return within_as(domain, target, radius, WithinForm::Within);
}

SelectionResult StructureSpatial::within_as(const AtomSelection& domain,
                                            const AtomSelection& target, float radius,
                                            WithinForm form) const {
  auto prepared = prepare_search(*this, domain, target, radius);
  if (!prepared) {
    return err(std::move(prepared).error());
  }
  // Within and around over a cell list the first-hit walk reads: the atoms
  // found are listed as found, so nothing is sized by the structure or the
  // domain. A target atom is in reach of itself, so within takes it whatever
  // lies near it and around never does: neither searches from it.
  if (form != WithinForm::Beyond && prepared->index != nullptr) {
    if (const CellList* list = prepared->index->cell();
        list != nullptr && cell_walk::first_hit_grid(*list) != nullptr) {
      std::vector<std::uint32_t> found;
      auto walked = walk_cached_cells_first_hit(
          *list, domain, target, radius, context_.threads(),
          [&](std::uint32_t q) { found.push_back(q); },
          [](std::uint32_t, std::uint32_t, float) {});
      if (!walked) {
        return err(walked.error().into_diagnostic());
      }
      return within_from_found(domain, target, std::move(found), form == WithinForm::Within);
    }
  }
  const Positions positions = this->positions();
  std::vector<std::uint8_t> hits(positions.size(), 0);
  ErrorSlot error;
  WithinPairHandler handler(hits, domain, target, error);
  if (auto searched = run_search(*this, context_, *prepared, domain, target, radius, handler);
      !searched) {
    return err(std::move(searched).error());
  }
  if (error) {
    return err(std::move(*error));
  }
  // Target atoms are in reach of themselves: marked once here instead of
  // asked about for every domain atom. Around leaves them out and beyond
  // keeps the rest, so both take their difference here, without a set
  // operation on the result.
  const std::uint8_t target_mark = form == WithinForm::Around ? 0 : 1;
  for_each_member(target, [&](std::uint32_t t) {
    if (t < hits.size()) {
      hits[t] = target_mark;
    }
  });
  if (form == WithinForm::Beyond) {
    for (std::uint8_t& h : hits) {
      h ^= 1;
    }
  }
  std::vector<std::uint32_t> selected(static_cast<std::size_t>(domain.len()));
  std::size_t count = 0;
  std::optional<std::uint32_t> outside;
  for_each_member(domain, [&](std::uint32_t a) {
    if (a >= hits.size()) {
      if (!outside) {
        outside = a;
      }
      return;
    }
    selected[count] = a;
    count += hits[a];
  });
  if (outside) {
    return err(helpers::atom_out_of_bounds(*outside));
  }
  selected.resize(count);
  return AtomSelection::from_sorted(std::move(selected));
}

SelectionResult StructureSpatial::iso_layer(const AtomSelection& domain,
                                            const AtomSelection& target, float inner,
                                            float outer) const {
  const Positions positions = this->positions();
  std::vector<float> nearest(positions.size(), std::numeric_limits<float>::infinity());
  ErrorSlot error;
  IsoLayerPairHandler handler(nearest, domain, target, error);
  auto prepared = prepare_search(*this, domain, target, outer);
  if (!prepared) {
    return err(std::move(prepared).error());
  }
  if (auto searched = run_search(*this, context_, *prepared, domain, target, outer, handler);
      !searched) {
    return err(std::move(searched).error());
  }
  if (error) {
    return err(std::move(*error));
  }
  const float inner2 = inner * inner;
  const float outer2 = outer * outer;
  std::vector<std::uint32_t> selected;
  for (const std::uint32_t a : domain) {
    float s = 0.0F;
    if (!target.contains(a)) {
      if (a >= nearest.size()) {
        return err(helpers::atom_out_of_bounds(a));
      }
      s = nearest[a];
    }
    if (inner2 <= s && s <= outer2) {
      selected.push_back(a);
    }
  }
  return AtomSelection::from_sorted(std::move(selected));
}

}  // namespace trevanix::spatial
