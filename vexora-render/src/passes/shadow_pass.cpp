#include "vexora/render/passes/shadow_pass.hpp"

#include <utility>

#include "vexora/render/passes/frame_context.hpp"
#include "vexora/render/passes/visual_pipeline_choice.hpp"
#include "vexora/render/scene_gpu/draw_lists.hpp"

namespace vexora::render {
namespace {

namespace wg = webgpu;
using trevanix::core::err;
using Device = ShadowPass::Device;

constexpr ResourceId kShadowMap = 21;
// Pipeline families of the casters (positions in kPipelineFamilies).
constexpr std::size_t kShadowSphereFamily = 8;
constexpr std::size_t kShadowBondFamily = 9;

}  // namespace

bool casts_sphere_shadows(const ShadowSlotInput& slot, bool full_quality) {
  if (!slot.bind_group || !slot.atom_draw.has_value() || !slot.visible || slot.translucent) {
    return false;
  }
  if (slot.atom_count == 0 || (!full_quality && slot.atom_count > kShadowSphereLimit)) {
    return false;
  }
  return draw_list_detail::is_sphere_kind(slot.kind) || slot.as_spheres;
}

bool casts_bond_shadows(const ShadowSlotInput& slot, bool full_quality) {
  if (!slot.bind_group || !slot.bond_draw.has_value() || !slot.visible || slot.translucent) {
    return false;
  }
  return slot.bond_count != 0 && (full_quality || slot.bond_count <= kShadowBondLimit);
}

ShadowSlotInput shadow_slot_input(const GpuSlot<Device>& slot) {
  ShadowSlotInput input;
  input.kind = slot.kind;
  input.visible = slot.visible && slot.draw_state == 1;
  input.translucent = (slot.translucent & 1u) != 0;
  input.as_spheres = (slot.flags & kAsSpheresFlag) != 0;
  input.bind_group = slot.draw_bind_group.has_value();
  input.atom_count = slot.atom_count;
  input.bond_count = slot.bond_count;
  input.atom_draw = slot.indirect_slots[0];
  input.bond_draw = slot.indirect_slots[1];
  return input;
}

RenderResult<ShadowPass> ShadowPass::create(const PipelineMaker<Device>& maker,
                                            const Device::BindGroupLayout& per_frame,
                                            const Device::BindGroupLayout& per_representation,
                                            const Device::BindGroupLayout& empty) {
  auto module = maker.module("analytic molecular shadows", "shadow/analytic.wgsl");
  if (!module.ok()) return err(std::move(module).error());
  // No colour target and no hardware bias: the lighting biases its lookup.
  auto set = [&](const char* label, const char* vertex, const char* fragment) {
    return VisualPipelineSet<Device>::build(
        maker, VisualPipelineDesc<Device>{label,
                                          &module.value(),
                                          vertex,
                                          fragment,
                                          {&per_frame, &empty, &per_representation},
                                          {},
                                          gbuffer_depth<Device>()});
  };
  auto spheres = set("sphere shadow map", "vs_shadow_sphere", "fs_shadow_sphere");
  if (!spheres.ok()) return err(std::move(spheres).error());
  auto bonds = set("bond shadow map", "vs_shadow_bond", "fs_shadow_bond");
  if (!bonds.ok()) return err(std::move(bonds).error());
  return ShadowPass{std::move(spheres).value(), std::move(bonds).value()};
}

void ShadowPass::record(FrameContext& context) {
  if (context.scene.is_massive_points_only() || !context.registry.shadow ||
      !context.registry.empty) {
    return;
  }
  const auto* map = context.view(kShadowMap);
  if (map == nullptr) return;
  // Cleared to 0.0, the far end of reversed depth: where nothing casts,
  // every receiver is lit.
  wg::WebGpuRenderPass pass = context.encoder.begin_render_pass(wg::RenderPassDesc{
      "scene-fit analytic shadows",
      {},
      wg::DepthAttachment{std::cref(*map), wg::Clear<float>{0.0f}, false},
      std::nullopt});
  pass.set_bind_group(0, context.scene.per_frame);
  pass.set_bind_group(1, context.registry.empty->group);
  const GpuScene<Device>& scene = context.scene;
  const std::optional<Device::Buffer>& arguments = scene.indirect_args.buffer();
  if (!arguments) return;
  const ShadowPass& self = *context.registry.shadow;
  const bool full = context.high_quality;
  // Casters ignore clip planes: no clipped family, whatever the slot's bit.
  const Device::Pipeline* bound = nullptr;
  auto use = [&](const Device::Pipeline& pipeline) {
    if (&pipeline != bound) pass.set_pipeline(pipeline);
    bound = &pipeline;
  };
  for (const GpuSlot<Device>& slot : scene.slots) {
    const ShadowSlotInput input = shadow_slot_input(slot);
    if (!casts_sphere_shadows(input, full)) continue;
    use(choose_visual_pipeline(self.spheres.pipelines, slot.flags,
                               slot.specializations[kShadowSphereFamily], scene.pipelines));
    pass.set_bind_group(2, *slot.draw_bind_group);
    pass.draw_indirect(*arguments, *input.atom_draw);
  }
  for (const GpuSlot<Device>& slot : scene.slots) {
    const ShadowSlotInput input = shadow_slot_input(slot);
    if (!casts_bond_shadows(input, full)) continue;
    use(choose_visual_pipeline(self.bonds.pipelines, slot.flags,
                               slot.specializations[kShadowBondFamily], scene.pipelines));
    pass.set_bind_group(2, *slot.draw_bind_group);
    pass.draw_indirect(*arguments, *input.bond_draw);
  }
}

}  // namespace vexora::render
