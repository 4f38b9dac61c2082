#include "vexora/render/passes/ambient_occlusion_pass.hpp"

#include <utility>
#include <vector>

#include "vexora/render/passes/frame_context.hpp"
#include "vexora/render/passes/visual_pipeline_choice.hpp"
#include "vexora/render/scene_gpu/specialization.hpp"

namespace vexora::render {
namespace {

namespace wg = webgpu;
using trevanix::core::err;
using Device = AmbientOcclusionPass::Device;

constexpr ResourceId kAmbientVisibility = 5;
// Each pixel traces from its own surface point only.
constexpr std::uint32_t kAmbientOcclusionRadius = 0;

TracedSlotInput traced_slot_input(const GpuSlot<Device>& slot) {
  TracedSlotInput input;
  input.kind = slot.kind;
  input.visible = slot.visible && slot.draw_state == 1;
  input.translucent = (slot.translucent & 1u) != 0;
  input.atom_count = slot.atom_count;
  input.tracing_group = slot.quality_bind_group.has_value();
  return input;
}

}  // namespace

bool traces_occlusion(const TracedSlotInput& slot) {
  using K = core::RepresentationKind;
  if (!slot.visible || slot.translucent || slot.atom_count == 0 || !slot.tracing_group) {
    return false;
  }
  return slot.kind == K::Spacefill || slot.kind == K::BallAndStick || slot.kind == K::Licorice ||
         slot.kind == K::Surface;
}

std::optional<HardwareQualityPipelines> create_hardware_quality(
    const PipelineMaker<Device>&, const Device::BindGroupLayout&, const Device::BindGroupLayout&,
    const Device::BindGroupLayout&) {
  // The WebGPU implementation in use exposes no acceleration structures or
  // ray queries, so no device opened here reports them, and the ray-query
  // program cannot be compiled without them: the set is never made and
  // every slot takes the portable traversal, which renders the same images.
  return std::nullopt;
}

RenderResult<AmbientOcclusionPass> AmbientOcclusionPass::create(
    const PipelineMaker<Device>& maker, const Device::BindGroupLayout& per_frame,
    const Device::BindGroupLayout& quality_tracing) {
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
  auto quality = maker.module("quality_ao", "quality/ambient_occlusion.wgsl");
  if (!quality.ok()) return err(std::move(quality).error());
  auto traced = VisualPipelineSet<Device>::build(
      maker, VisualPipelineDesc<Device>{"progressive molecular ray-traced occlusion",
                                        &quality.value(),
                                        "vs_fullscreen",
                                        "fs_quality_ao",
                                        {&per_frame, &inputs, &quality_tracing},
                                        {{blend_mode::kMultiplicative,
                                          Device::Values::format_rgba8_unorm}},
                                        std::nullopt});
  if (!traced.ok()) return err(std::move(traced).error());
  auto hardware = create_hardware_quality(maker, per_frame, inputs, quality_tracing);
  return AmbientOcclusionPass{std::move(inputs), std::move(screen_space).value(),
                              std::move(traced).value(), std::move(hardware)};
}

void AmbientOcclusionPass::record(FrameContext& context) {
  const auto* target = context.view(kAmbientVisibility);
  if (context.scene.is_massive_points_only() || target == nullptr ||
      context.bindings == nullptr || !context.registry.ambient_occlusion_pass ||
      !context.bindings->ambient_occlusion) {
    return;
  }
  const AmbientOcclusionPass& self = *context.registry.ambient_occlusion_pass;
  // Cleared to full visibility: the traced slots multiply their occlusion
  // into it.
  wg::WebGpuRenderPass pass = context.encoder.begin_render_pass(wg::RenderPassDesc{
      "molecular ambient occlusion",
      {wg::ColorAttachment{std::cref(*target), wg::Clear<wg::Color>{{1, 1, 1, 1}}}},
      std::nullopt,
      std::nullopt});
  // A background pixel leaves the cleared visibility as it is, so the
  // clear alone gives every pixel the scene cannot reach its value.
  if (context.reach) limit_to(pass, *context.reach, kAmbientOcclusionRadius);
  pass.set_bind_group(0, context.scene.per_frame);
  pass.set_bind_group(1, *context.bindings->ambient_occlusion);
  if (!context.high_quality) {
    pass.set_pipeline(self.screen_space);
    pass.draw(3, 0, 1);
    return;
  }
  // Full quality: the screen-space program is not drawn; each traced slot
  // draws the full-screen triangle with its own tracing group. Without the
  // hardware set every slot takes the portable traversal.
  const GpuScene<Device>& scene = context.scene;
  const Device::Pipeline* bound = nullptr;
  for (const GpuSlot<Device>& slot : scene.slots) {
    if (!traces_occlusion(traced_slot_input(slot))) continue;
    const Device::Pipeline& pipeline =
        choose_visual_pipeline(self.traced.pipelines, slot.flags,
                               slot.specializations[kAmbientOcclusionFamily], scene.pipelines);
    if (&pipeline != bound) pass.set_pipeline(pipeline);
    bound = &pipeline;
    pass.set_bind_group(2, *slot.quality_bind_group);
    pass.draw(3, 0, 1);
  }
}

}  // namespace vexora::render
