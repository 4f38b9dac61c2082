// The opaque rigid instance batches: "generic analytic instances", drawn
// in the analytic primitives node after the points. Six pipelines over one
// program, one per part shape (sphere, capsule) and visual variant (no
// program, an entity program, a fragment program), bound [group0:
// per-frame, empty, "group2: generic analytic instances"]. Each draw of the
// table's draw list picks its pipeline by shape and pipeline flags.
#pragma once

#include <array>
#include <cstdint>

#include "vexora/render/error.hpp"
#include "vexora/render/graph/node.hpp"
#include "vexora/render/passes/pipeline_set.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render {

struct GenericInstancePass {
  using Device = webgpu::WebGpuDevice;
  // [shape: sphere, capsule][variant: flags 0, 16, 48]
  std::array<std::array<Device::Pipeline, 3>, 2> pipelines;

  // The pipeline of one draw: shape 3 is a capsule, anything else a sphere;
  // flags 48 has a fragment program, 16 an entity program, else none.
  const Device::Pipeline& pipeline(std::uint32_t shape, std::uint8_t flags) const;

  static RenderResult<GenericInstancePass> create(const PipelineMaker<Device>& maker,
                                                  const Device::BindGroupLayout& per_frame,
                                                  const Device::BindGroupLayout& empty,
                                                  const Device::BindGroupLayout& instances);
  static void record(FrameContext& context);
};

}  // namespace vexora::render
