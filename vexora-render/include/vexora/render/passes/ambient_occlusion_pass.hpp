// AmbientOcclusionPass: the pass "molecular ambient occlusion", which
// writes how much ambient light (red) and key light (green) reaches every
// opaque pixel into "ambient visibility and contact shadow". Below the full
// quality levels it draws the deterministic screen-space program
// (shaders/ambient_occlusion.wgsl); at them, every traced slot multiplies
// its ray-traced occlusion into the target (shaders/quality/).
#pragma once

#include <optional>

#include "vexora/core/representation/kind.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/graph/node.hpp"
#include "vexora/render/passes/pipeline_set.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render {

// The pipelines of the occlusion traced through ray queries on the slots'
// acceleration structures, and the layout of their group 3.
struct HardwareQualityPipelines {
  using Device = webgpu::WebGpuDevice;

  Device::BindGroupLayout scene;  // "group3: quality ray-query scene"
  VisualPipelineSet<Device> pipelines;
};

// What the choice of traced slots reads of a representation slot.
struct TracedSlotInput {
  core::RepresentationKind kind = core::RepresentationKind::Spacefill;
  bool visible = false;  // drawn this frame
  bool translucent = false;
  std::uint32_t atom_count = 0;
  bool tracing_group = false;  // its "group2: quality tracing" group exists
};

// Whether a slot is traced at the full quality levels: visible, opaque,
// with atoms and a tracing group, of kind Spacefill, BallAndStick,
// Licorice or Surface. Points, lines and ribbons occlude nothing there.
bool traces_occlusion(const TracedSlotInput& slot);

struct AmbientOcclusionPass {
  using Device = webgpu::WebGpuDevice;

  // "group1: ambient occlusion inputs": frame depth, normal-roughness.
  Device::BindGroupLayout inputs;
  // "molecular ambient occlusion": the screen-space program.
  Device::Pipeline screen_space;
  // "progressive molecular ray-traced occlusion" of the module "quality_ao":
  // [group0: per-frame, group1: inputs, group2: quality tracing], one
  // Rgba8Unorm target blended multiplicatively.
  VisualPipelineSet<Device> traced;
  // Only on a device with ray queries whose pipelines were made.
  std::optional<HardwareQualityPipelines> hardware;

  // The screen-space pipeline, then the traced set; failures of either are
  // returned. The hardware set follows and never fails the pass.
  static RenderResult<AmbientOcclusionPass> create(
      const PipelineMaker<Device>& maker, const Device::BindGroupLayout& per_frame,
      const Device::BindGroupLayout& quality_tracing);
  // The "molecular ambient occlusion" node: nothing for a scene of massive
  // point sets only, without its target or without the frame bindings.
  static void record(FrameContext& context);
};

// The ray-query pipelines, or none: always none on devices without ray
// queries, and none whenever one of them cannot be made, so the occlusion
// keeps to the portable traversal.
std::optional<HardwareQualityPipelines> create_hardware_quality(
    const PipelineMaker<webgpu::WebGpuDevice>& maker,
    const webgpu::WebGpuDevice::BindGroupLayout& per_frame,
    const webgpu::WebGpuDevice::BindGroupLayout& inputs,
    const webgpu::WebGpuDevice::BindGroupLayout& quality_tracing);

}  // namespace vexora::render
