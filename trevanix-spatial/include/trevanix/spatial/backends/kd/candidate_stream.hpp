// Streaming the candidates of each query atom out of a kd-tree, for the
// candidate visit: every accepted pair reaches the callback once, as
// NeighborPair{smaller, larger, squared distance}.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "trevanix/core/result.hpp"
#include "trevanix/spatial/backends/kd/image_budget.hpp"
#include "trevanix/spatial/backends/kd/kd_tree.hpp"
#include "trevanix/spatial/error/spatial_error.hpp"
#include "trevanix/spatial/model/neighbor_pair.hpp"

namespace trevanix::spatial {

// The query and target lists of one search, both ascending without repeats.
struct CandidateLists {
  std::span<const std::uint32_t> queries;
  std::span<const std::uint32_t> targets;

  // A pair (q, c) with c < q is reported while c is the query when q is a
  // target and c a query; drop it here so it is reported once.
  bool reported_from_other_side(std::uint32_t q, std::uint32_t c) const {
    if (c >= q) {
      return false;
    }
    // One shared list holds both atoms on both sides: no lookup needed.
    if (queries.data() == targets.data() && queries.size() == targets.size()) {
      return true;
    }
    return std::binary_search(targets.begin(), targets.end(), q) &&
           std::binary_search(queries.begin(), queries.end(), c);
  }
};

// The visitor of a search without a box.
template <class Callback>
class PlainVisitor {
 public:
  PlainVisitor(std::uint32_t query, const CandidateLists& lists, Callback& callback)
      : query_(query), lists_(lists), callback_(callback) {}

  void operator()(std::uint32_t /*node*/, const Entry& entry, float d2) {
    const std::uint32_t c = entry.index;
    if (c == query_ || lists_.reported_from_other_side(query_, c)) {
      return;
    }
    callback_(NeighborPair{std::min(query_, c), std::max(query_, c), d2});
  }

 private:
  std::uint32_t query_;
  const CandidateLists& lists_;
  Callback& callback_;
};

// The visitor of a periodic search. Several images of one query can reach
// the same node; the stamps let each node's entry be examined once per
// query, with the exact minimum-image distance of the unwrapped positions.
template <class Callback>
class PeriodicVisitor {
 public:
  PeriodicVisitor(std::uint32_t query, const CandidateLists& lists, Callback& callback,
                  const KdTree& tree, std::span<std::uint64_t> stamps, std::uint64_t stamp,
                  const Point& query_position, float radius_squared)
      : query_(query),
        lists_(lists),
        callback_(callback),
        tree_(tree),
        stamps_(stamps),
        stamp_(stamp),
        query_position_(query_position),
        radius_squared_(radius_squared) {}

  // The image distance is not used: the minimum image decides.
  void operator()(std::uint32_t node, const Entry& entry, float /*image_d2*/) {
    const std::uint32_t c = entry.index;
    if (c == query_ || node >= stamps_.size() || stamps_[node] == stamp_) {
      return;
    }
    stamps_[node] = stamp_;
    if (c >= tree_.positions().size()) {
      return;
    }
    const float s =
        tree_.periodic_box()->minimum_image_distance_squared(query_position_,
                                                             tree_.positions()[c]);
    if (!(s <= radius_squared_) || lists_.reported_from_other_side(query_, c)) {
      return;
    }
    callback_(NeighborPair{std::min(query_, c), std::max(query_, c), s});
  }

 private:
  std::uint32_t query_;
  const CandidateLists& lists_;
  Callback& callback_;
  const KdTree& tree_;
  std::span<std::uint64_t> stamps_;
  std::uint64_t stamp_;
  Point query_position_;
  float radius_squared_;
};

// Runs the kd-tree walk of one candidate visit over a built tree: query
// indices checked against the tree's positions; nothing to do without a
// root; for a periodic tree the image reaches and the budget are checked
// once, before the queries (so an empty query list can still fail). Before
// each query `is_cancelled()` is asked; queries with a non-finite coordinate
// are skipped.
//
// `stamps` holds one stamp per node, every one at a value this call never
// uses (0 does); it is read only when the tree is periodic.
template <class IsCancelled, class Callback>
core::Result<void, SpatialError> for_each_candidate(const KdTree& tree,
                                                    const CandidateLists& lists, float cutoff,
                                                    std::span<std::uint64_t> stamps,
                                                    IsCancelled&& is_cancelled,
                                                    Callback&& callback) {
  if (!std::isfinite(cutoff) || cutoff < 0.0F) {
    return core::err(SpatialError::InvalidCutoff{});
  }
  const Positions positions = tree.positions();
  for (const std::uint32_t q : lists.queries) {
    if (q >= positions.size()) {
      return core::err(SpatialError::AtomOutOfRange{q});
    }
  }
  if (!tree.root()) {
    return {};
  }
  const float r2 = cutoff * cutoff;
  const std::uint32_t root = *tree.root();

  if (!tree.periodic_box()) {
    for (const std::uint32_t q : lists.queries) {
      if (is_cancelled()) {
        return core::err(SpatialError::Cancelled{});
      }
      const Point& p = positions[q];
      if (!is_finite(p)) {
        continue;
      }
      tree.radius_search(root, p, r2, PlainVisitor<std::remove_reference_t<Callback>>(q, lists, callback));
    }
    return {};
  }

  auto reach = image_reach(*tree.periodic_box(), cutoff);
  if (!reach) {
    return core::err(std::move(reach).error());
  }
  if (auto budget = validate_image_budget(*reach, tree.maximum_image_count()); !budget) {
    return core::err(std::move(budget).error());
  }
  if (stamps.size() != tree.nodes().size()) {
    return core::err(SpatialError::Internal{});
  }
  std::uint64_t stamp = 0;
  for (const std::uint32_t q : lists.queries) {
    if (is_cancelled()) {
      return core::err(SpatialError::Cancelled{});
    }
    // Counted also for a query skipped below, so stamps never repeat.
    ++stamp;
    const Point& p = positions[q];
    if (!is_finite(p)) {
      continue;
    }
    PeriodicVisitor<std::remove_reference_t<Callback>> visitor(q, lists, callback, tree, stamps,
                                                               stamp, p, r2);
    auto walked = tree.for_each_periodic_candidate(
        p, *reach, r2, [&](std::uint32_t node, const Entry& entry) { visitor(node, entry, 0.0F); });
    if (!walked) {
      return walked;
    }
  }
  return {};
}

}  // namespace trevanix::spatial
