// SharedAcceleration and AccelerationCache: the bond hierarchy and ray-query
// data derived from a record set, kept beside it under the same RecordKey.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "vexora/math/vec3.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/bond_hierarchy.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"
#include "vexora/render/scene_gpu/keyed_cache.hpp"
#include "vexora/render/scene_gpu/upload_scratch.hpp"

namespace vexora::render {

// Build status of the ray-query data: (pending, reason).
struct AccelerationStatus {
  std::uint8_t pending = 0;
  std::uint8_t reason = 0xFF;
  friend bool operator==(const AccelerationStatus&, const AccelerationStatus&) = default;
};

template <class D>
struct SharedAcceleration {
  // "quality packed bond hierarchy"; absent while the hierarchy is empty.
  std::optional<typename D::Buffer> hierarchy;
  std::uint64_t hierarchy_capacity = 0;
  std::uint32_t nodes = 0;
  std::uint32_t indices = 0;
  // "quality analytic ray AABBs": only on devices with ray queries, which
  // are never opened here, so it stays absent.
  std::optional<typename D::Buffer> ray_boxes;
  std::uint64_t ray_box_capacity = 0;
  std::uint32_t boxes = 0;
  // "quality analytic BLAS" over the ray boxes, built once by the
  // hardware-quality work while the status is (1, 0xFF); bit 0 of the flags
  // marks its geometry opaque.
  std::optional<typename D::Blas> blas;
  std::uint8_t geometry_flags = 0;
  AccelerationStatus status;

  std::uint64_t bytes() const {
    return hierarchy_capacity > std::numeric_limits<std::uint64_t>::max() - ray_box_capacity
               ? std::numeric_limits<std::uint64_t>::max()
               : hierarchy_capacity + ray_box_capacity;
  }
};

template <class D>
using AccelerationCache = KeyedCache<SharedAcceleration<D>>;

// Working storage of the hierarchy builds, reused across builds.
struct AccelerationScratch {
  std::vector<math::Aabb> boxes;
  math::BvhBuildScratch build;
  PackedBondHierarchy packed;
};

// Builds the acceleration data of the record set whose records are still in
// `records`; `frames` are the coordinates the bond boxes cover. The ray-query
// part stops at the capability test: without ray queries there are no boxes
// and no bottom-level structure, status (0, 0).
template <class D, class Q>
RenderResult<SharedAcceleration<D>> build_shared_acceleration(
    const D& device, Q& queue, const UploadScratch& records,
    std::span<const std::span<const math::Vec3>> frames, AccelerationScratch& scratch) {
  using trevanix::core::err;
  SharedAcceleration<D> out;
  bond_boxes(records.atom_records, records.bond_records, frames, scratch.boxes);
  auto packed = pack_bond_hierarchy(scratch.boxes, records.bond_records, scratch.build,
                                    scratch.packed);
  if (!packed.ok()) return err(std::move(packed).error());
  if (scratch.packed.nodes > 0) {
    auto uploaded =
        upload_grow(device, queue, "quality packed bond hierarchy",
                    std::span<const std::uint32_t>(scratch.packed.words), out.hierarchy,
                    out.hierarchy_capacity);
    if (!uploaded.ok()) return err(std::move(uploaded).error());
    out.nodes = scratch.packed.nodes;
    out.indices = scratch.packed.indices;
  }
  out.status = AccelerationStatus{0, 0};
  return out;
}

}  // namespace vexora::render
