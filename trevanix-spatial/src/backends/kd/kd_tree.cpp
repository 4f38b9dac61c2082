/*
 * Builds a kd-tree over the finite target atoms and lists the atom pairs within a cutoff.
 * build_with_options checks its input, wraps the points into the box when periodic, and has
 * build_nodes lay out the nodes in a flat vector, linked by number. pairs validates its queries,
 * reserves working memory and searches the tree once per finite query, passing hits through one
 * filter into a PairList, whose content then goes through canonicalise. In the periodic case the
 * tree only proposes candidates, and the distance is taken from the original positions.
 */
#include "trevanix/spatial/backends/kd/kd_tree.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <optional>

#include "trevanix/spatial/backends/brute/canonicalise.hpp"
#include "trevanix/spatial/backends/kd/candidate_stream.hpp"
#include "trevanix/spatial/backends/kd/image_budget.hpp"
#include "trevanix/spatial/model/candidate_reach.hpp"

namespace trevanix::spatial {

namespace {

using core::err;

// IEEE-754 total order as an unsigned key: -0.0 before +0.0.
std::uint32_t total_order_key(float v) {
  // Inverting a negative value's bits reverses its order, and setting the top bit lifts the others
  // above it: -0.0 becomes 0x7FFFFFFF and +0.0 becomes 0x80000000.
  const auto bits = std::bit_cast<std::uint32_t>(v);
  return (bits & 0x80000000U) != 0 ? ~bits : bits | 0x80000000U;
}

// Entries on one axis: coordinate under the total order, then atom index.
// The order is total, so the median of any selection algorithm is the same
// entry and the tree is unique.
struct AxisOrder {
  std::uint32_t axis;
  bool operator()(const Entry& l, const Entry& r) const {
    const std::uint32_t kl = total_order_key(l.position[axis]);
    const std::uint32_t kr = total_order_key(r.position[axis]);
    return kl != kr ? kl < kr : l.index < r.index;
  }
};

// Appends the subtree over `entries` to `nodes`, parent before children, and returns its number,
// or nullopt for an empty span. Splitting at the median keeps the depth logarithmic. Five entries
// split into 2, the median and 2; two entries leave the right side empty.
std::optional<std::uint32_t> build_nodes(std::span<Entry> entries, std::uint32_t depth,
                                         std::vector<Node>& nodes) {
  if (entries.empty()) {
    return std::nullopt;
  }
  const std::uint32_t axis = depth % 3;
  const std::size_t mid = entries.size() / 2;
  // Reorders the caller's entries in place: those before mid sort below the median and those after
  // it above, which is what lets the two halves be built separately.
  std::nth_element(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(mid),
                   entries.end(), AxisOrder{axis});
  // The slot is taken before the recursion appends the children. They are linked by number
  // afterwards, since a reference into `nodes` would dangle if the vector grew.
  const auto number = static_cast<std::uint32_t>(nodes.size());
  nodes.push_back(Node{std::nullopt, std::nullopt, axis, entries[mid]});
  const std::optional<std::uint32_t> left = build_nodes(entries.first(mid), depth + 1, nodes);
  const std::optional<std::uint32_t> right = build_nodes(entries.subspan(mid + 1), depth + 1, nodes);
  nodes[number].left = left;
  nodes[number].right = right;
  return number;
}

bool valid_cutoff(float cutoff) { return std::isfinite(cutoff) && !(cutoff < 0.0F); }

}  // namespace

KdTree::KdTree(KdTree&&) noexcept = default;
KdTree& KdTree::operator=(KdTree&&) noexcept = default;
KdTree::~KdTree() = default;

// Targets with a non-finite position are left out, so there can be fewer nodes than targets, and
// root_ is empty when none remain. A repeated target gets one node per repeat.
core::Result<KdTree, SpatialError> KdTree::build_with_options(
    Positions positions, std::span<const std::uint32_t> targets,
    std::optional<PeriodicBox> periodic, std::uint64_t maximum_image_count) {
  for (const std::uint32_t t : targets) {
    if (t >= positions.size()) {
      return err(SpatialError::AtomOutOfRange{t});
    }
  }
  if (maximum_image_count == 0) {
    return err(SpatialError::InvalidOption{SpatialOption::KdPeriodicMaximumImageCount});
  }
  std::vector<Entry> entries;
  entries.reserve(targets.size());
  for (const std::uint32_t t : targets) {
    const Point& p = positions[t];
    if (!is_finite(p)) {
      continue;
    }
    entries.push_back(Entry{t, periodic ? periodic->wrap(p) : p});
  }

  KdTree tree;
  tree.nodes_.reserve(entries.size());
  tree.root_ = build_nodes(entries, 0, tree.nodes_);
  tree.periodic_ = periodic;
  tree.positions_ = positions;
  tree.maximum_image_count_ = maximum_image_count;
  return tree;
}

namespace kd_detail {

// True when the images are at least as many as the nodes, or when the search sphere is at least as
// large as the cell. A reach of 2 on each axis gives 125 images, so a tree of 100 nodes returns
// true at once. The product is kept in f64, where a huge reach cannot wrap around.
bool scan_beats_images(const PeriodicBox& box, const ImageReach& reach, float search_r2,
                       std::size_t nodes) {
  double images = 1.0;
  for (const std::int64_t r : reach) {
    images *= 2.0 * static_cast<double>(r) + 1.0;
  }
  if (images >= static_cast<double>(nodes)) {
    return true;
  }
  const double radius = std::sqrt(static_cast<double>(search_r2));
  const double sphere = 4.0 / 3.0 * 3.141592653589793 * radius * radius * radius;
  const double cell =
      std::fabs(box.matrix[0][0] * box.matrix[1][1] * box.matrix[2][2]);
  // Written as a negation so that a NaN on either side also gives true.
  return !(sphere < cell);
}

// Widens the radius to make up for f32 rounding, so that a point on the edge of the search is not
// lost. The result can admit points slightly beyond the cutoff.
float image_search_radius_squared(const PeriodicBox& box, const ImageReach& reach, float r2) {
  const double exact = candidate_reach(r2);
  // Wrapped points lie within the cell, images within `reach` cells of it;
  // each f32 coordinate of either carries a rounding of about 6e-8 of its
  // size.
  double scale = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double column = std::sqrt(box.matrix[0][k] * box.matrix[0][k] +
                                    box.matrix[1][k] * box.matrix[1][k] +
                                    box.matrix[2][k] * box.matrix[2][k]);
    // For a cube of side 20 and a reach of 2, each axis adds 4 * 20 = 80; the total of 240 widens
    // the radius by 0.00024 on top of the relative part.
    scale += (static_cast<double>(reach[k]) + 2.0) * column;
  }
  const double widened = exact * (1.0 + 1e-5) + 1e-6 * scale;
  return f32_at_or_above(widened * widened);
}

}  // namespace kd_detail

