// OccupancyPass: the five compute pipelines of the program "temporal
// occupancy accumulation", each with the scene's layout of that name as
// group 0. The frame prologue hands them to `GpuScene::record_occupancies`.
#pragma once

#include "vexora/render/error.hpp"
#include "vexora/render/passes/pipeline_set.hpp"
#include "vexora/render/scene_gpu/gpu_occupancy.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render {

struct OccupancyPass {
  using Device = webgpu::WebGpuDevice;
  Device::Pipeline clear;    // "clear temporal occupancy"
  Device::Pipeline decay;    // "decay temporal occupancy"
  Device::Pipeline deposit;  // "deposit temporal occupancy"
  Device::Pipeline resolve;  // "resolve temporal occupancy"
  Device::Pipeline bounds;   // "resolve temporal occupancy bounds"

  // The module is released once the pipelines exist; the first module or
  // pipeline failure is returned and nothing is kept.
  static RenderResult<OccupancyPass> create(const PipelineMaker<Device>& maker,
                                            const Device::BindGroupLayout& layout);

  OccupancyPipelines<Device::Pipeline> pipelines() const {
    return {&clear, &decay, &deposit, &resolve, &bounds};
  }
};

}  // namespace vexora::render
