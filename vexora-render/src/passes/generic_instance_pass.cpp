#include "vexora/render/passes/generic_instance_pass.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vexora/render/passes/frame_context.hpp"
#include "vexora/render/passes/geometry_passes.hpp"
#include "vexora/render/scene_gpu/instance_batches.hpp"

namespace vexora::render {

using trevanix::core::err;
using Device = webgpu::WebGpuDevice;

const Device::Pipeline& GenericInstancePass::pipeline(std::uint32_t shape,
                                                      std::uint8_t flags) const {
  const std::size_t variant = flags >= 48 ? 2 : flags >= 16 ? 1 : 0;
  return pipelines[shape == kGenericInstanceCapsule ? 1 : 0][variant];
}

RenderResult<GenericInstancePass> GenericInstancePass::create(
    const PipelineMaker<Device>& maker, const Device::BindGroupLayout& per_frame,
    const Device::BindGroupLayout& empty, const Device::BindGroupLayout& instances) {
  auto program = maker.module("generic analytic instances", "generic_analytic_instances.wgsl");
  if (!program.ok()) return err(std::move(program).error());
  struct Variant {
    const char* suffix;
    double program;
    double fragment;
  };
  constexpr std::array<Variant, 3> kVariants{
      {{"", 0.0, 0.0}, {" with entity visual", 1.0, 0.0}, {" with fragment visual", 1.0, 1.0}}};
  constexpr std::array<std::pair<const char*, double>, 2> kShapes{
      {{"generic analytic instance spheres", 0.0}, {"generic analytic instance capsules", 3.0}}};
  std::vector<Device::Pipeline> made;
  for (const auto& [label, shape] : kShapes) {
    for (const Variant& variant : kVariants) {
      auto pipeline =
          maker.render(Device::RenderPipelineDesc{std::string(label) + variant.suffix,
                                                  {&per_frame, &empty, &instances},
                                                  std::cref(program.value()),
                                                  "vs_generic_instance",
                                                  gbuffer_targets<Device>(),
                                                  {{"GENERIC_INSTANCE_SHAPE", shape},
                                                   {"PARTICLE_SHAPE_KIND", shape},
                                                   {"VISUAL_PROGRAM_ENABLED", variant.program},
                                                   {"VISUAL_FRAGMENT_ENABLED", variant.fragment}},
                                                  "fs_generic_instance",
                                                  gbuffer_depth<Device>()});
      if (!pipeline.ok()) return err(std::move(pipeline).error());
      made.push_back(std::move(pipeline).value());
    }
  }
  return GenericInstancePass{{{{std::move(made[0]), std::move(made[1]), std::move(made[2])},
                               {std::move(made[3]), std::move(made[4]), std::move(made[5])}}}};
}

void GenericInstancePass::record(FrameContext& context) {
  if (!context.registry.generic_instances || !context.registry.empty) return;
  const GenericInstancePass& self = *context.registry.generic_instances;
  const auto draws = context.scene.semantic.instance_batches.draws(false);
  if (draws.empty()) return;
  const std::optional<GbufferViews> views = gbuffer_views(context);
  if (!views) return;
  webgpu::WebGpuRenderPass pass = begin_gbuffer_pass(context, *views, "generic analytic instances");
  for (const GenericInstanceDraw<Device>& draw : draws) {
    pass.set_pipeline(self.pipeline(draw.shape, draw.pipeline_flags));
    pass.set_bind_group(2, *draw.render_group);
    pass.draw_indirect(*draw.indirect, draw.offset);
  }
}

}  // namespace vexora::render
