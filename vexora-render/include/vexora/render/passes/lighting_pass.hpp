// LightingPass: the pass "HDR deferred lighting", which turns the opaque
// G-buffer into the scene-linear "HDR lighting" image with the shared
// material model (shaders/lighting.wgsl and include/material/).
#pragma once

#include <array>

#include "vexora/render/error.hpp"
#include "vexora/render/graph/node.hpp"
#include "vexora/render/passes/pipeline_set.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render {

struct LightingPass {
  using Device = webgpu::WebGpuDevice;

  // "group1: deferred lighting inputs": albedo-material, normal-roughness,
  // frame depth, denoised ambient visibility, shadow map; read with texel
  // loads only.
  Device::BindGroupLayout inputs;
  // 0 "HDR deferred lighting"; 1 "HDR point-cloud lighting" (MASSIVE_POINTS).
  std::array<Device::Pipeline, 2> pipelines;

  static RenderResult<LightingPass> create(const PipelineMaker<Device>& maker,
                                           const Device::BindGroupLayout& per_frame);
  // The "HDR deferred lighting" node: nothing without "HDR lighting" or the
  // frame bindings.
  static void record(FrameContext& context);
};

}  // namespace vexora::render
