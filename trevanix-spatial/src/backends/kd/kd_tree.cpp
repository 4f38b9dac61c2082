#include "trevanix/spatial/backends/kd/kd_tree.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "trevanix/spatial/backends/brute/canonicalise.hpp"
#include "trevanix/spatial/backends/kd/image_budget.hpp"

namespace trevanix::spatial {

namespace {

using core::err;

// IEEE-754 total order as an unsigned key: -0.0 before +0.0.
std::uint32_t total_order_key(float v) {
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

std::optional<std::uint32_t> build_nodes(std::span<Entry> entries, std::uint32_t depth,
                                         std::vector<Node>& nodes) {
  if (entries.empty()) {
    return std::nullopt;
  }
  const std::uint32_t axis = depth % 3;
  const std::size_t mid = entries.size() / 2;
  std::nth_element(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(mid),
                   entries.end(), AxisOrder{axis});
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

core::Result<std::vector<NeighborPair>, SpatialError> KdTree::pairs(
    std::span<const std::uint32_t> queries, float cutoff) const {
  if (!valid_cutoff(cutoff)) {
    return err(SpatialError::InvalidCutoff{});
  }
  for (const std::uint32_t q : queries) {
    if (q >= positions_.size()) {
      return err(SpatialError::AtomOutOfRange{q});
    }
  }
  std::vector<NeighborPair> found;
  if (queries.empty() || !root_) {
    return found;
  }
  const float r2 = cutoff * cutoff;

  if (!periodic_) {
    for (const std::uint32_t q : queries) {
      const Point& p = positions_[q];
      if (!is_finite(p)) {
        continue;
      }
      radius_search(*root_, p, r2, [&](std::uint32_t, const Entry& e, float d2) {
        if (e.index != q) {
          found.push_back(NeighborPair{std::min(q, e.index), std::max(q, e.index), d2});
        }
      });
    }
    canonicalise(found);
    return found;
  }

  const PeriodicBox& box = *periodic_;
  for (const std::uint32_t q : queries) {
    const Point& p = positions_[q];
    if (!is_finite(p)) {
      continue;
    }
    auto reach = image_reach(box, cutoff);
    if (!reach) {
      return err(std::move(reach).error());
    }
    if (auto budget = validate_image_budget(*reach, maximum_image_count_); !budget) {
      return err(std::move(budget).error());
    }
    const Point w = box.wrap(p);
    for (std::int64_t s0 = -(*reach)[0]; s0 <= (*reach)[0]; ++s0) {
      for (std::int64_t s1 = -(*reach)[1]; s1 <= (*reach)[1]; ++s1) {
        for (std::int64_t s2 = -(*reach)[2]; s2 <= (*reach)[2]; ++s2) {
          auto image = box.translated(w, Shift{s0, s1, s2});
          if (!image) {
            return err(std::move(image).error());
          }
          // The hit only says an image came near; the pair's distance is the
          // minimum image of the unwrapped coordinates.
          radius_search(*root_, *image, r2, [&](std::uint32_t, const Entry& e, float) {
            if (e.index == q || e.index >= positions_.size()) {
              return;
            }
            const float s = box.minimum_image_distance_squared(p, positions_[e.index]);
            if (s <= r2) {
              found.push_back(NeighborPair{std::min(q, e.index), std::max(q, e.index), s});
            }
          });
        }
      }
    }
  }
  canonicalise(found);
  return found;
}

}  // namespace trevanix::spatial
