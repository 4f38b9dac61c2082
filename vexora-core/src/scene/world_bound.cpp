/*
 * Computes one world-space box around the contents of a scene. Scene::world_aabb walks the stores
 * one after another, gets a box or points for each entry, moves them into world space where they
 * are held in local space, and widens a running box. Entries whose owning structure is gone are
 * skipped where a placement is needed. The small helpers keep non-finite points and empty boxes
 * out of the result.
 */
#include <array>
#include <cmath>

#include "vexora/core/scene/state.hpp"

namespace vexora::core {

namespace {

using math::Aabb;
using math::Mat4;
using math::Vec3;

// Rotation by the unit quaternion (x, y, z, w):
// v -> 2(q·v)q + (w² - q·q)v + 2w(q × v).
Vec3 rotate(const std::array<float, 4>& q, Vec3 v) {
  const float qx = q[0], qy = q[1], qz = q[2], w = q[3];
  const float dot_qv = qx * v.x + qy * v.y + qz * v.z;
  const float dot_qq = qx * qx + qy * qy + qz * qz;
  // For a quarter turn about z, q is about (0, 0, 0.707, 0.707) and s is 0. The vector (1, 0, 0)
  // then gives a cross product of (0, 0.707, 0), and 2w times that is (0, 1, 0).
  const float s = w * w - dot_qq;
  const Vec3 cross{qy * v.z - qz * v.y, qz * v.x - qx * v.z, qx * v.y - qy * v.x};
  return {2.0f * dot_qv * qx + s * v.x + 2.0f * w * cross.x,
          2.0f * dot_qv * qy + s * v.y + 2.0f * w * cross.y,
          2.0f * dot_qv * qz + s * v.z + 2.0f * w * cross.z};
}

Aabb primitive_box(const AnalyticPrimitive& p) {
  const Vec3 c = p.centre;
  switch (p.kind) {
    // The extent holds squared half-lengths here: (4, 9, 1) reaches 2, 3 and 1 from the centre.
    // The rotation is not applied.
    case 0: {
      const std::array<Vec3, 2> corners = {
          Vec3{c.x - std::sqrt(p.extent.x), c.y - std::sqrt(p.extent.y),
               c.z - std::sqrt(p.extent.z)},
          Vec3{c.x + std::sqrt(p.extent.x), c.y + std::sqrt(p.extent.y),
               c.z + std::sqrt(p.extent.z)}};
      return Aabb::from_points(corners);
    }
    // Here the extent is the full size, so half goes to each side. The bits of k pick the signs: k
    // = 5 is +x, -y, +z. All eight rotated corners are needed, because any of them may be
    // outermost.
    case 1:
    case 3: {
      std::array<Vec3, 8> corners;
      for (int k = 0; k < 8; ++k) {
        const Vec3 local{((k & 1) ? 0.5f : -0.5f) * p.extent.x,
                         ((k & 2) ? 0.5f : -0.5f) * p.extent.y,
                         ((k & 4) ? 0.5f : -0.5f) * p.extent.z};
        const Vec3 r = rotate(p.rotation, local);
        corners[k] = {c.x + r.x, c.y + r.y, c.z + r.z};
      }
      return Aabb::from_points(corners);
    }
    // A flat rectangle spanned by the u and v directions, with width and height as full lengths
    // when both are unit vectors.
    case 2: {
      std::array<Vec3, 4> corners;
      for (int k = 0; k < 4; ++k) {
        const float su = ((k & 1) ? 0.5f : -0.5f) * p.width;
        const float sv = ((k & 2) ? 0.5f : -0.5f) * p.height;
        corners[k] = {c.x + su * p.u.x + sv * p.v.x, c.y + su * p.u.y + sv * p.v.y,
                      c.z + su * p.u.z + sv * p.v.z};
      }
      return Aabb::from_points(corners);
    }
    default:
      return Aabb::empty();
  }
}

// One NaN or infinite coordinate would spoil the whole scene box, so such a point is dropped.
void widen_finite(Aabb& box, const Vec3& p) {
  if (math::is_finite(p)) box.widen(p);
}

void widen_box(Aabb& box, const Aabb& add) {
  if (!add.is_empty()) box.widen(add);
}

}  // namespace

// The box runs from the first to the last voxel index, so 64 voxels span 0 to 63. A zero size
// gives 0 instead of wrapping around, and the index is capped at 65535.
math::Aabb grid_box(const GridDimensions& d) {
  auto upper = [](std::uint32_t n) {
    const std::uint32_t top = n == 0 ? 0 : n - 1;
    return static_cast<float>(top > 65535 ? 65535 : top);
  };
  return Aabb{{0, 0, 0}, {upper(d.nx), upper(d.ny), upper(d.nz)}};
}

math::Aabb point_batch_box(std::span<const float> positions, float radius) {
  Aabb box;
  // Steps through whole xyz triples; leftover values are ignored, so 7 floats make two points.
  for (std::size_t i = 0; i + 3 <= positions.size(); i += 3) {
    widen_finite(box, Vec3{positions[i], positions[i + 1], positions[i + 2]});
  }
  // Must come before the padding, which would otherwise turn an empty box into numbers without
  // meaning.
  if (box.is_empty()) return box;
  // A NaN or negative radius must not shrink the box below its centres.
  const float r = radius > 0.0f ? radius : 0.0f;
  box.min = {box.min.x - r, box.min.y - r, box.min.z - r};
  box.max = {box.max.x + r, box.max.y + r, box.max.z + r};
  return box;
}

math::Aabb Scene::world_aabb() const {
  Aabb world;
  for (auto entry : structures) {
    const PlacedStructure& s = entry.value;
    Aabb local;
    // With a trajectory loaded, the box comes from the root node, built from the swept atom
    // spheres, because the asset's own bounds describe only its stored positions.
    if (s.trajectory_bvh) {
      if (s.trajectory_bvh->nodes.empty()) continue;
      local = s.trajectory_bvh->nodes[0].box();
    } else {
      local = s.asset.bounds();
    }
    if (local.is_empty()) continue;
    widen_box(world, s.placement.transform_box(local));
  }
  for (auto entry : volumes) {
    if (const LogicalVolume* logical = std::get_if<LogicalVolume>(&entry.value.data)) {
      widen_box(world, logical->voxel_to_world.transform_box(grid_box(logical->dims)));
    } else if (const DenseVolume* dense = std::get_if<DenseVolume>(&entry.value.data)) {
      if (!dense->values) continue;
      // A dense volume takes two steps, from voxels to the owner's local space and then through
      // the owner's placement; a logical volume goes straight to world space.
      const Aabb local = dense->voxel_to_local.transform_box(grid_box(dense->dims));
      const PlacedStructure* owner = structure(dense->owner);
      if (owner == nullptr || local.is_empty()) continue;
      widen_box(world, owner->placement.transform_box(local));
    }
  }
  for (auto entry : segmentations) {
    widen_box(world, entry.value.voxel_to_world.transform_box(grid_box(entry.value.dims)));
  }
  // These end points are already in world space, so no placement is applied, unlike the segments
  // below.
  for (auto entry : interactions) {
    widen_finite(world, entry.value.a);
    widen_finite(world, entry.value.b);
  }
  for (auto entry : segments) {
    const PlacedStructure* owner = structure(entry.value.owner);
    if (owner == nullptr) continue;
    widen_finite(world, owner->placement.transform_point(entry.value.a));
    widen_finite(world, owner->placement.transform_point(entry.value.b));
  }
  for (auto entry : primitives) {
    if (!entry.value.visible) continue;
    const PlacedStructure* owner = structure(entry.value.owner);
    if (owner == nullptr) continue;
    widen_box(world, owner->placement.transform_box(primitive_box(entry.value)));
  }
  for (auto entry : ligand_poses) {
    if (!entry.value.visible) continue;
    const PlacedStructure* owner = structure(entry.value.owner);
    if (owner == nullptr) continue;
    widen_box(world, owner->placement.transform_box(entry.value.local_box));
  }
  for (auto entry : point_batches) {
    if (entry.value.enabled) widen_box(world, entry.value.box);
  }
  for (auto entry : instance_batches) {
    if (entry.value.enabled) widen_box(world, entry.value.box);
  }
  return world;
}

}  // namespace vexora::core
