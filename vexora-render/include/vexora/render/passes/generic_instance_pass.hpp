// The rigid instance batches: "generic analytic instances", the opaque ones
// drawn in the analytic primitives node after the points, the translucent
// ones in the transparent primitives node. Six opaque pipelines over one
// program, one per part shape (sphere, capsule) and visual variant (no
// program, an entity program, a fragment program), bound [group0:
// per-frame, empty, "group2: generic analytic instances"]; six transparent
// ones over the same source compiled again as "transparent generic analytic
// instances", bound [per-frame, the transparent opaque-scene inputs, the
// same group 2]. Each draw of the table's draw list picks its pipeline by
// shape and pipeline flags.
#pragma once

#include <array>
#include <cstdint>

#include "vexora/render/error.hpp"
#include "vexora/render/graph/node.hpp"
#include "vexora/render/passes/pipeline_set.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render {

template <class D>
struct GpuScene;

struct GenericInstancePass {
  using Device = webgpu::WebGpuDevice;
  // [shape: sphere, capsule][variant: flags 0, 16, 48]
  using Pipelines = std::array<std::array<Device::Pipeline, 3>, 2>;
  Pipelines pipelines;
  // "group1: transparent opaque-scene inputs", equivalent to the
  // transparency pass's own, whose group the transparent draws bind.
  Device::BindGroupLayout transparent_inputs;
  Pipelines transparent;

  // The pipeline of one draw: shape 3 is a capsule, anything else a sphere;
  // flags 48 has a fragment program, 16 an entity program, else none.
  static const Device::Pipeline& pipeline(const Pipelines& set, std::uint32_t shape,
                                          std::uint8_t flags);

  static RenderResult<GenericInstancePass> create(const PipelineMaker<Device>& maker,
                                                  const Device::BindGroupLayout& per_frame,
                                                  const Device::BindGroupLayout& empty,
                                                  const Device::BindGroupLayout& instances);
  static void record(FrameContext& context);
};

// Whether any rigid instance batch has a translucent draw this frame.
bool any_translucent_instance_draw(const GpuScene<webgpu::WebGpuDevice>& scene);

// The translucent instance draws into a transparency pass that has its
// groups 0 and 1 set; nothing without the generic instance pass.
void record_translucent_instances(webgpu::WebGpuRenderPass& pass, const FrameContext& context);

}  // namespace vexora::render
