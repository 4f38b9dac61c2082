// LabelPass: the label decluttering compute step and the three label
// pipelines (glyphs, guides, markers) over the decluttered records, drawn
// into the weighted transparency targets and the picking attachments,
// depth-tested against the opaque scene (shaders/label/). OverlayPass: the
// four screen-overlay pipelines drawn over the tonemapped output with
// straight alpha, no depth and no picking (shaders/overlay/).
#pragma once

#include <cstdint>

#include "vexora/render/error.hpp"
#include "vexora/render/graph/node.hpp"
#include "vexora/render/passes/pipeline_set.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render {

struct LabelPass {
  using Device = webgpu::WebGpuDevice;

  Device::Pipeline declutter;  // "deterministic label decluttering"
  Device::Pipeline glyphs;     // "semantic label glyphs"
  Device::Pipeline guides;     // "semantic label guides"
  Device::Pipeline markers;    // "semantic label markers"

  // Group 1 of every pipeline is `empty`. The first failing module or
  // pipeline ends construction with its error.
  static RenderResult<LabelPass> create(const PipelineMaker<Device>& maker,
                                        const Device::BindGroupLayout& per_frame,
                                        const Device::BindGroupLayout& empty,
                                        const Device::BindGroupLayout& declutter,
                                        const Device::BindGroupLayout& visible);

  // "semantic label decluttering": one workgroup, only when the label
  // table has labels and its declutter group.
  static void record_declutter(FrameContext& context);
  // "semantic labels and measurements": the three pipelines in order, each
  // one indirect draw of the same arguments, only when the visible group,
  // labels, the arguments and the five targets exist.
  static void render(FrameContext& context);
};

struct OverlayPass {
  using Device = webgpu::WebGpuDevice;

  Device::Pipeline glyphs;      // "overlay glyphs"
  Device::Pipeline gradients;   // "overlay gradients"
  Device::Pipeline scale_bars;  // "overlay scale bars"
  Device::Pipeline axes;        // "overlay axes"

  static RenderResult<OverlayPass> create(const PipelineMaker<Device>& maker,
                                          std::uint8_t presentation_format,
                                          const Device::BindGroupLayout& per_frame,
                                          const Device::BindGroupLayout& empty,
                                          const Device::BindGroupLayout& overlays);

  // "screen overlays": loads the output and draws the four pipelines in
  // order from one argument block, only when the overlay group, overlays
  // and the arguments exist.
  static void record(FrameContext& context);
};

}  // namespace vexora::render
