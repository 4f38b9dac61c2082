/*
 * Builds the pipeline of the temporal resolve once, then draws it each frame into one of two
 * history targets. The low bit of the frame number picks the target, and the same bit, together
 * with whether the scene has translucency, picks the bind group. The draw covers the whole target
 * or, when the frame is limited to a reach, that region grown by the resolve radius.
 */
#include "vexora/render/passes/temporal_pass.hpp"

#include <utility>

#include "vexora/render/passes/frame_context.hpp"

namespace vexora::render {
namespace {

namespace wg = webgpu;
using trevanix::core::err;
using Device = TemporalPass::Device;

// The resolve reads its pixel's 3 x 3 neighbourhood through the 2 x 2 quad.
constexpr std::uint32_t kTemporalResolveRadius = 2;

}  // namespace

RenderResult<TemporalPass> TemporalPass::create(const PipelineMaker<Device>& maker,
                                                const Device::BindGroupLayout& per_frame) {
  const std::vector<TransientResourceDesc> table = realtime_resources();
  Device::BindGroupLayout inputs = frame_input_layout(
      maker.device, "group1: temporal resolve inputs", frame_inputs::kTemporal, table);
  // Clamped to the edge, linear minification and magnification; the
  // descriptor's defaults give nearest mipmaps, level of detail 0 to 32, no
  // comparison and anisotropy 1.
  Device::Sampler sampler =
      maker.device.create_filtering_sampler("temporal history bilinear sampler");
  auto module = maker.module("temporal resolve", "temporal_resolve.wgsl");
  if (!module.ok()) return err(std::move(module).error());
  auto pipeline =
      fullscreen_pipeline(maker, "temporal HDR resolve", {&per_frame, &inputs}, module.value(),
                          "fs_temporal_resolve", Device::Values::format_rgba16_float);
  if (!pipeline.ok()) return err(std::move(pipeline).error());
  return TemporalPass{std::move(inputs), std::move(sampler), std::move(pipeline).value()};
}

void TemporalPass::record(FrameContext& context) {
  // Consecutive frames alternate targets: frame 6 gives 0 and draws into kHistoryA, frame 7 gives
  // 1 and draws into kHistoryB.
  const std::uint32_t history = context.frame & 1u;
  const auto* target = context.view(history == 0 ? kHistoryA : kHistoryB);
  // Four groups are needed because two translucency states times two history states select among
  // them; with fewer, nothing is recorded.
  if (target == nullptr || context.bindings == nullptr || !context.registry.temporal_pass ||
      context.bindings->temporal_groups.size() < 4) {
    return;
  }
  const std::uint32_t translucent = context.scene.has_translucency() ? 1 : 0;
  // A limited draw must load the target, since a clear ignores the scissor and would wipe the
  // pixels outside the reach.
  const bool limited = context.reach && context.outside_kept;
  wg::WebGpuRenderPass pass = context.encoder.begin_render_pass(wg::RenderPassDesc{
      "temporal HDR resolve",
      {wg::ColorAttachment{std::cref(*target),
                           limited ? wg::LoadOp<wg::Color>{wg::Load{}}
                                   : wg::LoadOp<wg::Color>{wg::Clear<wg::Color>{{0, 0, 0, 0}}}}},
      std::nullopt,
      std::nullopt});
  if (limited) limit_to(pass, *context.reach, kTemporalResolveRadius);
  pass.set_pipeline(context.registry.temporal_pass->pipeline);
  pass.set_bind_group(0, context.scene.per_frame);
  pass.set_bind_group(1, context.bindings->temporal(translucent, history));
  pass.draw(3, 0, 1);
}

}  // namespace vexora::render
