// DepthOfFieldPass: the thin-lens depth of field between the temporal
// resolve and the tonemap: a 16 x 16 tile classification of the largest
// circle of confusion, then an occlusion-aware gather bounded by each
// tile's radius (shaders/dof/depth_of_field.wgsl). Built only when the plan
// enables depth of field.
#pragma once

#include "vexora/render/error.hpp"
#include "vexora/render/graph/node.hpp"
#include "vexora/render/passes/pipeline_set.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render {

struct DepthOfFieldPass {
  using Device = webgpu::WebGpuDevice;

  // "group1: depth-of-field tile classification": the frame depth.
  Device::BindGroupLayout tile_inputs;
  // "group2: depth-of-field gather inputs": the history written this
  // sample, the frame depth, the tile texture.
  Device::BindGroupLayout gather_inputs;
  Device::Pipeline classify_pipeline;  // "depth-of-field tile classification"
  Device::Pipeline gather_pipeline;    // "depth-of-field bounded gather"

  // `empty` fills group 1 of the gather pipeline, which binds its inputs
  // as group 2.
  static RenderResult<DepthOfFieldPass> create(const PipelineMaker<Device>& maker,
                                               const Device::BindGroupLayout& per_frame,
                                               const Device::BindGroupLayout& empty);
  // "depth-of-field tile classification": nothing without the pass, the
  // tile texture or its input group.
  static void classify(FrameContext& context);
  // "depth-of-field bounded gather": nothing without the pass, the resolved
  // texture or the gather pair member of the history index.
  static void resolve(FrameContext& context);
};

}  // namespace vexora::render
