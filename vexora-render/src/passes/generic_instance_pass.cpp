/*
 * Draws batches of analytic spheres and capsules through indirect commands, opaque ones into the
 * G-buffer and translucent ones into a pass the caller has already begun. create builds twelve
 * pipelines: two shapes with three visual variants each, for both the opaque and the transparent
 * set. GenericInstancePass::pipeline picks one of them for a draw from its shape and flags. The
 * translucent path binds just group 2, so its caller must have set groups 0 and 1 on the pass.
 */
#include "vexora/render/passes/generic_instance_pass.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vexora/render/engine/graph_setup.hpp"
#include "vexora/render/passes/frame_context.hpp"
#include "vexora/render/passes/frame_input_layout.hpp"
#include "vexora/render/passes/geometry_passes.hpp"
#include "vexora/render/passes/oit_pass.hpp"
#include "vexora/render/passes/registry.hpp"
#include "vexora/render/scene_gpu/instance_batches.hpp"

namespace vexora::render {

using trevanix::core::err;
using Device = webgpu::WebGpuDevice;

namespace {

// One shape's three visual variants over `module`; the opaque labels name
// the variant, the transparent set keeps one label as the visual sets do.
RenderResult<std::array<Device::Pipeline, 3>> shape_set(
    const PipelineMaker<Device>& maker, const Device::ShaderModule& module, const char* label,
    bool label_variants, double shape, const std::string& fragment,
    std::vector<const Device::BindGroupLayout*> layouts, std::vector<webgpu::ColorTarget> targets,
    webgpu::DepthState depth) {
  // The two numbers become the pipeline constants VISUAL_PROGRAM_ENABLED and
  // VISUAL_FRAGMENT_ENABLED, so one module serves all three variants.
  struct Variant {
    const char* suffix;
    double program;
    double fragment;
  };
  // The order is an index contract with GenericInstancePass::pipeline: 0 is the base, 1 the entity
  // program, 2 the fragment program.
  constexpr std::array<Variant, 3> kVariants{
      {{"", 0.0, 0.0}, {" with entity visual", 1.0, 0.0}, {" with fragment visual", 1.0, 1.0}}};
  std::vector<Device::Pipeline> made;
  for (const Variant& variant : kVariants) {
    auto pipeline = maker.render(
        Device::RenderPipelineDesc{std::string(label) + (label_variants ? variant.suffix : ""),
                                   layouts,
                                   std::cref(module),
                                   "vs_generic_instance",
                                   targets,
                                   {{"GENERIC_INSTANCE_SHAPE", shape},
                                    {"PARTICLE_SHAPE_KIND", shape},
                                    {"VISUAL_PROGRAM_ENABLED", variant.program},
                                    {"VISUAL_FRAGMENT_ENABLED", variant.fragment}},
                                   fragment,
                                   depth});
    // A failure drops the variants made so far and returns its error, so the three indexed moves
    // after the loop find three pipelines.
    if (!pipeline.ok()) return err(std::move(pipeline).error());
    made.push_back(std::move(pipeline).value());
  }
  return std::array<Device::Pipeline, 3>{std::move(made[0]), std::move(made[1]),
                                         std::move(made[2])};
}

}  // namespace

const Device::Pipeline& GenericInstancePass::pipeline(const Pipelines& set, std::uint32_t shape,
                                                      std::uint8_t flags) {
  // The flags are compared as a number: 0 to 15 give variant 0, 16 to 47 give 1, and 48 upward
  // give 2. Flags of 20 therefore pick the entity variant.
  const std::size_t variant = flags >= 48 ? 2 : flags >= 16 ? 1 : 0;
  // A shape other than the capsule falls back to the sphere row, so the lookup stays within the
  // two rows.
  return set[shape == kGenericInstanceCapsule ? 1 : 0][variant];
}

RenderResult<GenericInstancePass> GenericInstancePass::create(
    const PipelineMaker<Device>& maker, const Device::BindGroupLayout& per_frame,
    const Device::BindGroupLayout& empty, const Device::BindGroupLayout& instances) {
  auto program = maker.module("generic analytic instances", "generic_analytic_instances.wgsl");
  if (!program.ok()) return err(std::move(program).error());
  // The empty layout keeps group 1 occupied, so instances sit in group 2 here and in the
  // transparent layouts alike, and both paths can bind render_group the same way.
  const std::vector<const Device::BindGroupLayout*> opaque_layouts{&per_frame, &empty, &instances};
  // The shape number goes into both shape constants of the shader: 0.0 for spheres here, 3.0 for
  // capsules below. These are not the row indices that pipeline() uses.
  auto spheres = shape_set(maker, program.value(), "generic analytic instance spheres", true, 0.0,
                           "fs_generic_instance", opaque_layouts, gbuffer_targets<Device>(),
                           gbuffer_depth<Device>());
  if (!spheres.ok()) return err(std::move(spheres).error());
  auto capsules = shape_set(maker, program.value(), "generic analytic instance capsules", true, 3.0,
                            "fs_generic_instance", opaque_layouts, gbuffer_targets<Device>(),
                            gbuffer_depth<Device>());
  if (!capsules.ok()) return err(std::move(capsules).error());

  // Takes group 1 in the transparent pipelines, where the opaque ones have the empty layout. It is
  // moved into the result at the end, after the transparent layout list that points to it has been
  // used.
  Device::BindGroupLayout inputs =
      frame_input_layout(maker.device, "group1: transparent opaque-scene inputs",
                         frame_inputs::kTransparentOpaqueScene, realtime_resources());
  auto transparent_program =
      maker.module("transparent generic analytic instances", "generic_analytic_instances.wgsl");
  if (!transparent_program.ok()) return err(std::move(transparent_program).error());
  const std::vector<const Device::BindGroupLayout*> transparent_layouts{&per_frame, &inputs,
                                                                        &instances};
  // Label variants are off, so all three pipelines of this set carry the same label. Targets and
  // depth state come from the transparency helpers and not from the G-buffer.
  auto transparent_spheres =
      shape_set(maker, transparent_program.value(), "transparent generic analytic instance spheres",
                false, 0.0, "fs_generic_instance_transparent", transparent_layouts,
                oit::transparency_targets(), oit::transparency_depth());
  if (!transparent_spheres.ok()) return err(std::move(transparent_spheres).error());
  auto transparent_capsules = shape_set(maker, transparent_program.value(),
                                        "transparent generic analytic instance capsules", false,
                                        3.0, "fs_generic_instance_transparent", transparent_layouts,
                                        oit::transparency_targets(), oit::transparency_depth());
  if (!transparent_capsules.ok()) return err(std::move(transparent_capsules).error());
  // Spheres come before capsules in both sets, matching the row that pipeline() selects.
  return GenericInstancePass{
      {std::move(spheres).value(), std::move(capsules).value()},
      std::move(inputs),
      {std::move(transparent_spheres).value(), std::move(transparent_capsules).value()}};
}

void GenericInstancePass::record(FrameContext& context) {
  // The empty group is required because the opaque layouts name it at group 1, and
  // begin_gbuffer_pass binds it just when it exists.
  if (!context.registry.generic_instances || !context.registry.empty) return;
  const GenericInstancePass& self = *context.registry.generic_instances;
  const auto draws =
      context.scene.semantic.instance_batches.draws(false, context.scene.paged_instances);
  // Tested before the pass is begun, so a frame without opaque instances records no pass at all.
  if (draws.empty()) return;
  const std::optional<GbufferViews> views = gbuffer_views(context);
  if (!views) return;
  webgpu::WebGpuRenderPass pass = begin_gbuffer_pass(context, *views, "generic analytic instances");
  for (const GenericInstanceDraw<Device>& draw : draws) {
    pass.set_pipeline(pipeline(self.pipelines, draw.shape, draw.pipeline_flags));
    // Groups 0 and 1 were set by begin_gbuffer_pass and hold for the whole loop; the pipelines
    // share their layouts, so group 2 is the one that changes per draw.
    pass.set_bind_group(2, *draw.render_group);
    pass.draw_indirect(*draw.indirect, draw.offset);
  }
}

}  // namespace vexora::render

namespace vexora::render {

// Asks for the same translucent draw list that record_translucent_instances walks, so the two
// agree on whether there is work. It does not look at whether the pass itself is registered.
bool any_translucent_instance_draw(const GpuScene<Device>& scene) {
  return !scene.semantic.instance_batches.draws(true, scene.paged_instances).empty();
}

// Unlike record, this opens no pass. The pass must have the transparency attachments and hold the
// per-frame group at 0 and the opaque-scene inputs at 1, as the transparent pipelines were built
// for them.
void record_translucent_instances(webgpu::WebGpuRenderPass& pass, const FrameContext& context) {
  if (!context.registry.generic_instances) return;
  const GenericInstancePass& self = *context.registry.generic_instances;
  for (const GenericInstanceDraw<Device>& draw :
       context.scene.semantic.instance_batches.draws(true, context.scene.paged_instances)) {
    pass.set_pipeline(
        GenericInstancePass::pipeline(self.transparent, draw.shape, draw.pipeline_flags));
    pass.set_bind_group(2, *draw.render_group);
    pass.draw_indirect(*draw.indirect, draw.offset);
  }
}

}  // namespace vexora::render
