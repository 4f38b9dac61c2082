// BloomPass: a quarter-resolution bright pass of the latest HDR image and a
// separable Gaussian blur of it, which the tonemap adds back
// (shaders/post/bloom.wgsl). Built only when the plan enables bloom.
#pragma once

#include <array>

#include "vexora/render/error.hpp"
#include "vexora/render/graph/node.hpp"
#include "vexora/render/passes/pipeline_set.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render {

struct BloomPass {
  using Device = webgpu::WebGpuDevice;

  // "group1: bloom source": the one texture each stage reads.
  Device::BindGroupLayout inputs;
  // "bloom bright pass", "bloom horizontal blur", "bloom vertical blur".
  std::array<Device::Pipeline, 3> pipelines;

  static RenderResult<BloomPass> create(const PipelineMaker<Device>& maker,
                                        const Device::BindGroupLayout& per_frame);
  // "bloom bright pass" into "bloom ping", from the latest HDR image (for a
  // pair, the history index's member).
  static void bright(FrameContext& context);
  // "bloom horizontal blur": "bloom ping" into "bloom pong".
  static void horizontal(FrameContext& context);
  // "bloom vertical blur": "bloom pong" into "bloom resolved".
  static void vertical(FrameContext& context);
};

}  // namespace vexora::render