namespace {

// The pair list of one `pairs` call, its memory reserved from the account
// before each growth.
class PairList {
 public:
  explicit PairList(const std::shared_ptr<core::MemoryAccount>& memory) : memory_(memory) {}

  core::Result<void, SpatialError> push(const NeighborPair& pair) {
    if (pairs_.size() == pairs_.capacity()) {
      const std::size_t grown = std::max<std::size_t>(1024, 2 * pairs_.capacity());
      // The new block is reserved while held_ still covers the old one, because both buffers exist
      // while the pairs are moved across. Only after that does the new reservation replace the
      // old. A refusal leaves the list as it was.
      auto reservation = memory_->try_reserve(grown * sizeof(NeighborPair));
      if (!reservation) {
        return err(SpatialError::Memory{MemoryError::from(reservation.error())});
      }
      pairs_.reserve(grown);
      held_ = std::move(*reservation);
    }
    pairs_.push_back(pair);
    return {};
  }

  // Hands over the pairs alone; held_ stays with this object until it is destroyed.
  std::vector<NeighborPair> take() { return std::move(pairs_); }

 private:
  const std::shared_ptr<core::MemoryAccount>& memory_;
  std::vector<NeighborPair> pairs_;
  std::optional<core::MemoryReservation> held_;
};

}  // namespace

core::Result<std::vector<NeighborPair>, SpatialError> KdTree::pairs(
    std::span<const std::uint32_t> queries, float cutoff) const {
  // A fresh account is made for each call, so calls through this overload do not draw on a common
  // budget.
  return pairs(queries, cutoff,
               core::MemoryAccount::create(core::MemoryBudget{core::kDefaultMemoryBudgetBytes}));
}

