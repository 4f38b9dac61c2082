// KdTree: a fixed-radius index over the target atoms of one structure, one
// node per atom (no leaf buckets), optionally inside a periodic box. Built
// once, then only read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "trevanix/core/execution/execution_context.hpp"
#include "trevanix/core/execution/memory_reservation.hpp"
#include "trevanix/core/execution/memory_account.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/spatial/backends/kd/image_budget.hpp"
#include "trevanix/spatial/error/spatial_error.hpp"
#include "trevanix/spatial/model/neighbor_pair.hpp"
#include "trevanix/spatial/model/positions.hpp"
#include "trevanix/spatial/periodic/periodic_box.hpp"

namespace trevanix::spatial {

struct Entry {
  std::uint32_t index = 0;  // atom index in the structure
  Point position{};         // wrapped into the cell when the tree is periodic
  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Node {
  std::optional<std::uint32_t> left;   // entries ordered before this one on `axis`
  std::optional<std::uint32_t> right;  // entries ordered after it
  std::uint32_t axis = 0;              // depth mod 3; the root splits on x
  Entry entry;
  friend bool operator==(const Node&, const Node&) = default;
};

// Bytes accounted per target before a build inside an execution context, and
// per node the finished tree keeps.
inline constexpr std::uint64_t kKdEstimateBytesPerTarget = 72;
inline constexpr std::uint64_t kKdHeldBytesPerNode = 56;

class KdTree {
 public:
  KdTree(KdTree&&) noexcept;
  KdTree& operator=(KdTree&&) noexcept;
  KdTree(const KdTree&) = delete;
  KdTree& operator=(const KdTree&) = delete;
  ~KdTree();

  // Targets must be below positions.size(); targets with a non-finite
  // coordinate are left out silently. A maximum_image_count of 0 is refused.
  static core::Result<KdTree, SpatialError> build_with_options(
      Positions positions, std::span<const std::uint32_t> targets,
      std::optional<PeriodicBox> periodic, std::uint64_t maximum_image_count);

  // The same inside an execution context: refused when it is already
  // cancelled; reserves 72 bytes per target before building, and keeps 56
  // per node for the tree's lifetime. On failure nothing stays reserved.
  static core::Result<KdTree, SpatialError> build_in(Positions positions,
                                                     std::span<const std::uint32_t> targets,
                                                     std::optional<PeriodicBox> periodic,
                                                     std::uint64_t maximum_image_count,
                                                     core::ExecutionContext& context);

  // Every query-target pair within the cutoff (inclusive), in canonical
  // order, each unordered pair once, never an atom with itself. Duplicates
  // are left out as they are found, so the memory is that of the pairs
  // returned; it is reserved from `memory` as the list grows (a fresh
  // account of the default budget without one), and a refusal ends the call
  // with the memory error.
  core::Result<std::vector<NeighborPair>, SpatialError> pairs(
      std::span<const std::uint32_t> queries, float cutoff) const;
  core::Result<std::vector<NeighborPair>, SpatialError> pairs(
      std::span<const std::uint32_t> queries, float cutoff,
      const std::shared_ptr<core::MemoryAccount>& memory) const;

  // Periodic trees: every node whose entry may lie within the cutoff (r2 its
  // f32 square) of `point` under a lattice shift within `reach`, handed to
  // visitor(node, entry), a node possibly more than once. The images of the
  // wrapped point are searched with a radius widened past the rounding of
  // wrapping and translating, so that only the caller's exact
  // minimum-image test decides; when the images would cost more than one
  // pass over the nodes (a cell small against the cutoff), every node is
  // handed over once instead. Fails only as `translated` does.
  template <class Visitor>
  core::Result<void, SpatialError> for_each_periodic_candidate(const Point& point,
                                                               const ImageReach& reach, float r2,
                                                               Visitor&& visitor) const;

