// RibbonPosePass: the compute pipeline "ribbon poses" over the program of
// that name, with the empty group at 0 and 1 and the scene's "ribbon poses"
// layout at 2. The frame prologue hands it to
// `GpuScene::record_ribbon_poses`, which poses the pending slots once per
// image.
#pragma once

#include "vexora/render/error.hpp"
#include "vexora/render/passes/pipeline_set.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render {

struct RibbonPosePass {
  using Device = webgpu::WebGpuDevice;

  Device::Pipeline pipeline;  // "ribbon poses"

  // The module is released once the pipeline exists; a module or pipeline
  // failure is returned and nothing is kept.
  static RenderResult<RibbonPosePass> create(const PipelineMaker<Device>& maker,
                                             const Device::BindGroupLayout& empty,
                                             const Device::BindGroupLayout& poses);
};

}  // namespace vexora::render
