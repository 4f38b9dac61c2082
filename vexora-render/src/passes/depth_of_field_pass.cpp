/*
 * Records depth of field as two full-screen draws, a tile classification into a single-channel
 * target and a gather into a half-float colour target. create builds both pipelines from one
 * shader module, while classify and resolve find the finished pass in the registry and record
 * through draw_dof. Each of the two returns without drawing when its pass, target or bindings are
 * absent.
 */
#include "vexora/render/passes/depth_of_field_pass.hpp"

#include <utility>

#include "vexora/render/passes/frame_context.hpp"

namespace vexora::render {
namespace {

namespace wg = webgpu;
using trevanix::core::err;
using Device = DepthOfFieldPass::Device;

constexpr ResourceId kDofTiles = 12;
constexpr ResourceId kDofResolved = 13;

// Both pipelines clear their target first and draw one full-screen
// triangle.
void draw_dof(FrameContext& context, const char* label, const Device::TextureView& target,
              const Device::Pipeline& pipeline, std::uint32_t inputs_group,
              const Device::BindGroup& inputs) {
  wg::WebGpuRenderPass pass = context.encoder.begin_render_pass(wg::RenderPassDesc{
      label,
      {wg::ColorAttachment{std::cref(target), wg::Clear<wg::Color>{{0, 0, 0, 0}}}},
      std::nullopt,
      std::nullopt});
  pass.set_pipeline(pipeline);
  pass.set_bind_group(0, context.scene.per_frame);
  // The gather pipeline has its inputs in group 2, so group 1 must be filled with the empty group.
  // This dereferences registry.empty, which is why resolve checks it and classify, with inputs in
  // group 1, does not.
  if (inputs_group == 2) pass.set_bind_group(1, context.registry.empty->group);
  pass.set_bind_group(inputs_group, inputs);
  pass.draw(3, 0, 1);
}

}  // namespace

// Returns the first error met. The two input layouts are moved into the result last, because the
// pipeline builds above read them through pointers.
RenderResult<DepthOfFieldPass> DepthOfFieldPass::create(const PipelineMaker<Device>& maker,
                                                        const Device::BindGroupLayout& per_frame,
                                                        const Device::BindGroupLayout& empty) {
  const std::vector<TransientResourceDesc> table = realtime_resources();
  Device::BindGroupLayout tile_inputs =
      frame_input_layout(maker.device, "group1: depth-of-field tile classification",
                         frame_inputs::kDepthOfFieldTile, table);
  Device::BindGroupLayout gather_inputs =
      frame_input_layout(maker.device, "group2: depth-of-field gather inputs",
                         frame_inputs::kDepthOfFieldGather, table);
  auto module = maker.module("thin-lens depth of field", "dof/depth_of_field.wgsl");
  if (!module.ok()) return err(std::move(module).error());
  auto classify =
      fullscreen_pipeline(maker, "depth-of-field tile classification", {&per_frame, &tile_inputs},
                          module.value(), "fs_classify_dof", Device::Values::format_r8_unorm);
  if (!classify.ok()) return err(std::move(classify).error());
  // The empty layout holds the place of group 1, which puts the gather inputs at index 2, the
  // number resolve hands to draw_dof.
  auto gather = fullscreen_pipeline(maker, "depth-of-field bounded gather",
                                    {&per_frame, &empty, &gather_inputs}, module.value(),
                                    "fs_resolve_dof", Device::Values::format_rgba16_float);
  if (!gather.ok()) return err(std::move(gather).error());
  return DepthOfFieldPass{std::move(tile_inputs), std::move(gather_inputs),
                          std::move(classify).value(), std::move(gather).value()};
}

void DepthOfFieldPass::classify(FrameContext& context) {
  const auto& self = context.registry.depth_of_field_pass;
  const auto* target = context.view(kDofTiles);
  // The tile bind group is optional on its own, so it is tested after the bindings pointer and
  // before it is dereferenced below.
  if (!self || target == nullptr || context.bindings == nullptr ||
      !context.bindings->depth_of_field_tile) {
    return;
  }
  draw_dof(context, "depth-of-field tile classification", *target, self->classify_pipeline, 1,
           *context.bindings->depth_of_field_tile);
}

void DepthOfFieldPass::resolve(FrameContext& context) {
  const auto& self = context.registry.depth_of_field_pass;
  const auto* target = context.view(kDofResolved);
  if (!self || target == nullptr || context.bindings == nullptr || !context.registry.empty) {
    return;
  }
  // The pair reads the history this sample wrote: A for index 0, B for 1.
  const std::uint32_t history = context.frame & 1u;
  const auto& pair = context.bindings->depth_of_field_gather;
  // Frame 6 gives index 0 and frame 7 gives index 1. A pair with too few entries skips the draw
  // instead of being read past its end.
  if (history >= pair.size()) return;
  draw_dof(context, "depth-of-field bounded gather", *target, self->gather_pipeline, 2,
           pair[history]);
}

}  // namespace vexora::render
