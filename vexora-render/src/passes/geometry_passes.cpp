/*
 * Draws spheres, points, bonds and ribbons into the shared G-buffer. For each of these a create
 * function builds the pipelines, stopping at the first error, and a record function finds the pass
 * in the registry, checks that there is something to draw and opens a render pass. Attachments are
 * loaded and not cleared, so each pass adds to what the target already holds, and its contents
 * must be prepared beforehand. Within a pass slots come first, then paged chunks, paged bonds or
 * caller meshes.
 */
#include "vexora/render/passes/geometry_passes.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "vexora/render/passes/frame_context.hpp"
#include "vexora/render/passes/slot_draws.hpp"

namespace vexora::render {
namespace {

namespace wg = webgpu;
using trevanix::core::err;
using Device = wg::WebGpuDevice;

// gbuffer_views hands these ids to the frame context. They are not one run of numbers: motion is
// 14, not 5.
constexpr ResourceId kFrameDepth = 0;
constexpr ResourceId kAlbedoMaterial = 1;
constexpr ResourceId kNormalRoughness = 2;
constexpr ResourceId kEntityId = 3;
constexpr ResourceId kStructureId = 4;
constexpr ResourceId kScreenMotion = 14;

// Loading keeps the pixels of earlier geometry passes, which a clear would erase. The attachment
// refers to the view without owning it, so the view must outlive the use of the attachment.
wg::ColorAttachment kept(const wg::WebGpuTextureView& view) {
  return wg::ColorAttachment{std::cref(view), wg::Load{}};
}

// A paged draw after the slots: its pipeline, drawing group and the
// indirect command it reads.
struct PagedDraw {
  // The pointers are borrowed from the pass and the scene. record_paged_draw dereferences all
  // three without a test, so a PagedDraw has to be filled completely before it is handed on.
  const Device::Pipeline* pipeline = nullptr;
  const Device::BindGroup* group = nullptr;
  const Device::Buffer* commands = nullptr;
  std::uint64_t offset = 0;
};

// The paged chunk draw of one representation (0 points, 1 spacefill), or
// nothing while it has no rows, buffers or drawing group.
std::optional<PagedDraw> paged_chunk_draw(const std::optional<Device::Pipeline>& pipeline,
                                          const PagedChunkBatch<Device>& batch,
                                          std::size_t representation) {
  // This test has to come first, because the next statement dereferences the pipeline, the drawing
  // group and the buffers.
  if (!pipeline || !paged_chunks_drawn(batch, representation)) return std::nullopt;
  // The offset is in bytes: points read the command at 0, spacefill the one that starts a single
  // IndirectCommand later.
  return PagedDraw{&*pipeline, &*batch.draw_group, &batch.buffers->commands,
                   representation * sizeof(IndirectCommand)};
}

// Replaces the empty group at index 1 with the paged one. Slot pipelines expect the empty group
// there, so a paged draw comes after the slot draws of its pass.
void record_paged_draw(wg::WebGpuRenderPass& pass, const PagedDraw& draw) {
  pass.set_pipeline(*draw.pipeline);
  pass.set_bind_group(1, *draw.group);
  pass.draw_indirect(*draw.commands, draw.offset);
}

// Records one slot pass: nothing without the G-buffer, or without a
// candidate slot or a paged draw.
void record_slot_pass(FrameContext& context, SlotPass kind, const char* label,
                      const SlotPipelineSets<Device::Pipeline>& sets,
                      std::optional<PagedDraw> paged = std::nullopt) {
  // The slot pipelines name the empty layout at group 1, so without that group nothing is
  // recorded, the paged draw included.
  if (sets.primary == nullptr || !context.registry.empty) return;
  const std::optional<GbufferViews> views = gbuffer_views(context);
  if (!views) return;
  const GpuScene<Device>& scene = context.scene;
  const std::span<const GpuSlot<Device>> slots(scene.slots);
  // Either kind of work is enough to open the pass. With neither, the function returns before
  // begin_gbuffer_pass and records no empty pass.
  if (!any_slot_candidate(kind, slots) && !paged) return;
  wg::WebGpuRenderPass pass = begin_gbuffer_pass(context, *views, label);
  // The scene may have no indirect buffer yet, in which case the slot draws receive a null pointer
  // for it.
  const std::optional<Device::Buffer>& arguments = scene.indirect_args.buffer();
  record_slot_draws<Device>(pass, kind, slots, arguments ? &*arguments : nullptr, sets,
                            scene.pipelines);
  if (paged) record_paged_draw(pass, *paged);
}

}  // namespace

// All six views or nothing: one missing view gives an empty result, so callers that get a value
// can dereference each pointer without a test.
std::optional<GbufferViews> gbuffer_views(const FrameContext& context) {
  GbufferViews views{context.view(kFrameDepth),    context.view(kAlbedoMaterial),
                     context.view(kNormalRoughness), context.view(kEntityId),
                     context.view(kStructureId),   context.view(kScreenMotion)};
  if (views.depth == nullptr || views.albedo == nullptr || views.normal == nullptr ||
      views.entity == nullptr || views.structure == nullptr || views.motion == nullptr) {
    return std::nullopt;
  }
  return views;
}

// Expects the complete set that gbuffer_views returns, and hands back a pass with groups 0 and 1
// already bound, leaving the pipeline and the remaining groups to the caller. The order of the
// colour attachments must match the targets the pipelines were built with, because WebGPU pairs
// them by index.
wg::WebGpuRenderPass begin_gbuffer_pass(FrameContext& context, const GbufferViews& views,
                                        std::string label) {
  wg::WebGpuRenderPass pass = context.encoder.begin_render_pass(wg::RenderPassDesc{
      std::move(label),
      {kept(*views.albedo), kept(*views.normal), kept(*views.entity), kept(*views.structure),
       kept(*views.motion)},
      wg::DepthAttachment{std::cref(*views.depth), wg::Load{}, false},
      std::nullopt});
  pass.set_bind_group(0, context.scene.per_frame);
  // The group is skipped silently when absent. Callers that draw with the empty layout therefore
  // check registry.empty themselves before they get here.
  if (context.registry.empty) pass.set_bind_group(1, context.registry.empty->group);
  return pass;
}

// Fixes the group order for slot and generic batch pipelines: per-frame data at 0, the empty group
// at 1 and the caller's layout at 2. The first two match what begin_gbuffer_pass binds, so a draw
// has just group 2 left to set. Module and layouts are passed by pointer and must live until the
// build returns.
RenderResult<VisualPipelineSet<Device>> build_gbuffer_set(
    const PipelineMaker<Device>& maker, std::string label, const Device::ShaderModule& module,
    std::string vertex, std::string fragment, const Device::BindGroupLayout& per_frame,
    const Device::BindGroupLayout& empty, const Device::BindGroupLayout& group2) {
  return VisualPipelineSet<Device>::build(
      maker, VisualPipelineDesc<Device>{std::move(label),
                                        &module,
                                        std::move(vertex),
                                        std::move(fragment),
                                        {&per_frame, &empty, &group2},
                                        gbuffer_targets<Device>(),
                                        gbuffer_depth<Device>()});
}

// Has two groups instead of three, with the paged layout at 1, where record_paged_draw binds it.
// Targets and depth state are those of the slot pipelines, which lets both kinds draw in the same
// render pass.
RenderResult<Device::Pipeline> build_paged_pipeline(const PipelineMaker<Device>& maker,
                                                    std::string label,
                                                    const Device::ShaderModule& program,
                                                    std::string vertex, std::string fragment,
                                                    const Device::BindGroupLayout& per_frame,
                                                    const Device::BindGroupLayout& paged) {
  return maker.render(Device::RenderPipelineDesc{std::move(label),
                                                 {&per_frame, &paged},
                                                 std::cref(program),
                                                 std::move(vertex),
                                                 gbuffer_targets<Device>(),
                                                 {},
                                                 std::move(fragment),
                                                 gbuffer_depth<Device>()});
}

namespace {

// The paged chunk pipeline of the sphere or point pass, over a module of
// its own; nothing without the layout.
RenderResult<std::optional<Device::Pipeline>> paged_chunk_pipeline(
    const PipelineMaker<Device>& maker, const char* label, const char* vertex, const char* fragment,
    const Device::BindGroupLayout& per_frame, const Device::BindGroupLayout* paged) {
  // A null layout is not an error. The result is a success that holds no pipeline, and
  // paged_chunk_draw later turns that into no paged draw.
  if (paged == nullptr) return std::optional<Device::Pipeline>{};
  auto program = maker.module("paged structure chunks", "paged_structure_chunks.wgsl");
  if (!program.ok()) return err(std::move(program).error());
  auto pipeline =
      build_paged_pipeline(maker, label, program.value(), vertex, fragment, per_frame, *paged);
  if (!pipeline.ok()) return err(std::move(pipeline).error());
  return std::optional<Device::Pipeline>(std::move(pipeline).value());
}

}  // namespace

// Builds the slot pipelines from one module and the paged pipeline from another. A null
// paged_chunks leaves out the paged pipeline and the rest is built as usual.
RenderResult<SpherePass> SpherePass::create(const PipelineMaker<Device>& maker,
                                            const Device::BindGroupLayout& per_frame,
                                            const Device::BindGroupLayout& per_representation,
                                            const Device::BindGroupLayout& empty,
                                            const Device::BindGroupLayout* paged_chunks) {
  auto module = maker.module("geometry_sphere", "geometry_sphere.wgsl");
  if (!module.ok()) return err(std::move(module).error());
  auto paged = paged_chunk_pipeline(maker, "paged spacefill spheres", "paged_spacefill_vertex",
                                    "paged_spacefill_fragment", per_frame, paged_chunks);
  if (!paged.ok()) return err(std::move(paged).error());
  // Both sets share the module, the vertex stage and the layouts, and differ in their label and
  // fragment entry point. The module is captured by reference and stays local to create.
  auto set = [&](const char* label, const char* fragment) {
    return build_gbuffer_set(maker, label, module.value(), "vs_sphere_opaque", fragment,
                             per_frame, empty, per_representation);
  };
  auto spheres = set("sphere impostors", "fs_sphere");
  if (!spheres.ok()) return err(std::move(spheres).error());
  auto clipped = set("clipped sphere impostors", "fs_sphere_clipped");
  if (!clipped.ok()) return err(std::move(clipped).error());
  return SpherePass{std::move(spheres).value(), std::move(clipped).value(),
                    std::move(paged).value()};
}

void SpherePass::record(FrameContext& context) {
  if (!context.registry.spheres) return;
  const SpherePass& self = *context.registry.spheres;
  // The clipped set travels as the second member of the pipeline sets. The 1 selects the spacefill
  // command in the paged chunk buffer.
  record_slot_pass(context, SlotPass::Spheres, "sphere impostors",
                   {&self.spheres.pipelines, &self.clipped.pipelines},
                   paged_chunk_draw(self.paged, context.scene.paged_chunks, 1));
}

// Both trailing layouts may be null, each leaving out its own optional part: paged_chunks the
// paged pipeline, generic_points the generic set.
RenderResult<PointPass> PointPass::create(const PipelineMaker<Device>& maker,
                                          const Device::BindGroupLayout& per_frame,
                                          const Device::BindGroupLayout& per_representation,
                                          const Device::BindGroupLayout& empty,
                                          const Device::BindGroupLayout* paged_chunks,
                                          const Device::BindGroupLayout* generic_points) {
  auto module = maker.module("geometry_point", "geometry_point.wgsl");
  if (!module.ok()) return err(std::move(module).error());
  auto paged = paged_chunk_pipeline(maker, "paged chunk points", "paged_point_vertex",
                                    "paged_point_fragment", per_frame, paged_chunks);
  if (!paged.ok()) return err(std::move(paged).error());
  auto points = build_gbuffer_set(maker, "atom points", module.value(), "vs_point", "fs_point",
                                  per_frame, empty, per_representation);
  if (!points.ok()) return err(std::move(points).error());
  std::optional<VisualPipelineSet<Device>> generic;
  // Generic points have their own shader module but the same group order as atom points, with
  // their batch layout in group 2.
  if (generic_points != nullptr) {
    auto program = maker.module("generic analytic points", "generic_analytic_points.wgsl");
    if (!program.ok()) return err(std::move(program).error());
    auto set =
        build_gbuffer_set(maker, "generic analytic points", program.value(), "vs_generic_point",
                          "fs_generic_point", per_frame, empty, *generic_points);
    if (!set.ok()) return err(std::move(set).error());
    generic.emplace(std::move(set).value());
  }
  return PointPass{std::move(points).value(), std::move(paged).value(), std::move(generic)};
}

namespace {

// The member of a visual set for a generic batch's pipeline flags: bit 5
// a fragment-stage program, bit 4 any program.
VisualVariant generic_visual_variant(std::uint8_t flags) {
  // Bit 5 is tested first, because flags of 48 have both bits set and must give Fragment. Flags of
  // 16 give Entity, and flags of 15 give Base.
  if ((flags & 32u) != 0) return VisualVariant::Fragment;
  return (flags & 16u) != 0 ? VisualVariant::Entity : VisualVariant::Base;
}

// The opaque generic point batches, each from its cull output, with the
// set's member for the batch's pipeline flags, set only when the flags
// differ from the previous batch's; nothing without a batch that has
// points and its render group.
void record_generic_points(FrameContext& context, const VisualPipelineSet<Device>& set) {
  const auto& batches = context.scene.semantic.point_batches.batches;
  // The same test serves the early exit and the loop, so a pass that is opened has at least one
  // batch to draw. Translucent batches are left out here.
  const auto drawn = [](const auto& batch) {
    return batch.render_group && !batch.translucent && batch.point_count != 0;
  };
  if (std::none_of(batches.begin(), batches.end(), drawn)) return;
  const std::optional<GbufferViews> views = gbuffer_views(context);
  if (!views) return;
  wg::WebGpuRenderPass pass = begin_gbuffer_pass(context, *views, "generic analytic points");
  // Starts empty, which differs from any real flags value, so the first drawn batch sets a
  // pipeline even when its flags are 0.
  std::optional<std::uint8_t> flags;
  for (const auto& batch : batches) {
    if (!drawn(batch)) continue;
    if (flags != batch.visual.pipeline_flags) {
      flags = batch.visual.pipeline_flags;
      pass.set_pipeline(set[generic_visual_variant(*flags)]);
    }
    // Bound for each drawn batch, whether or not the pipeline changed. The members of the set
    // share one layout list, so groups 0 and 1 stay valid across pipeline changes.
    pass.set_bind_group(2, *batch.render_group);
    // Each batch has its own cull output with the draw command at its start, hence offset 0. The
    // point count on the CPU side decides just whether the batch is drawn.
    pass.draw_indirect(*batch.cull_output, 0);
  }
}

}  // namespace

// Atom points and generic points go into two separate render passes, the slots and paged chunks
// first. Since both load the attachments, the second keeps what the first drew.
void PointPass::record(FrameContext& context) {
  if (!context.registry.points) return;
  const PointPass& self = *context.registry.points;
  // Points have no second pipeline set, so that member is null. The 0 selects the points command
  // in the paged chunk buffer.
  record_slot_pass(context, SlotPass::Points, "atom points", {&self.points.pipelines, nullptr},
                   paged_chunk_draw(self.paged, context.scene.paged_chunks, 0));
  // record_slot_pass makes its own check for the empty group and may have returned early, so the
  // check is repeated for the generic pipelines, which also need it at group 1.
  if (self.generic && context.registry.empty) record_generic_points(context, *self.generic);
}

RenderResult<BondPass> BondPass::create(const PipelineMaker<Device>& maker,
                                        const Device::BindGroupLayout& per_frame,
                                        const Device::BindGroupLayout& per_representation,
                                        const Device::BindGroupLayout& empty,
                                        const Device::BindGroupLayout* paged_bonds) {
  auto module = maker.module("geometry_bond", "geometry_bond.wgsl");
  if (!module.ok()) return err(std::move(module).error());
  // Stays empty without a paged bond layout, and record then draws the slots alone.
  std::optional<Device::Pipeline> paged;
  if (paged_bonds != nullptr) {
    auto program = maker.module("paged provider bonds", "paged_provider_bonds.wgsl");
    if (!program.ok()) return err(std::move(program).error());
    auto pipeline =
        build_paged_pipeline(maker, "paged analytic bond capsules", program.value(),
                             "paged_bond_vertex", "paged_bond_fragment", per_frame, *paged_bonds);
    if (!pipeline.ok()) return err(std::move(pipeline).error());
    paged.emplace(std::move(pipeline).value());
  }
  // Capsules and wires come from one module and the same layouts, but each has its own vertex
  // entry point as well as its own fragment one.
  auto set = [&](const char* label, const char* vertex, const char* fragment) {
    return build_gbuffer_set(maker, label, module.value(), vertex, fragment, per_frame, empty,
                             per_representation);
  };
  auto capsules = set("bond capsules", "vs_bond_capsule", "fs_bond_capsule");
  if (!capsules.ok()) return err(std::move(capsules).error());
  auto wires = set("bond wires", "vs_bond_line", "fs_bond_line");
  if (!wires.ok()) return err(std::move(wires).error());
  return BondPass{std::move(capsules).value(), std::move(wires).value(), std::move(paged)};
}

void BondPass::record(FrameContext& context) {
  if (!context.registry.bonds) return;
  const BondPass& self = *context.registry.bonds;
  const PagedBondBatch<Device>& batch = context.scene.paged_bonds;
  std::optional<PagedDraw> paged;
  // paged_bonds_drawn is tested before the batch's drawing group and buffers are dereferenced. The
  // command is read from offset 0 and not at an offset per representation, as the paged chunks do.
  if (self.paged && paged_bonds_drawn(batch)) {
    paged = PagedDraw{&*self.paged, &*batch.draw_group, &batch.buffers->command, 0};
  }
  // One pass holds both styles: capsules are the primary set and wires the second, under the
  // capsule label. Paged bonds follow them.
  record_slot_pass(context, SlotPass::Bonds, "bond capsules",
                   {&self.capsules.pipelines, &self.wires.pipelines}, paged);
}

// The cartoon layout takes group 2 in place of the per-representation layout that the sphere,
// point and bond pipelines use.
RenderResult<CartoonPass> CartoonPass::create(const PipelineMaker<Device>& maker,
                                              const Device::BindGroupLayout& per_frame,
                                              const Device::BindGroupLayout& cartoon,
                                              const Device::BindGroupLayout& empty) {
  auto module = maker.module("geometry_cartoon", "ribbon/geometry_cartoon.wgsl");
  if (!module.ok()) return err(std::move(module).error());
  auto ribbons = build_gbuffer_set(maker, "cartoon ribbons", module.value(), "vs_cartoon",
                                   "fs_cartoon", per_frame, empty, cartoon);
  if (!ribbons.ok()) return err(std::move(ribbons).error());
  return CartoonPass{std::move(ribbons).value()};
}

// Does not go through record_slot_pass, because caller meshes are a second source of work: a
// drawable mesh opens the pass even when no ribbon slot is a candidate.
void CartoonPass::record(FrameContext& context) {
  if (!context.registry.cartoons || !context.registry.empty) return;
  const CartoonPass& self = *context.registry.cartoons;
  const GpuScene<Device>& scene = context.scene;
  const std::span<const GpuSlot<Device>> slots(scene.slots);
  const std::span<const MeshSlot<Device>> meshes(scene.mesh_slots);
  const bool any_mesh = std::any_of(meshes.begin(), meshes.end(),
                                    [](const MeshSlot<Device>& m) { return is_mesh_drawable(m); });
  if (!any_mesh && !any_slot_candidate(SlotPass::Cartoon, slots)) return;
  const std::optional<GbufferViews> views = gbuffer_views(context);
  if (!views) return;
  wg::WebGpuRenderPass pass = begin_gbuffer_pass(context, *views, "cartoon ribbons");
  // Slots first, by the choice rule; then the caller meshes.
  record_slot_draws<Device>(pass, SlotPass::Cartoon, slots, nullptr,
                            {&self.ribbons.pipelines, nullptr}, scene.pipelines);
  // Meshes borrow the ribbon pipelines but use the Base variant for all of them, so no visual
  // program applies to a mesh here.
  record_mesh_draws<Device>(pass, meshes, self.ribbons[VisualVariant::Base]);
}

}  // namespace vexora::render
