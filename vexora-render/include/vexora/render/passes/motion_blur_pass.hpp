// MotionBlurPass: the nine-tap camera-shutter motion blur along each
// pixel's screen-space motion (shaders/post/motion_blur.wgsl). Built only
// when the plan enables motion blur.
#pragma once

#include "vexora/render/error.hpp"
#include "vexora/render/graph/node.hpp"
#include "vexora/render/passes/pipeline_set.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render {

struct MotionBlurPass {
  using Device = webgpu::WebGpuDevice;

  // "group1: motion blur inputs": the latest HDR image, the opaque
  // screen-space motion and the temporal pass's bilinear sampler.
  Device::BindGroupLayout inputs;
  Device::Pipeline pipeline;  // "camera-shutter motion blur"

  static RenderResult<MotionBlurPass> create(const PipelineMaker<Device>& maker,
                                             const Device::BindGroupLayout& per_frame);
  // "camera-shutter motion blur": nothing without the pass, the blurred
  // texture or its source group (for a pair, the history index's member).
  static void record(FrameContext& context);
};

}  // namespace vexora::render
