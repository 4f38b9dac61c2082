/*
 * Draws one full-screen triangle that filters ambient visibility into a target of its own. The
 * pass object holds only the input layout and the pipeline, both made once by create; everything
 * that changes per frame reaches record through the frame context. Depending on whether the area
 * outside the scene's reach can be kept, record either loads the target and limits the draw, or
 * clears it and covers everything.
 */
#include "vexora/render/passes/ao_denoise_pass.hpp"

#include <utility>
#include <vector>

#include "vexora/render/passes/frame_context.hpp"

namespace vexora::render {
namespace {

namespace wg = webgpu;
using trevanix::core::err;
using Device = AoDenoisePass::Device;

constexpr ResourceId kDenoisedAmbientVisibility = 18;
// The 5 x 5 filter.
constexpr std::uint32_t kOcclusionDenoiseRadius = 2;

}  // namespace

// The pipeline is built against the input layout, so the layout comes first and is then moved into
// the result beside it. A failed module or pipeline returns its error before any pass object
// exists.
RenderResult<AoDenoisePass> AoDenoisePass::create(const PipelineMaker<Device>& maker,
                                                  const Device::BindGroupLayout& per_frame) {
  const std::vector<TransientResourceDesc> table = realtime_resources();
  Device::BindGroupLayout inputs = frame_input_layout(
      maker.device, "group1: occlusion denoise inputs", frame_inputs::kOcclusionDenoise, table);
  auto module = maker.module("occlusion denoise", "occlusion_denoise.wgsl");
  if (!module.ok()) return err(std::move(module).error());
  auto pipeline =
      fullscreen_pipeline(maker, "occlusion denoise", {&per_frame, &inputs}, module.value(),
                          "fs_denoise_occlusion", Device::Values::format_rgba8_unorm);
  if (!pipeline.ok()) return err(std::move(pipeline).error());
  return AoDenoisePass{std::move(inputs), std::move(pipeline).value()};
}

void AoDenoisePass::record(FrameContext& context) {
  const auto* target = context.view(kDenoisedAmbientVisibility);
  // With any of these absent no render pass is opened, so the target is neither cleared nor drawn.
  if (context.scene.is_massive_points_only() || target == nullptr ||
      context.bindings == nullptr || !context.registry.ao_denoise_pass ||
      !context.bindings->occlusion_denoise) {
    return;
  }
  const AoDenoisePass& self = *context.registry.ao_denoise_pass;
  // A background pixel passes its visibility through unfiltered, so where
  // the scene cannot reach the target keeps what an earlier sample wrote.
  const bool limited = context.reach && context.outside_kept;
  wg::WebGpuRenderPass pass = context.encoder.begin_render_pass(wg::RenderPassDesc{
      "occlusion denoise",
      {wg::ColorAttachment{std::cref(*target),
                           limited ? wg::LoadOp<wg::Color>{wg::Load{}}
                                   : wg::LoadOp<wg::Color>{wg::Clear<wg::Color>{{1, 1, 0, 0}}}}},
      std::nullopt,
      std::nullopt});
  // Loading and limiting go together: a limited draw after a clear would lose the kept pixels
  // outside. The radius is the filter's reach on each side of its centre, 2 + 1 + 2 = 5 texels.
  if (limited) limit_to(pass, *context.reach, kOcclusionDenoiseRadius);
  pass.set_pipeline(self.pipeline);
  pass.set_bind_group(0, context.scene.per_frame);
  pass.set_bind_group(1, *context.bindings->occlusion_denoise);
  pass.draw(3, 0, 1);
}

}  // namespace vexora::render
