// InteractionPass: the "interaction glyphs" pipeline over the rows culling
// kept, drawn into the weighted transparency targets and the picking
// attachments, depth-tested against the opaque scene without depth writes
// (shaders/interaction/glyphs.wgsl).
#pragma once

#include "vexora/render/error.hpp"
#include "vexora/render/passes/pipeline_set.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render {

struct FrameContext;

struct InteractionPass {
  using Device = webgpu::WebGpuDevice;
  Device::Pipeline glyphs;  // "interaction glyphs"

  // Group 1 is `empty`; group 2 the glyph table layout.
  static RenderResult<InteractionPass> create(const PipelineMaker<Device>& maker,
                                              const Device::BindGroupLayout& per_frame,
                                              const Device::BindGroupLayout& empty,
                                              const Device::BindGroupLayout& glyph_table);

  // "molecular interaction glyphs": one indirect draw, only when the table
  // has rows, its draw group and arguments, and the five targets exist.
  static void record(FrameContext& context);
};

}  // namespace vexora::render
