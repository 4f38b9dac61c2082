// AoDenoisePass: the pass "occlusion denoise", an edge-aware filter of the
// occlusion image into "denoised ambient visibility and contact shadow",
// which the lighting reads (shaders/occlusion_denoise.wgsl).
#pragma once

#include "vexora/render/error.hpp"
#include "vexora/render/graph/node.hpp"
#include "vexora/render/passes/pipeline_set.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render {

struct AoDenoisePass {
  using Device = webgpu::WebGpuDevice;

  // "group1: occlusion denoise inputs": the occlusion image, frame depth,
  // normal-roughness.
  Device::BindGroupLayout inputs;
  // "occlusion denoise".
  Device::Pipeline pipeline;

  static RenderResult<AoDenoisePass> create(const PipelineMaker<Device>& maker,
                                            const Device::BindGroupLayout& per_frame);
  // The "occlusion denoise" node: nothing for a scene of massive point sets
  // only, without its target or without the frame bindings.
  static void record(FrameContext& context);
};

}  // namespace vexora::render