core::Result<std::vector<NeighborPair>, SpatialError> KdTree::pairs(
    std::span<const std::uint32_t> queries, float cutoff,
    const std::shared_ptr<core::MemoryAccount>& memory) const {
  if (!valid_cutoff(cutoff)) {
    return err(SpatialError::InvalidCutoff{});
  }
  for (const std::uint32_t q : queries) {
    if (q >= positions_.size()) {
      return err(SpatialError::AtomOutOfRange{q});
    }
  }
  // Comes after the checks, so a bad cutoff or query index is reported even when the tree is
  // empty.
  if (queries.empty() || !root_) {
    return std::vector<NeighborPair>{};
  }
  const float r2 = cutoff * cutoff;
  const bool periodic = periodic_.has_value();

  // The working lists: the queries and the indexed atoms, sorted and
  // without repeats, and one stamp per node when periodic.
  std::uint64_t work_bytes = 0;
  // Four bytes for each query and node index, plus an eight-byte stamp per node when periodic: 10
  // queries on 100 nodes take 440 bytes, or 1240 with stamps.
  if (__builtin_mul_overflow(std::uint64_t{4}, std::uint64_t{queries.size() + nodes_.size()},
                             &work_bytes) ||
      __builtin_add_overflow(work_bytes, std::uint64_t{periodic ? 8 * nodes_.size() : 0},
                             &work_bytes)) {
    return err(SpatialError::NumericRange{});
  }
  auto working = memory->try_reserve(static_cast<std::size_t>(work_bytes));
  if (!working) {
    return err(SpatialError::Memory{MemoryError::from(working.error())});
  }
  std::vector<std::uint32_t> query_list(queries.begin(), queries.end());
  std::sort(query_list.begin(), query_list.end());
  query_list.erase(std::unique(query_list.begin(), query_list.end()), query_list.end());
  std::vector<std::uint32_t> indexed(nodes_.size());
  for (std::size_t n = 0; n < nodes_.size(); ++n) {
    indexed[n] = nodes_[n].entry.index;
  }
  std::sort(indexed.begin(), indexed.end());
  indexed.erase(std::unique(indexed.begin(), indexed.end()), indexed.end());
  // A pair of two query atoms that are both indexed is found from both; it
  // is kept from its larger atom only, so no pair is held twice.
  const CandidateLists lists{query_list, indexed};

  PairList found(memory);
  // Keeps the first push error. A result holding an error tests false, so `!failed` means that a
  // push has failed. The search callbacks return nothing and cannot stop a walk, so keep ignores
  // later hits and the loops test this after each search.
  core::Result<void, SpatialError> failed;
  const auto keep = [&](std::uint32_t q, std::uint32_t c, float s) {
    if (!failed || c == q || lists.reported_from_other_side(q, c)) {
      return;
    }
    // The smaller index goes first, so a pair has the same form whichever atom found it.
    failed = found.push(NeighborPair{std::min(q, c), std::max(q, c), s});
  };

  if (!periodic) {
    for (const std::uint32_t q : query_list) {
      const Point& p = positions_[q];
      if (!is_finite(p)) {
        continue;
      }
      radius_search(*root_, p, r2,
                    [&](std::uint32_t, const Entry& e, float d2) { keep(q, e.index, d2); });
      if (!failed) {
        return err(std::move(failed).error());
      }
    }
  } else {
    const PeriodicBox& box = *periodic_;
    std::vector<std::uint64_t> stamps(nodes_.size(), 0);
    std::uint64_t stamp = 0;
    std::optional<ImageReach> reach;
    for (const std::uint32_t q : query_list) {
      // A new number per query makes all older stamps stale without clearing the vector. Stamps
      // start at 0 and the first query uses 1, so no node looks visited at the start.
      ++stamp;
      const Point& p = positions_[q];
      if (!is_finite(p)) {
        continue;
      }
      // The reach depends only on the box and the cutoff, so one computation serves all queries.
      // It waits for the first finite query; if there is none, the image budget is not checked.
      if (!reach) {
        auto r = image_reach(box, cutoff);
        if (!r) {
          return err(std::move(r).error());
        }
        if (auto budget = validate_image_budget(*r, maximum_image_count_); !budget) {
          return err(std::move(budget).error());
        }
        reach = *r;
      }
      // An image hit only says the entry came near; the pair's distance is
      // the minimum image of the unwrapped coordinates, once per node.
      auto walked = for_each_periodic_candidate(p, *reach, r2, [&](std::uint32_t node,
                                                                   const Entry& e) {
        if (stamps[node] == stamp || e.index == q || e.index >= positions_.size()) {
          return;
        }
        stamps[node] = stamp;
        const float s = box.minimum_image_distance_squared(p, positions_[e.index]);
        if (s <= r2) {
          keep(q, e.index, s);
        }
      });
      if (!walked) {
        return err(std::move(walked).error());
      }
      if (!failed) {
        return err(std::move(failed).error());
      }
    }
  }
  std::vector<NeighborPair> out = found.take();
  canonicalise(out);
  return out;
}

}  // namespace trevanix::spatial
