// TemporalPass: the pass "temporal HDR resolve", which blends each jittered
// sample with the reprojected history into the history written this sample
// (shaders/temporal_resolve.wgsl).
#pragma once

#include "vexora/render/error.hpp"
#include "vexora/render/graph/node.hpp"
#include "vexora/render/passes/pipeline_set.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render {

struct TemporalPass {
  using Device = webgpu::WebGpuDevice;

  // "group1: temporal resolve inputs": current HDR, frame depth, the history
  // read, the sampler below, screen-space motion.
  Device::BindGroupLayout inputs;
  // "temporal history bilinear sampler": clamped, linear, nearest mipmaps;
  // the motion blur samples with it too.
  Device::Sampler sampler;
  Device::Pipeline pipeline;  // "temporal HDR resolve"

  static RenderResult<TemporalPass> create(const PipelineMaker<Device>& maker,
                                           const Device::BindGroupLayout& per_frame);
  // Writes history (frame parity) from the other one; nothing without that
  // history, the frame bindings, or with a history index above 1.
  static void record(FrameContext& context);
};

}  // namespace vexora::render
