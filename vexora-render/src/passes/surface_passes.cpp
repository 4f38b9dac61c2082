/*
 * Creates the pipelines for molecular surfaces and records their G-buffer draws. SurfacePass holds
 * two render pipeline sets made from one shader, one for analytic surfaces and one for surfaces
 * read from a field, and hands both to the shared slot drawing code. SurfaceFieldPass and
 * SurfaceComponentPass hold compute pipelines only: the first for building a field, eroding it and
 * deriving normals, the second for finding and filtering connected components. The create
 * functions return the first error they meet and never a partly built pass.
 */
#include "vexora/render/passes/surface_passes.hpp"

#include <span>
#include <string>
#include <utility>

#include "vexora/render/passes/frame_context.hpp"
#include "vexora/render/passes/geometry_passes.hpp"
#include "vexora/render/passes/slot_draws.hpp"

namespace vexora::render {

using trevanix::core::err;
using Device = webgpu::WebGpuDevice;

RenderResult<SurfacePass> SurfacePass::create(const PipelineMaker<Device>& maker,
                                              const Device::BindGroupLayout& per_frame,
                                              const Device::BindGroupLayout& per_representation,
                                              const Device::BindGroupLayout& empty) {
  auto module = maker.module("implicit molecular surfaces", "surface/implicit.wgsl");
  if (!module.ok()) return err(std::move(module).error());
  // Both sets share the module and the vertex entry point; only the fragment entry point decides
  // how the surface is found.
  auto set = [&](const char* label, const char* fragment) {
    return build_gbuffer_set(maker, label, module.value(), "vs_surface", fragment, per_frame, empty,
                             per_representation);
  };
  Piece<VisualPipelineSet<Device>> analytic;
  Piece<VisualPipelineSet<Device>> field;
  maker.together(
      [&] { return keep_piece(analytic, set("analytic molecular surfaces", "fs_surface_union")); },
      [&] { return keep_piece(field, set("field molecular surfaces", "fs_surface_grid")); });
  // Both pieces have been tried by now, and this check must pass before value() may be called on
  // either.
  if (auto failed = first_failure(analytic, field)) return err(std::move(*failed));
  return SurfacePass{std::move(*analytic).value(), std::move(*field).value()};
}

// Draws nothing when the pass or the empty group is missing, when no slot is a surface candidate,
// or when the G-buffer views are not available.
void SurfacePass::record(FrameContext& context) {
  if (!context.registry.surfaces || !context.registry.empty) return;
  const SurfacePass& self = *context.registry.surfaces;
  const GpuScene<Device>& scene = context.scene;
  const std::span<const GpuSlot<Device>> slots(scene.slots);
  // Tested before the views are fetched and the pass is begun, so a scene without surfaces opens
  // no render pass.
  if (!any_slot_candidate(SlotPass::Surfaces, slots)) return;
  const std::optional<GbufferViews> views = gbuffer_views(context);
  if (!views) return;
  {
    webgpu::WebGpuRenderPass pass =
        begin_gbuffer_pass(context, *views, "implicit molecular surfaces");
    const std::optional<Device::Buffer>& arguments = scene.indirect_args.buffer();
    // The argument buffer may be absent and is then passed as null. The two pipeline sets are
    // passed by position, analytic first and field second.
    record_slot_draws<Device>(pass, SlotPass::Surfaces, slots, arguments ? &*arguments : nullptr,
                              {&self.analytic.pipelines, &self.field.pipelines}, scene.pipelines);
  }
}

// Each of the four layouts serves a fixed role: input is bound in group 2 by every pipeline, while
// output, erosion and normals each take group 1 for their own stage.
RenderResult<SurfaceFieldPass> SurfaceFieldPass::create(const PipelineMaker<Device>& maker,
                                                        const Device::BindGroupLayout& output,
                                                        const Device::BindGroupLayout& input,
                                                        const Device::BindGroupLayout& erosion,
                                                        const Device::BindGroupLayout& normals) {
  auto field = maker.module("rolling-probe surface field", "surface/field.wgsl");
  if (!field.ok()) return err(std::move(field).error());
  auto eroding = maker.module("rolling-probe surface erosion", "surface/erosion.wgsl");
  if (!eroding.ok()) return err(std::move(eroding).error());
  auto normal = maker.module("continuous surface field normals", "surface/normals.wgsl");
  if (!normal.ok()) return err(std::move(normal).error());
  // Group 0 has no layout, so the bindings start at group 1. Device errors are wrapped with
  // RenderError::gpu here; module errors are already of the returned type and pass through
  // unchanged.
  const auto make = [&](const char* label, const Device::BindGroupLayout& group1,
                        const Device::ShaderModule& module,
                        const char* entry) -> RenderResult<Device::Pipeline> {
    auto made =
        maker.device.create_compute_pipeline({label, {nullptr, &group1, &input}, module, entry});
    if (!made.ok()) return err(RenderError::gpu(std::move(made).error()));
    return std::move(made).value();
  };
  // The union and gaussian variants share the field module and the output layout and differ only
  // in entry point, so either can fill the same kind of output.
  auto union_field =
      make("probe-inflated surface field", output, field.value(), "cs_surface_field_union");
  if (!union_field.ok()) return err(std::move(union_field).error());
  auto gaussian =
      make("gaussian density field", output, field.value(), "cs_surface_field_gaussian");
  if (!gaussian.ok()) return err(std::move(gaussian).error());
  auto erode =
      make("rolling-probe surface erosion", erosion, eroding.value(), "cs_surface_field_erode");
  if (!erode.ok()) return err(std::move(erode).error());
  auto normals_pipeline =
      make("continuous surface field normals", normals, normal.value(), "cs_surface_field_normal");
  if (!normals_pipeline.ok()) return err(std::move(normals_pipeline).error());
  // The four values have the same type, so a swapped pair would still compile; keep them in the
  // order of the struct's members.
  return SurfaceFieldPass{std::move(union_field).value(), std::move(gaussian).value(),
                          std::move(erode).value(), std::move(normals_pipeline).value()};
}

// All five steps use the same layout in group 1, so one bind group with the working set can stay
// bound while the pipelines change.
RenderResult<SurfaceComponentPass> SurfaceComponentPass::create(
    const PipelineMaker<Device>& maker, const Device::BindGroupLayout& working_set) {
  auto module = maker.module("surface connected components", "surface/components.wgsl");
  if (!module.ok()) return err(std::move(module).error());
  // Only the label and entry point vary between the steps; the module and the layout are captured
  // from above.
  const auto make = [&](const char* label, const char* entry) -> RenderResult<Device::Pipeline> {
    auto made = maker.device.create_compute_pipeline(
        {label, {nullptr, &working_set}, module.value(), entry});
    if (!made.ok()) return err(RenderError::gpu(std::move(made).error()));
    return std::move(made).value();
  };
  // Created in the order the names suggest for a run: initialize, unite, compress, measure,
  // filter. Creation itself does not depend on that order, as each pipeline stands alone.
  auto initialize = make("initialize surface components", "cs_component_initialize");
  if (!initialize.ok()) return err(std::move(initialize).error());
  auto unite = make("union surface components", "cs_component_union");
  if (!unite.ok()) return err(std::move(unite).error());
  auto compress = make("compress surface components", "cs_component_compress");
  if (!compress.ok()) return err(std::move(compress).error());
  auto measure = make("measure surface components", "cs_component_measure");
  if (!measure.ok()) return err(std::move(measure).error());
  auto filter = make("filter surface components", "cs_component_filter");
  if (!filter.ok()) return err(std::move(filter).error());
  // Positional again, with five values of one type, so their order has to follow the member order.
  return SurfaceComponentPass{std::move(initialize).value(), std::move(unite).value(),
                              std::move(compress).value(), std::move(measure).value(),
                              std::move(filter).value()};
}

}  // namespace vexora::render
