#include <algorithm>
#include <cmath>

#include "vexora/core/scene/state.hpp"

namespace vexora::core {

namespace {

using math::Aabb;
using math::Bvh;
using math::BvhNode;

void write_box(BvhNode& node, const Aabb& box) {
  node.min[0] = box.min.x;
  node.min[1] = box.min.y;
  node.min[2] = box.min.z;
  node.max[0] = box.max.x;
  node.max[1] = box.max.y;
  node.max[2] = box.max.z;
}

// New boxes and radii for an unchanged topology, in place. False when a
// primitive index leaves the atom range, a swept box is not finite or a
// child index leaves the node list.
bool refit(Bvh& bvh, const math::SweptSphereBounds& source) {
  const std::size_t count = source.count();
  for (BvhNode& node : bvh.nodes) {
    if (!node.is_leaf()) continue;
    const std::size_t first = node.first();
    const std::size_t end = first + node.count();
    if (end > bvh.indices.size()) return false;
    Aabb box;
    float radius = 0.0f;
    for (std::size_t k = first; k < end; ++k) {
      const std::uint32_t p = bvh.indices[k];
      if (p >= count) return false;
      const Aabb swept = *source.box(p);
      if (!math::is_finite(swept.min) || !math::is_finite(swept.max)) return false;
      box.widen(swept);
      const float h = swept.half_extent();
      if (h > radius) radius = h;
    }
    write_box(node, box);
    node.max_radius = radius;
  }
  for (std::size_t n = bvh.nodes.size(); n-- > 0;) {
    BvhNode& node = bvh.nodes[n];
    if (node.is_leaf()) continue;
    const std::size_t left = node.packed;
    if (left + 1 >= bvh.nodes.size()) return false;
    const BvhNode& a = bvh.nodes[left];
    const BvhNode& b = bvh.nodes[left + 1];
    Aabb box = a.box();
    box.widen(b.box());
    write_box(node, box);
    // A NaN value loses.
    node.max_radius = std::isnan(a.max_radius)
                          ? b.max_radius
                          : (b.max_radius > a.max_radius ? b.max_radius : a.max_radius);
  }
  return true;
}

}  // namespace

CoreResult<void> Scene::set_trajectory_segment(StructureHandle handle, TrajectorySegment segment) {
  using trevanix::core::err;
  PlacedStructure* placed = structure(handle);
  if (placed == nullptr) return err(CoreError::stale_handle());
  if (segment.start().size() != placed->atom_count()) {
    return err(CoreError::invalid_trajectory_segment(
        "trajectory atom count must match the placed topology"));
  }
  const math::SweptSphereBounds source{*segment.start().positions, *segment.end().positions,
                                       placed->atoms->radius.values};
  const std::size_t count = source.count();
  // Built into the spare hierarchy and swapped in only on success, so a
  // failure leaves segment, hierarchy and revisions as they were; the spare
  // keeps its capacity, so a steady refit allocates nothing.
  Bvh& spare = placed->trajectory_spare;
  const auto overflow = [] {
    return CoreError::invalid_trajectory_segment(
        "trajectory exceeds the compact GPU BVH index space");
  };
  const std::optional<Bvh>& current = placed->trajectory_bvh;
  if (current && !current->nodes.empty() && current->indices.size() == count) {
    spare.nodes.assign(current->nodes.begin(), current->nodes.end());
    spare.indices.assign(current->indices.begin(), current->indices.end());
    spare.escapes.assign(current->escapes.begin(), current->escapes.end());
    if (!refit(spare, source)) return err(overflow());
  } else if (math::build_bvh_into(source, placed->trajectory_scratch, spare)) {
    return err(overflow());
  }
  if (placed->trajectory_bvh) {
    std::swap(*placed->trajectory_bvh, spare);
  } else {
    placed->trajectory_bvh.emplace(std::move(spare));
    spare = Bvh{};
  }
  placed->trajectory_segment.emplace(std::move(segment));
  ++placed->trajectory_revisions[0];
  ++placed->trajectory_revisions[1];
  return {};
}

}  // namespace vexora::core
