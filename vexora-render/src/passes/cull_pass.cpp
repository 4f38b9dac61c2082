/*
 * Builds the compute pipelines that work out what a scene draws, and records their dispatches. The
 * ten slot pipelines are required, while the relation, paged, point, instance and timeline ones
 * are made only when their layouts are supplied, and the recorders skip a family that is absent.
 * The per-frame entry point opens a single compute pass and runs slots, relations, paged data,
 * points and instances through it in turn. Timeline and trajectory work is recorded separately, by
 * static methods that open passes of their own on the encoder they are given.
 */
#include "vexora/render/passes/cull_pass.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vexora/render/passes/frame_context.hpp"
#include "vexora/render/passes/pipeline_set.hpp"
#include "vexora/render/shaders/visual_modules.hpp"

namespace vexora::render {
namespace {

using trevanix::core::err;
using Device = CullPass::Device;

// One row per slot pipeline. The step supplies the label, the layout and the index of the finished
// pipeline; the flag chooses which of the two shader modules holds the entry point.
struct SlotEntry {
  CullStep step;
  bool evaluator;  // in "visual program evaluator", else in "cull"
  std::string_view entry;
};

// In pipeline order.
constexpr std::array<SlotEntry, kCullSlotPipelineCount> kSlotEntries{{
    {CullStep::ResetArguments, false, "reset_cull"},
    {CullStep::ResetTiles, false, "reset_tiles"},
    {CullStep::BinAtoms, false, "bin_atoms"},
    {CullStep::CompactTiles, false, "compact_tiles"},
    {CullStep::CompactAtoms, false, "cull_atoms"},
    {CullStep::CompactBonds, false, "cull_bonds"},
    {CullStep::CompactWireBonds, false, "cull_bonds_direct"},
    {CullStep::EvaluateCullVisuals, true, shaders::kEvaluateCullVisuals.name},
    {CullStep::EvaluateCompactVisuals, true, shaders::kEvaluateCompactVisuals.name},
    {CullStep::EvaluateAllVisuals, true, shaders::kEvaluateAllVisuals.name},
}};

// Steps that share a layout also share a bind group kind: two for bonds, three for visual
// evaluation, and the resets, binning and atom compaction under the default. A new step lands in
// the atom layout unless it gets a case. The result is null when the caller supplied no such
// layout, which create reports as an error.
const Device::BindGroupLayout* layout_of(CullStep step, const CullLayouts& layouts) {
  switch (step) {
    case CullStep::CompactBonds:
    case CullStep::CompactWireBonds:
      return layouts.bond_cull_slot;
    case CullStep::EvaluateCullVisuals:
    case CullStep::EvaluateCompactVisuals:
    case CullStep::EvaluateAllVisuals:
      return layouts.visual_evaluation_slot;
    default:
      return layouts.atom_cull_slot;
  }
}

// Pipelines 11-13 over "paged structure chunks", then 14-15 over "paged
// provider bonds", each module made just before its pipelines.
RenderResult<CullPass::PagedPipelines> paged_pipelines(const PipelineMaker<Device>& maker,
                                                       const Device& device,
                                                       const CullLayouts& layouts) {
  struct Entry {
    const char* label;
    const char* entry;
  };
  // Appends to the caller's vector instead of returning its own, so positions run on across both
  // calls: chunk pipelines take 0 to 2 and bond pipelines 3 and 4. The first failure stops the
  // build.
  auto build = [&](const char* module_label, const char* path,
                   const Device::BindGroupLayout* layout, std::span<const Entry> entries,
                   std::vector<Device::Pipeline>& out) -> RenderResult<void> {
    auto module = maker.module(module_label, path);
    if (!module.ok()) return err(std::move(module).error());
    for (const Entry& e : entries) {
      auto pipeline = device.create_compute_pipeline(
          {e.label, {layouts.per_frame, layout}, module.value(), e.entry});
      // Device errors are wrapped as render errors here, whereas the module maker's error is
      // passed on as it is.
      if (!pipeline.ok()) return err(RenderError::gpu(std::move(pipeline).error()));
      out.push_back(std::move(pipeline).value());
    }
    return {};
  };
  constexpr Entry kChunks[] = {{"reset paged chunks", "reset_paged_chunks"},
                               {"interpolate paged trajectory", "interpolate_paged_trajectory"},
                               {"cull paged chunks", "cull_paged_chunks"}};
  constexpr Entry kBonds[] = {{"reset paged bonds", "reset_paged_bonds"},
                              {"cull paged bonds", "cull_paged_bonds"}};
  std::vector<Device::Pipeline> made;
  if (auto done = build("paged structure chunks", "paged_structure_chunks.wgsl",
                        layouts.paged_structure_chunks, kChunks, made);
      !done.ok()) {
    return err(std::move(done).error());
  }
  if (auto done = build("paged provider bonds", "paged_provider_bonds.wgsl",
                        layouts.paged_provider_bonds, kBonds, made);
      !done.ok()) {
    return err(std::move(done).error());
  }
  // The members are filled by position, so the order of the two entry tables decides which
  // pipeline ends up in which member.
  return CullPass::PagedPipelines{std::move(made[0]), std::move(made[1]), std::move(made[2]),
                                  std::move(made[3]), std::move(made[4])};
}

// Five entry points of one module, all on the same two layouts. Because the layouts match,
// record_points can switch between these pipelines without binding its groups again.
RenderResult<CullPass::PointPipelines> point_pipelines(const PipelineMaker<Device>& maker,
                                                       const Device& device,
                                                       const CullLayouts& layouts) {
  auto module = maker.module("generic point culling", "generic_point_culling.wgsl");
  if (!module.ok()) return err(std::move(module).error());
  std::vector<Device::Pipeline> made;
  constexpr std::array<std::array<const char*, 2>, 5> kEntries{{
      {"reset generic points", "reset_generic_points"},
      {"cull generic points", "bin_generic_points"},
      {"compact generic points", "compact_generic_point_tiles"},
      {"evaluate point cull visuals", "evaluate_generic_point_visual_cull"},
      {"evaluate point appearance", "evaluate_generic_point_visual_shading"},
  }};
  // The table order is the member order of the result, not the order of execution: the cull
  // evaluation stands fourth but is dispatched first.
  for (const auto& [label, entry] : kEntries) {
    auto pipeline = device.create_compute_pipeline(
        {label, {layouts.per_frame, layouts.generic_point_culling}, module.value(), entry});
    if (!pipeline.ok()) return err(RenderError::gpu(std::move(pipeline).error()));
    made.push_back(std::move(pipeline).value());
  }
  return CullPass::PointPipelines{std::move(made[0]), std::move(made[1]), std::move(made[2]),
                                  std::move(made[3]), std::move(made[4])};
}

// Built like the point pipelines, but with no compaction stage, which leaves four entries. Their
// order must again match the members of the result.
RenderResult<CullPass::InstancePipelines> instance_pipelines(const PipelineMaker<Device>& maker,
                                                             const Device& device,
                                                             const CullLayouts& layouts) {
  auto module = maker.module("generic instance culling", "generic_instance_culling.wgsl");
  if (!module.ok()) return err(std::move(module).error());
  std::vector<Device::Pipeline> made;
  constexpr std::array<std::array<const char*, 2>, 4> kEntries{{
      {"reset generic instances", "reset_generic_instances"},
      {"cull generic instances", "cull_generic_instances"},
      {"evaluate instance cull visuals", "evaluate_generic_instance_visual_cull"},
      {"evaluate instance appearance", "evaluate_generic_instance_visual_shading"},
  }};
  for (const auto& [label, entry] : kEntries) {
    auto pipeline = device.create_compute_pipeline(
        {label, {layouts.per_frame, layouts.generic_instance_culling}, module.value(), entry});
    if (!pipeline.ok()) return err(RenderError::gpu(std::move(pipeline).error()));
    made.push_back(std::move(pipeline).value());
  }
  return CullPass::InstancePipelines{std::move(made[0]), std::move(made[1]), std::move(made[2]),
                                     std::move(made[3])};
}

}  // namespace

// Reduces a slot to the plain facts the planner needs, plus pointers to its bind groups. Those
// pointers refer into the slot itself, so the result must not be used after the slot is moved or
// destroyed.
SlotCull slot_cull(const GpuSlot<Device>& slot) {
  SlotCull cull;
  cull.inputs.visible = slot.visible;
  cull.inputs.kind = slot.kind;
  // Tests a single bit: flags of 9 (8 + 1) count as drawn as spheres, flags of 7 do not.
  cull.inputs.drawn_as_spheres = (slot.flags & 8u) != 0;
  cull.inputs.atoms = slot.atom_count;
  cull.inputs.bonds = slot.bond_count;
  cull.inputs.lanes = slot.visual.config.result_layout[0];
  cull.inputs.entities = slot.visual.config.counts[1];
  // A group the slot lacks becomes a null pointer, which record_slot takes as a reason to skip the
  // command.
  cull.groups.atom = slot.atom_cull_group ? &*slot.atom_cull_group : nullptr;
  cull.groups.bond = slot.bond_cull_group ? &*slot.bond_cull_group : nullptr;
  cull.groups.visual = slot.visual_cull_group ? &*slot.visual_cull_group : nullptr;
  // True only with all three groups present, so a slot that has atom and visual groups but no bond
  // group reports false.
  cull.inputs.bind_groups = cull.groups.atom && cull.groups.bond && cull.groups.visual;
  // The slot step stores the visibility key once the slot's visibility set
  // exists; a slot skipped before that has nothing to cull into.
  cull.inputs.cull_state = slot.visibility.has_value();
  cull.inputs.key = slot.visibility;
  return cull;
}

// Compiles everything up front and returns at the first failure, so a pass object never exists
// with a pipeline that was asked for but could not be made. Optional families whose layouts are
// null are not a failure; they stay empty.
RenderResult<CullPass> CullPass::create(const Device& device, const CullLayouts& layouts) {
  const PipelineMaker<Device> maker{device, nullptr};
  auto cull = maker.module(std::string(shaders::kCull.label), shaders::kCull.path);
  if (!cull.ok()) return err(std::move(cull).error());
  auto evaluator =
      maker.module(std::string(shaders::kVisualEvaluator.label), shaders::kVisualEvaluator.path);
  if (!evaluator.ok()) return err(std::move(evaluator).error());
  // Filled by step value instead of table position. Each index from 0 to 9 must therefore be
  // covered by exactly one table row, since all ten are dereferenced at the end.
  std::array<std::optional<Device::Pipeline>, kCullSlotPipelineCount> made;
  for (const SlotEntry& entry : kSlotEntries) {
    const Device::BindGroupLayout* layout = layout_of(entry.step, layouts);
    // A missing slot layout is an error, unlike the layouts further down, because every slot
    // pipeline is mandatory.
    if (layout == nullptr) {
      return err(RenderError::gpu(gpu::GpuError::runtime(
          "no bind-group layout for " + std::string(cull_step_label(entry.step)))));
    }
    auto pipeline =
        device.create_compute_pipeline({std::string(cull_step_label(entry.step)),
                                        {layout},
                                        entry.evaluator ? evaluator.value() : cull.value(),
                                        std::string(entry.entry)});
    if (!pipeline.ok()) return err(RenderError::gpu(std::move(pipeline).error()));
    made[static_cast<std::size_t>(entry.step)].emplace(std::move(pipeline).value());
  }
  std::optional<Device::Pipeline> attribute_timeline;
  if (layouts.attribute_timeline != nullptr) {
    auto module = maker.module(std::string(shaders::kAttributeTimeline.label),
                               shaders::kAttributeTimeline.path);
    if (!module.ok()) return err(std::move(module).error());
    auto pipeline = device.create_compute_pipeline({"materialize attribute timeline",
                                                    {layouts.attribute_timeline},
                                                    module.value(),
                                                    "materialize_attribute_timeline"});
    if (!pipeline.ok()) return err(RenderError::gpu(std::move(pipeline).error()));
    attribute_timeline.emplace(std::move(pipeline).value());
  }
  // Chunks and bonds are made as one set: if any of the three layouts is missing, neither is
  // available and record_paged does nothing.
  std::optional<PagedPipelines> paged;
  if (layouts.per_frame != nullptr && layouts.paged_structure_chunks != nullptr &&
      layouts.paged_provider_bonds != nullptr) {
    auto made_paged = paged_pipelines(maker, device, layouts);
    if (!made_paged.ok()) return err(std::move(made_paged).error());
    paged.emplace(std::move(made_paged).value());
  }
  // The relation pipelines place the per-frame layout at group 0 and their own at group 1, so both
  // layouts are required.
  std::optional<RelationPipelines> relations;
  if (layouts.relation_culling != nullptr && layouts.per_frame != nullptr) {
    auto module =
        maker.module(std::string(shaders::kRelationCulling.label), shaders::kRelationCulling.path);
    if (!module.ok()) return err(std::move(module).error());
    auto reset = device.create_compute_pipeline({"reset generic relations",
                                                 {layouts.per_frame, layouts.relation_culling},
                                                 module.value(),
                                                 "reset_relations"});
    if (!reset.ok()) return err(RenderError::gpu(std::move(reset).error()));
    auto cull_relations =
        device.create_compute_pipeline({"cull generic relations",
                                        {layouts.per_frame, layouts.relation_culling},
                                        module.value(),
                                        "cull_relations"});
    if (!cull_relations.ok()) return err(RenderError::gpu(std::move(cull_relations).error()));
    relations.emplace(
        RelationPipelines{std::move(reset).value(), std::move(cull_relations).value()});
  }
  std::optional<PointPipelines> points;
  if (layouts.per_frame != nullptr && layouts.generic_point_culling != nullptr) {
    auto made_points = point_pipelines(maker, device, layouts);
    if (!made_points.ok()) return err(std::move(made_points).error());
    points.emplace(std::move(made_points).value());
  }
  // Depends on the instance timeline layout, which point and instance materialization share;
  // supplying it enables both timeline pipelines, even if the culling layouts are null.
  std::optional<Device::Pipeline> point_timeline;
  if (layouts.generic_instance_timeline != nullptr) {
    auto module = maker.module("generic point timeline", "generic_point_timeline.wgsl");
    if (!module.ok()) return err(std::move(module).error());
    auto pipeline = device.create_compute_pipeline({"materialize generic point timeline",
                                                    {layouts.generic_instance_timeline},
                                                    module.value(),
                                                    "materialize_point_timeline"});
    if (!pipeline.ok()) return err(RenderError::gpu(std::move(pipeline).error()));
    point_timeline.emplace(std::move(pipeline).value());
  }
  std::optional<InstancePipelines> instances;
  if (layouts.per_frame != nullptr && layouts.generic_instance_culling != nullptr) {
    auto made_instances = instance_pipelines(maker, device, layouts);
    if (!made_instances.ok()) return err(std::move(made_instances).error());
    instances.emplace(std::move(made_instances).value());
  }
  std::optional<Device::Pipeline> instance_timeline;
  if (layouts.generic_instance_timeline != nullptr) {
    auto module = maker.module("generic instance timeline", "generic_instance_timeline.wgsl");
    if (!module.ok()) return err(std::move(module).error());
    auto pipeline = device.create_compute_pipeline({"materialize generic instance timeline",
                                                    {layouts.generic_instance_timeline},
                                                    module.value(),
                                                    "materialize_instance_timeline"});
    if (!pipeline.ok()) return err(RenderError::gpu(std::move(pipeline).error()));
    instance_timeline.emplace(std::move(pipeline).value());
  }
  // Moves the pipeline out of its optional, so each index may be taken once only. The braced list
  // below runs in step order, the order in which pipelines are later looked up.
  auto take = [&](std::size_t i) { return std::move(*made[i]); };
  return CullPass{
      {take(0), take(1), take(2), take(3), take(4), take(5), take(6), take(7), take(8), take(9)},
      std::move(attribute_timeline),
      std::move(relations),
      std::move(paged),
      std::move(points),
      std::move(point_timeline),
      std::move(instances),
      std::move(instance_timeline)};
}

// Returns whether a pass was recorded, so the caller can tell if any batch had rows to
// materialize.
bool CullPass::record_point_timelines(const Device::Pipeline& pipeline,
                                      const PointBatchTable<Device>& points,
                                      Device::CommandEncoder& encoder) {
  const auto qualifies = [](const GpuPointBatch<Device>& batch) {
    return batch.materialization.has_value();
  };
  // Checked before the pass is opened, so that a scene without such batches leaves no empty pass
  // on the encoder.
  if (std::none_of(points.batches.begin(), points.batches.end(), qualifies)) return false;
  Device::ComputePass pass =
      encoder.begin_compute_pass({"generic point timeline materialization", std::nullopt});
  pass.set_pipeline(pipeline);
  for (const GpuPointBatch<Device>& batch : points.batches) {
    if (!qualifies(batch)) continue;
    // The row count comes from the materialization itself, not from the batch's point count.
    const ComputeDispatch rows = compute_dispatch(batch.materialization->count);
    pass.set_bind_group(0, batch.materialization->group);
    pass.dispatch(rows.x, rows.y, rows.z);
  }
  return true;
}

bool CullPass::record_paged_trajectories(const Device::Pipeline& pipeline,
                                         const GpuScene<Device>& scene,
                                         Device::CommandEncoder& encoder) {
  const PagedChunkBatch<Device>& batch = scene.paged_chunks;
  const std::optional<PagedDispatch> dispatch = paged_window_dispatch(batch);
  // The bind group is dereferenced below on the strength of this test alone, so a returned
  // dispatch has to imply that the group exists.
  if (!dispatch) return false;
  Device::ComputePass pass =
      encoder.begin_compute_pass({"paged trajectory interpolation", std::nullopt});
  pass.set_bind_group(0, scene.per_frame);
  pass.set_bind_group(1, *batch.bind_group);
  pass.set_pipeline(pipeline);
  pass.dispatch(dispatch->x, dispatch->y, dispatch->z);
  return true;
}

// Chunks and bonds are handled independently; either may have nothing to dispatch while the other
// still runs.
void CullPass::record_paged(Device::ComputePass& pass, const GpuScene<Device>& scene) const {
  if (!paged) return;
  if (const auto cull = paged_chunk_cull_dispatch(scene.paged_chunks)) {
    pass.set_bind_group(0, scene.per_frame);
    pass.set_bind_group(1, *scene.paged_chunks.bind_group);
    pass.set_pipeline(paged->reset_chunks);
    // The reset has to precede the cull, which would otherwise add to the previous results. In
    // WebGPU each dispatch is its own usage scope, so the cull sees the reset's writes without a
    // new pass.
    pass.dispatch(2, 1, 1);
    pass.set_pipeline(paged->cull_chunks);
    pass.dispatch(cull->x, cull->y, cull->z);
  }
  if (const auto cull = paged_bond_cull_dispatch(scene.paged_bonds)) {
    // Both groups are set again, because the chunk branch may not have run and group 1 is a
    // different one here.
    pass.set_bind_group(0, scene.per_frame);
    pass.set_bind_group(1, *scene.paged_bonds.bind_group);
    pass.set_pipeline(paged->reset_bonds);
    pass.dispatch(1, 1, 1);
    pass.set_pipeline(paged->cull_bonds);
    pass.dispatch(cull->x, cull->y, cull->z);
  }
}

// Tells which evaluation stages a batch needs. The two answers are independent, so a lane word
// with bits from both masks asks for both stages; no flags or no visual slot means neither.
GenericVisualLanes generic_visual_lanes(const GenericVisualState<CullPass::Device>& visual) {
  if (visual.pipeline_flags == 0 || !visual.slot) return {};
  const std::uint32_t lanes = visual.slot->config.result_layout[0];
  return {(lanes & kGeometryLanes) != 0, (lanes & kShadingLanes) != 0};
}

// Runs each batch through evaluation, reset, binning, compaction and appearance. Every stage uses
// buffers of the batch's own cull group, so batches without one are passed over.
void CullPass::record_points(Device::ComputePass& pass, const GpuScene<Device>& scene) const {
  if (!points) return;
  const auto& table = scene.semantic.point_batches;
  // The tile grid belongs to the table, so this size is computed once and used for every batch.
  const ComputeDispatch tiles = compute_dispatch(table.grid.count());
  for (const auto& batch : table.batches) {
    if (!batch.cull_group) continue;
    const ComputeDispatch rows = compute_dispatch(batch.point_count);
    const GenericVisualLanes lanes = generic_visual_lanes(batch.visual);
    pass.set_bind_group(0, scene.per_frame);
    pass.set_bind_group(1, *batch.cull_group);
    // Geometry and offset decide visibility: evaluated before culling.
    if (lanes.geometry && batch.point_count != 0) {
      pass.set_pipeline(points->evaluate_cull);
      pass.dispatch(rows.x, rows.y, rows.z);
    }
    // The reset also zeroes the count: a batch of no rows still draws none.
    pass.set_pipeline(points->reset);
    // A dispatch with a zero dimension runs no shader at all, so an empty grid is raised to 1 x 1
    // to make sure the reset happens.
    pass.dispatch(std::max(tiles.x, 1u), std::max(tiles.y, 1u), 1);
    if (batch.point_count == 0) continue;
    pass.set_pipeline(points->bin);
    pass.dispatch(rows.x, rows.y, rows.z);
    // Compaction depends on the batch's configuration and goes by tiles, while the stages around
    // it go by rows.
    if (batch.config.picking[3] != 0) {
      pass.set_pipeline(points->compact);
      pass.dispatch(tiles.x, tiles.y, tiles.z);
    }
    // Appearance only for the listed points.
    if (lanes.shading) {
      pass.set_pipeline(points->evaluate_appearance);
      // The size is still that of the whole batch: how many points survived is known only on the
      // GPU, so the shader has to pass over the others.
      pass.dispatch(rows.x, rows.y, rows.z);
    }
  }
}

// Resident and paged timelines go through the same pipeline in one pass, resident first. Their
// dispatch sizes were stored with them, so nothing is computed here.
void CullPass::record_attribute_timelines(const Device::Pipeline& pipeline,
                                          const GpuScene<Device>& scene,
                                          Device::CommandEncoder& encoder) {
  const auto& resident = scene.visual_properties.timelines;
  const auto& paged = scene.paged_attribute_timelines;
  if (resident.empty() && paged.empty()) return;
  Device::ComputePass pass =
      encoder.begin_compute_pass({"attribute timeline materialization", std::nullopt});
  pass.set_pipeline(pipeline);
  for (const auto* list : {&resident, &paged}) {
    for (const AttributeTimelineGpu<Device>& timeline : *list) {
      pass.set_bind_group(0, timeline.bind_group);
      pass.dispatch(timeline.dispatch[0], timeline.dispatch[1], 1);
    }
  }
}

// Plays back a slot's plan in the order given. The slot's group sits at index 0, where the other
// recorders keep the per-frame group, so anything recorded afterwards in the same pass must set
// group 0 again.
void CullPass::record_slot(Device::ComputePass& pass, const CullSlotPlan& plan,
                           const CullSlotGroups& groups) const {
  std::optional<CullGroup> bound;
  for (const CullCommand& command : plan) {
    const Device::BindGroup* group = groups.of(command.group);
    if (group == nullptr) continue;
    // An empty optional differs from every value, so the first command binds its group. After that
    // only a change binds: atom, atom, bond gives two bindings for three dispatches.
    if (bound != command.group) {
      pass.set_bind_group(0, *group);
      bound = command.group;
    }
    pass.set_pipeline(pipeline(command.step));
    pass.dispatch(command.dispatch.x, command.dispatch.y, command.dispatch.z);
  }
}

// Static, and takes the pass object from the registry; without one no compute pass is opened.
void CullPass::record(FrameContext& context) {
  if (!context.registry.cull) return;
  const CullPass& self = *context.registry.cull;
  const GpuScene<Device>& scene = context.scene;
  Device::ComputePass pass =
      context.encoder.begin_compute_pass({"visibility culling", std::nullopt});
  const CullFrame frame = CullFrame::of(scene.screen_tile_count);
  // Lives outside the loop so that every slot's plan is given the same key set; one made per slot
  // would always start out empty.
  CulledKeys culled;
  for (const GpuSlot<Device>& slot : scene.slots) {
    const SlotCull cull = slot_cull(slot);
    self.record_slot(pass, cull_slot_plan(cull.inputs, frame, culled), cull.groups);
  }
  // The slots come first and leave group 0 holding a slot's group. Each of these four binds the
  // per-frame group before it dispatches, so none relies on what the one before it left bound.
  self.record_relations(pass, scene);
  self.record_paged(pass, scene);
  self.record_points(pass, scene);
  self.record_instances(pass, scene);
}

// The counterpart of record_point_timelines, with the same early exit and return value. The
// difference is that the rows dispatched come from the batch's own count.
bool CullPass::record_instance_timelines(const Device::Pipeline& pipeline,
                                         const GpuScene<Device>& scene,
                                         Device::CommandEncoder& encoder) {
  const auto& batches = scene.semantic.instance_batches.batches;
  const auto materialised = [](const auto& batch) { return batch.materialization.has_value(); };
  if (std::none_of(batches.begin(), batches.end(), materialised)) return false;
  Device::ComputePass pass =
      encoder.begin_compute_pass({"generic instance timeline materialization", std::nullopt});
  pass.set_pipeline(pipeline);
  for (const auto& batch : batches) {
    if (!batch.materialization) continue;
    const ComputeDispatch rows = compute_dispatch(batch.count);
    pass.set_bind_group(0, batch.materialization->group);
    pass.dispatch(rows.x, rows.y, rows.z);
  }
  return true;
}

void CullPass::record_instances(Device::ComputePass& pass, const GpuScene<Device>& scene) const {
  // The pipelines were left out at creation, so no batch of either kind can be culled.
  if (!instances) return;
  // The scene batches, then the paged ones: both carry a cull group, a
  // visual state and a count.
  const auto record = [&](const auto& batch) {
    // A return inside this lambda ends the current batch only; the loops below carry on with the
    // next one.
    if (!batch.cull_group) return;
    pass.set_bind_group(0, scene.per_frame);
    pass.set_bind_group(1, *batch.cull_group);
    const GenericVisualLanes lanes = generic_visual_lanes(batch.visual);
    const ComputeDispatch rows = compute_dispatch(batch.count);
    // Evaluation precedes the cull because its result feeds the visibility test. It is skipped at
    // zero rows, where there is nothing to evaluate.
    if (lanes.geometry && batch.count != 0) {
      pass.set_pipeline(instances->evaluate_cull);
      pass.dispatch(rows.x, rows.y, rows.z);
    }
    // The reset runs for an empty batch too: its draws then count nothing.
    pass.set_pipeline(instances->reset);
    // One workgroup is enough whatever the batch size, unlike the point reset, which also scales
    // with the tile grid.
    pass.dispatch(1, 1, 1);
    if (batch.count == 0) return;
    pass.set_pipeline(instances->cull);
    pass.dispatch(rows.x, rows.y, rows.z);
    if (lanes.shading) {
      pass.set_pipeline(instances->evaluate_appearance);
      pass.dispatch(rows.x, rows.y, rows.z);
    }
  };
  for (const auto& batch : scene.semantic.instance_batches.batches) record(batch);
  for (const auto& batch : scene.paged_instances) record(batch);
}

// Culls all relation streams with one pipeline, changing only group 1 between them; group 0 stays
// bound throughout.
void CullPass::record_relations(Device::ComputePass& pass, const GpuScene<Device>& scene) const {
  const auto& streams = scene.semantic.interactions.cull_streams;
  if (!relations || streams.empty()) return;
  pass.set_bind_group(0, scene.per_frame);
  bool first = true;
  for (const RelationCullStream<Device>& stream : streams) {
    pass.set_bind_group(1, stream.group);
    // The reset runs once, through the first stream's group and before any stream is culled, after
    // which the cull pipeline stays set. Three streams therefore give one reset and three cull
    // dispatches.
    if (first) {
      pass.set_pipeline(relations->reset);
      pass.dispatch(1, 1, 1);
      pass.set_pipeline(relations->cull);
      first = false;
    }
    pass.dispatch(stream.dispatch[0], stream.dispatch[1], 1);
  }
}

}  // namespace vexora::render
