/*
 * Shades the frame into the HDR lighting target with one full-screen draw. Creation builds two
 * pipelines from the same shader entry, one with an override constant for scenes made only of
 * massive points, and recording picks between them. When the frame offers a limited reach, the
 * pass keeps the old image and works on that part; otherwise it clears first.
 */
#include "vexora/render/passes/lighting_pass.hpp"

#include <utility>

#include "vexora/render/passes/frame_context.hpp"

namespace vexora::render {
namespace {

namespace wg = webgpu;
using trevanix::core::err;
using Device = LightingPass::Device;

constexpr ResourceId kHdrLighting = 6;
// A covered pixel's normal variance reads its 2 x 2 quad.
constexpr std::uint32_t kLightingRadius = 1;

}  // namespace

RenderResult<LightingPass> LightingPass::create(const PipelineMaker<Device>& maker,
                                                const Device::BindGroupLayout& per_frame) {
  // The input layout is derived from the realtime resource table and stored in the pass beside the
  // pipelines built with it.
  const std::vector<TransientResourceDesc> table = realtime_resources();
  Device::BindGroupLayout inputs = frame_input_layout(
      maker.device, "group1: deferred lighting inputs", frame_inputs::kDeferredLighting, table);
  auto module = maker.module("lighting", "lighting.wgsl");
  if (!module.ok()) return err(std::move(module).error());
  const std::uint8_t hdr = Device::Values::format_rgba16_float;
  auto deferred = fullscreen_pipeline(maker, "HDR deferred lighting", {&per_frame, &inputs},
                                      module.value(), "fs_lighting", hdr);
  if (!deferred.ok()) return err(std::move(deferred).error());
  auto points = fullscreen_pipeline(maker, "HDR point-cloud lighting", {&per_frame, &inputs},
                                    module.value(), "fs_lighting", hdr, {{"MASSIVE_POINTS", 1.0}});
  if (!points.ok()) return err(std::move(points).error());
  // The array order is the index used in record: 0 for the general pipeline, 1 for massive points.
  return LightingPass{std::move(inputs), {std::move(deferred).value(), std::move(points).value()}};
}

void LightingPass::record(FrameContext& context) {
  const auto* target = context.view(kHdrLighting);
  if (target == nullptr || context.bindings == nullptr || !context.registry.lighting ||
      !context.bindings->deferred_lighting) {
    return;
  }
  const LightingPass& self = *context.registry.lighting;
  // A background pixel shows the backdrop, the same in every sample.
  const bool limited = context.reach && context.outside_kept;
  // A clear load operation covers the whole attachment whatever the scissor, so a limited pass
  // must load or it would lose the pixels outside the reach.
  wg::WebGpuRenderPass pass = context.encoder.begin_render_pass(wg::RenderPassDesc{
      "HDR deferred lighting",
      {wg::ColorAttachment{std::cref(*target),
                           limited ? wg::LoadOp<wg::Color>{wg::Load{}}
                                   : wg::LoadOp<wg::Color>{wg::Clear<wg::Color>{{0, 0, 0, 1}}}}},
      std::nullopt,
      std::nullopt});
  // The radius tells that a pixel's result also depends on neighbours one pixel away.
  if (limited) limit_to(pass, *context.reach, kLightingRadius);
  pass.set_pipeline(self.pipelines[context.scene.is_massive_points_only() ? 1 : 0]);
  pass.set_bind_group(0, context.scene.per_frame);
  pass.set_bind_group(1, *context.bindings->deferred_lighting);
  // Three vertices and the instance range 0 up to 1 make one triangle.
  pass.draw(3, 0, 1);
}

}  // namespace vexora::render
