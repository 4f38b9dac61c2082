// The hardware-quality work of a frame: the bottom-level builds of the
// acceleration cache and the top-level builds of the slots' placement
// accelerations, recorded in the compute prologue of high-quality frames,
// and `extend_source`, which grows the boxes the bottom-level structures are
// built from.
//
// Builds are recorded only through an encoder that offers acceleration
// structure builds. The WebGPU implementation in use offers none (and the
// devices opened here have no ray queries, so no entry is ever made to be
// built); with such an encoder nothing is recorded and every pending build
// stays pending rather than being marked built.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "vexora/core/scene/state.hpp"
#include "vexora/math/bounds/aabb.hpp"
#include "vexora/render/scene_gpu/acceleration_cache.hpp"
#include "vexora/render/scene_gpu/gpu_scene.hpp"
#include "vexora/render/scene_gpu/placement_acceleration.hpp"

namespace vexora::render {

// One bottom-level build over a single geometry of axis-aligned boxes.
template <class D>
struct QualityBlasBuild {
  const QualityBlas<D>* blas = nullptr;
  const typename D::Buffer* boxes = nullptr;
  std::uint64_t offset = 0;
  std::uint32_t stride = 24;  // min x, y, z, max x, y, z as f32
  std::uint32_t count = 0;
  std::uint8_t flags = 0;  // bit 0 opaque
};

// Whether encoder E can record acceleration-structure builds.
template <class E, class D>
concept AccelerationBuildEncoder =
    requires(E& encoder, std::span<const QualityBlasBuild<D>> blas,
             std::span<const typename D::Tlas* const> tlas) {
      encoder.build_acceleration_structures(blas, tlas);
    };

namespace quality_hardware {

namespace detail {

inline bool finite(const math::Vec3& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

inline void add_sphere(math::Aabb& box, std::span<const math::Vec3> positions, std::uint32_t atom,
                       float r) {
  if (atom >= positions.size()) return;
  const math::Vec3 p = positions[atom];
  if (!finite(p)) return;
  box.widen(math::Vec3{p.x - r, p.y - r, p.z - r});
  box.widen(math::Vec3{p.x + r, p.y + r, p.z + r});
}

inline std::span<const math::Vec3> positions_of(const core::TrajectoryFrame& frame) {
  return frame.positions ? std::span<const math::Vec3>(*frame.positions)
                         : std::span<const math::Vec3>();
}

}  // namespace detail

// Grows `box` by the sphere of `atom` with |radius|: at both ends of the
// structure's trajectory segment when it has one (covering every
// interpolated position), else at its provider coordinates. A non-finite
// radius or position changes nothing.
inline void extend_source(math::Aabb& box, const core::PlacedStructure& placed,
                          std::uint32_t atom, float radius) {
  const float r = std::fabs(radius);
  if (!std::isfinite(r)) return;
  if (placed.trajectory_segment) {
    detail::add_sphere(box, detail::positions_of(placed.trajectory_segment->start()), atom, r);
    detail::add_sphere(box, detail::positions_of(placed.trajectory_segment->end()), atom, r);
    return;
  }
  detail::add_sphere(box, placed.provider->coordinates(), atom, r);
}

}  // namespace quality_hardware

// Records the pending builds of a high-quality frame on `encoder`: every
// acceleration entry made but not yet built (status (1, 0xFF)) with its box
// buffer, and the top-level structure of every visible slot with a build
// pending. Built entries and slots are marked so that each is built once per
// change. A frame that is not high quality, or an encoder that cannot
// build, records nothing and leaves everything pending.
template <class D>
template <class E>
void GpuScene<D>::record_quality_hardware(E& encoder, bool high_quality) {
  if (!high_quality) return;
  if constexpr (AccelerationBuildEncoder<E, D>) {
    std::vector<QualityBlasBuild<D>> blas_builds;
    std::vector<SharedAcceleration<D>*> built_entries;
    for (auto& [key, entry] : acceleration_cache.entries()) {
      if (!entry.blas || !entry.ray_boxes || entry.status.pending != 1) continue;
      blas_builds.push_back(QualityBlasBuild<D>{&*entry.blas, &*entry.ray_boxes, 0, 24,
                                                entry.boxes,
                                                static_cast<std::uint8_t>(entry.geometry_flags & 1u)});
      built_entries.push_back(&entry);
    }
    std::vector<const typename D::Tlas*> tlas_builds;
    std::vector<PlacementAcceleration<D>*> built_slots;
    // The slot type owns the placement acceleration; until it carries one
    // there is no top-level structure to build.
    if constexpr (requires(GpuSlot<D>& s) { s.placement_acceleration; }) {
      for (GpuSlot<D>& slot : slots) {
        PlacementAcceleration<D>& placement = slot.placement_acceleration;
        if (!slot.visible || !placement.tlas || placement.build_pending == 0) continue;
        tlas_builds.push_back(&*placement.tlas);
        built_slots.push_back(&placement);
      }
    }
    if (blas_builds.empty() && tlas_builds.empty()) return;
    // Bottom-level structures first: the top-level builds read them.
    encoder.build_acceleration_structures(std::span<const QualityBlasBuild<D>>(blas_builds),
                                          std::span<const typename D::Tlas* const>(tlas_builds));
    for (SharedAcceleration<D>* entry : built_entries) entry->status.pending = 0;
    for (PlacementAcceleration<D>* placement : built_slots) placement->build_pending = 0;
    quality_builds.blas += blas_builds.size();
    quality_builds.tlas += tlas_builds.size();
  } else {
    (void)encoder;
  }
}

}  // namespace vexora::render
