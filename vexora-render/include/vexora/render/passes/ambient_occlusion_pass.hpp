// AmbientOcclusionPass: the pass "molecular ambient occlusion", which
// writes how much ambient light (red) and key light (green) reaches every
// opaque pixel into "ambient visibility and contact shadow". Below the full
// quality levels it draws the deterministic screen-space program
// (shaders/ambient_occlusion.wgsl).
#pragma once

#include "vexora/render/error.hpp"
#include "vexora/render/graph/node.hpp"
#include "vexora/render/passes/pipeline_set.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render {

struct AmbientOcclusionPass {
  using Device = webgpu::WebGpuDevice;

  // "group1: ambient occlusion inputs": frame depth, normal-roughness.
  Device::BindGroupLayout inputs;
  // "molecular ambient occlusion": the screen-space program.
  Device::Pipeline screen_space;

  // The screen-space pipeline is built first and its failures are
  // returned; the traced programs of the full quality levels follow it here
  // once they exist.
  static RenderResult<AmbientOcclusionPass> create(const PipelineMaker<Device>& maker,
                                                   const Device::BindGroupLayout& per_frame);
  // The "molecular ambient occlusion" node: nothing for a scene of massive
  // point sets only, without its target or without the frame bindings.
  static void record(FrameContext& context);
};

}  // namespace vexora::render
