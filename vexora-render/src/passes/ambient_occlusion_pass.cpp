#include "vexora/render/passes/ambient_occlusion_pass.hpp"

#include <utility>
#include <vector>

#include "vexora/render/passes/frame_context.hpp"

namespace vexora::render {
namespace {

namespace wg = webgpu;
using trevanix::core::err;
using Device = AmbientOcclusionPass::Device;

constexpr ResourceId kAmbientVisibility = 5;

}  // namespace

RenderResult<AmbientOcclusionPass> AmbientOcclusionPass::create(
    const PipelineMaker<Device>& maker, const Device::BindGroupLayout& per_frame) {
  const std::vector<TransientResourceDesc> table = realtime_resources();
  Device::BindGroupLayout inputs = frame_input_layout(
      maker.device, "group1: ambient occlusion inputs", frame_inputs::kAmbientOcclusion, table);
  auto module = maker.module("ambient_occlusion", "ambient_occlusion.wgsl");
  if (!module.ok()) return err(std::move(module).error());
  auto screen_space = fullscreen_pipeline(maker, "molecular ambient occlusion",
                                          {&per_frame, &inputs}, module.value(),
                                          "fs_ambient_occlusion",
                                          Device::Values::format_rgba8_unorm);
  if (!screen_space.ok()) return err(std::move(screen_space).error());
  // The traced occlusion of the full quality levels (its portable program,
  // then the hardware set, whose failures are not errors) is built here,
  // after the screen-space pipeline, once its programs exist.
  return AmbientOcclusionPass{std::move(inputs), std::move(screen_space).value()};
}

void AmbientOcclusionPass::record(FrameContext& context) {
  const auto* target = context.view(kAmbientVisibility);
  if (context.scene.is_massive_points_only() || target == nullptr ||
      context.bindings == nullptr || !context.registry.ambient_occlusion_pass ||
      !context.bindings->ambient_occlusion) {
    return;
  }
  const AmbientOcclusionPass& self = *context.registry.ambient_occlusion_pass;
  // Cleared to full visibility: the traced slots of the full quality levels
  // multiply their occlusion into it.
  wg::WebGpuRenderPass pass = context.encoder.begin_render_pass(wg::RenderPassDesc{
      "molecular ambient occlusion",
      {wg::ColorAttachment{std::cref(*target), wg::Clear<wg::Color>{{1, 1, 1, 1}}}},
      std::nullopt,
      std::nullopt});
  // At the full quality levels the screen-space program is not drawn; the
  // traced slots join here once their programs exist, and until then the
  // image stays unoccluded.
  if (context.high_quality) return;
  pass.set_pipeline(self.screen_space);
  pass.set_bind_group(0, context.scene.per_frame);
  pass.set_bind_group(1, *context.bindings->ambient_occlusion);
  pass.draw(3, 0, 1);
}

}  // namespace vexora::render
