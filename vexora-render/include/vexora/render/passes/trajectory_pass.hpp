// TrajectoryPass: the compute pipeline "trajectory interpolation" over the
// program of that name, which the GPU structures carry beside their
// trajectory buffers. The frame prologue hands it to
// `GpuScene::record_trajectories`, which dispatches it once per pending
// structure.
#pragma once

#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render {

struct TrajectoryPass {
  using Device = webgpu::WebGpuDevice;

  Device::Pipeline pipeline;  // "trajectory interpolation"

  // The module "trajectory interpolation" and its one pipeline over the
  // layout of that name; the module is released once the pipeline exists.
  // A device failure is returned as a GPU error and nothing is kept.
  static RenderResult<TrajectoryPass> create(const Device& device,
                                             const Device::BindGroupLayout& layout);
};

}  // namespace vexora::render
