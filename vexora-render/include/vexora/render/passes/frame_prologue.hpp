// The compute prologue of every sample: the interpolations of the data that
// moves between two timeline frames, recorded on the sample's encoder after
// the frame uniforms are written and before the first node of the pass
// graph, so that every output is complete before culling, the relation
// resolver and the geometry passes read it. Each kind has a compute pass of
// its own, with no timestamp writes.
#pragma once

#include <cstdint>

#include "vexora/render/passes/registry.hpp"
#include "vexora/render/scene_gpu/gpu_scene.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render {

// What one prologue recorded: a flag per interpolation pass.
struct FramePrologue {
  bool attribute_timelines = false;
  bool instance_timelines = false;
  bool point_timelines = false;     // P
  bool trajectories = false;        // T
  bool paged_trajectories = false;  // G
  // One advection step of the moving particles.
  bool particle_motion = false;
  std::uint32_t surface_fields = 0;  // fields computed
  bool occupancies = false;
  // Ribbon slots posed for the image (the first sample after a request).
  bool ribbon_poses = false;
  // P or T or G: positions the dynamic relations resolve against moved.
  // Attribute and instance timelines do not count.
  bool sources_moved = false;

  friend bool operator==(const FramePrologue&, const FramePrologue&) = default;
};

// Records, in this order: attribute timelines, instance timelines, point
// timelines, particle motion, structure trajectories, ribbon poses, paged
// trajectories, dynamic relations, occupancy, surface fields, the
// hardware-quality builds. A step whose pass or table does not exist yet,
// or whose table is empty, records nothing. Structure trajectories and
// ribbon poses clear their pending flags, so only the first sample after a
// change (or, for poses, after the image's request) records them.
FramePrologue record_frame_prologue(GpuScene<webgpu::WebGpuDevice>& scene,
                                    const PassRegistry<webgpu::WebGpuDevice>& registry,
                                    webgpu::WebGpuDevice::CommandEncoder& encoder,
                                    bool high_quality);

}  // namespace vexora::render
