// Ribbon poses: a ribbon slot's vertices taken to the current and previous
// poses once per image by the program "ribbon poses", into the slot's
// posed-vertex buffer, which the drawing group then binds in place of the
// current coordinates. Every sample of an image deforms alike (the
// coordinates, deformation records, radius sources and mesh change only
// between images), so the samples read what the first one stored.
//
// A slot keeps no buffer when its poses would pass the device's storage
// limit or the buffer cannot be made; its drawing programs then deform
// every vertex themselves, as the uniforms tell them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vexora/render/passes/compute_dispatch.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"
#include "vexora/render/scene_gpu/slot_types.hpp"

namespace vexora::render {

// One posed vertex: current position, current normal, previous position.
inline constexpr std::uint64_t kRibbonPosedBytes = 9 * sizeof(float);

// Makes room for the poses of `vertex_count` vertices, growing the buffer
// to a power of two like the mesh uploads; drops it when the poses pass the
// device's storage limit or the buffer cannot be made. Never fails: the
// slot then draws as it did without poses.
template <class D>
void keep_ribbon_poses(const D& device, RibbonSlot<D>& ribbon, std::uint64_t vertex_count) {
  ribbon.posed_vertex_count = vertex_count;
  const std::uint64_t limit = device.max_storage_buffer_binding_size();
  // The multiplication cannot wrap: a vertex count comes from a vector of
  // 32-byte records.
  const std::uint64_t bytes = vertex_count * kRibbonPosedBytes;
  if (vertex_count == 0 || bytes > limit) {
    ribbon.poses.reset();
    ribbon.pose_capacity = 0;
    return;
  }
  if (ribbon.poses && ribbon.pose_capacity >= bytes) return;
  std::uint64_t size = 0;
  auto made =
      grow_detail::create(device, "cartoon posed vertices", bytes, D::Values::usage_storage, size);
  if (!made.ok()) {
    ribbon.poses.reset();
    ribbon.pose_capacity = 0;
    return;
  }
  ribbon.poses.emplace(std::move(made).value());
  ribbon.pose_capacity = size;
}

// The bytes of the poses the drawing and pose groups bind: exactly the
// mesh's vertices, so that the program tells the count by the binding.
template <class D>
std::uint64_t bound_pose_bytes(const RibbonSlot<D>& ribbon) {
  return ribbon.posed_vertex_count * kRibbonPosedBytes;
}

// Marks every slot whose drawing group binds its poses for posing at the
// next frame prologue.
template <class D, class Slots>
void request_ribbon_poses(Slots& slots) {
  for (GpuSlot<D>& slot : slots) {
    const bool bound = slot.ribbon.poses_bound();
    slot.ribbon.for_each_part([bound](RibbonSlot<D>& part) { part.poses_pending = bound; });
  }
}

// One compute pass "ribbon poses" over every part of every visible slot
// whose poses are pending, clearing their flags; whether the pass was recorded. A hidden
// slot stays pending: nothing draws it before the next request.
template <class D, class Encoder, class Slots>
bool record_ribbon_poses(Slots& slots, Encoder& encoder, const typename D::Pipeline& pipeline,
                         const typename D::BindGroup& empty) {
  const auto due = [](const RibbonSlot<D>& part) {
    return part.poses_pending && part.pose_group.has_value();
  };
  bool any = false;
  for (const GpuSlot<D>& slot : slots) {
    if (!slot.visible) continue;
    slot.ribbon.for_each_part([&](const RibbonSlot<D>& part) { any = any || due(part); });
  }
  if (!any) return false;
  auto pass = encoder.begin_compute_pass(typename D::ComputePassDesc{"ribbon poses", {}});
  pass.set_pipeline(pipeline);
  pass.set_bind_group(0, empty);
  pass.set_bind_group(1, empty);
  for (GpuSlot<D>& slot : slots) {
    if (!slot.visible) continue;
    slot.ribbon.for_each_part([&](RibbonSlot<D>& part) {
      if (!due(part)) return;
      const ComputeDispatch groups = compute_dispatch(part.posed_vertex_count);
      pass.set_bind_group(2, *part.pose_group);
      pass.dispatch(groups.x, groups.y, groups.z);
      part.poses_pending = false;
    });
  }
  return true;
}

}  // namespace vexora::render