  // Walks the subtree of `node`, handing visitor(node, entry, d²) every
  // entry whose f32 squared distance to `point` is at most radius_squared:
  // the node first, then its near subtree, then its far one when the
  // splitting plane is within reach.
  template <class Visitor>
  void radius_search(std::uint32_t node, const Point& point, float radius_squared,
                     Visitor&& visitor) const;

  std::optional<std::uint32_t> root() const { return root_; }
  const std::vector<Node>& nodes() const { return nodes_; }
  const std::optional<PeriodicBox>& periodic_box() const { return periodic_; }
  Positions positions() const { return positions_; }
  std::uint64_t maximum_image_count() const { return maximum_image_count_; }
  // Bytes the tree holds from an execution context's account; 0 when it was
  // built outside one.
  std::uint64_t reserved_bytes() const { return reservation_ ? reservation_->bytes() : 0; }

 private:
  KdTree() = default;

  std::optional<std::uint32_t> root_;
  std::vector<Node> nodes_;
  std::optional<PeriodicBox> periodic_;
  Positions positions_;
  std::uint64_t maximum_image_count_ = 0;
  std::optional<core::MemoryReservation> reservation_;
};

namespace kd_detail {

// Whether handing over every node beats searching the images: there are at
// least as many images as nodes, or the widened sphere is larger than the
// cell, so that nearly every node is near some image anyway.
bool scan_beats_images(const PeriodicBox& box, const ImageReach& reach, float search_r2,
                       std::size_t nodes);

// The squared radius of the image searches: the candidate reach of r2,
// widened by the rounding of wrapped and translated f32 coordinates of the
// size the images reach.
float image_search_radius_squared(const PeriodicBox& box, const ImageReach& reach, float r2);

}  // namespace kd_detail

template <class Visitor>
core::Result<void, SpatialError> KdTree::for_each_periodic_candidate(const Point& point,
                                                                     const ImageReach& reach,
                                                                     float r2,
                                                                     Visitor&& visitor) const {
  if (!root_ || !periodic_) {
    return {};
  }
  const PeriodicBox& box = *periodic_;
  const float search_r2 = kd_detail::image_search_radius_squared(box, reach, r2);
  if (kd_detail::scan_beats_images(box, reach, search_r2, nodes_.size())) {
    for (std::size_t n = 0; n < nodes_.size(); ++n) {
      visitor(static_cast<std::uint32_t>(n), nodes_[n].entry);
    }
    return {};
  }
  const Point w = box.wrap(point);
  for (std::int64_t s0 = -reach[0]; s0 <= reach[0]; ++s0) {
    for (std::int64_t s1 = -reach[1]; s1 <= reach[1]; ++s1) {
      for (std::int64_t s2 = -reach[2]; s2 <= reach[2]; ++s2) {
        auto image = box.translated(w, Shift{s0, s1, s2});
        if (!image) {
          return core::err(std::move(image).error());
        }
        radius_search(*root_, *image, search_r2,
                      [&](std::uint32_t node, const Entry& entry, float) { visitor(node, entry); });
      }
    }
  }
  return {};
}

template <class Visitor>
void KdTree::radius_search(std::uint32_t node, const Point& point, float radius_squared,
                           Visitor&& visitor) const {
  if (node >= nodes_.size()) {
    return;
  }
  const Node& n = nodes_[node];
  const float d2 = distance_squared(point, n.entry.position);
  if (d2 <= radius_squared) {  // NaN never passes
    visitor(node, n.entry, d2);
  }
  const float diff = point[n.axis] - n.entry.position[n.axis];
  const std::optional<std::uint32_t>& near = diff <= 0.0F ? n.left : n.right;
  const std::optional<std::uint32_t>& far = diff <= 0.0F ? n.right : n.left;
  if (near) {
    radius_search(*near, point, radius_squared, visitor);
  }
  if (far && diff * diff <= radius_squared) {
    radius_search(*far, point, radius_squared, visitor);
  }
}

}  // namespace trevanix::spatial
