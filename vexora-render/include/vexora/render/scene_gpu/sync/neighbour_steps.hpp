// The steps of the scene synchronisation that belong to the representation
// slots, volumes and surfaces and the semantic tables.
// GpuScene::sync calls each at its place with its arguments and returns its
// error unchanged. The visual parameter and property steps, the semantic
// tables (labels and overlays), the representation slots, the surface
// fields, the density volumes and the categorical segmentations are built;
// for the other subsystems, which are not built yet, each step leaves the
// GPU scene as it is and reports no change.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "vexora/core/scene/state.hpp"
#include "vexora/render/engine/derived_cache/ledger.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/gpu_scene.hpp"
#include "vexora/render/scene_gpu/mesh_slots.hpp"
#include "vexora/render/scene_gpu/scene_layouts.hpp"
#include "vexora/render/scene_gpu/sync/segmentation_sync.hpp"
#include "vexora/render/scene_gpu/sync/slot_sync.hpp"
#include "vexora/render/scene_gpu/sync/surface_field_sync.hpp"
#include "vexora/render/scene_gpu/sync/volume_sync.hpp"
#include "vexora/render/scene_gpu/visual_config.hpp"
#include "vexora/render/scene_gpu/visual_fragment_program.hpp"

namespace vexora::render::neighbour_steps {

// Room in the parameter arena for `blocks` consumers.
template <class D>
RenderResult<bool> reserve_visual_parameters(GpuScene<D>& gpu, const D& device,
                                             std::uint64_t blocks) {
  return gpu.visual_parameters.reserve(device, blocks);
}

// Has to run before sync_semantic_tables in a frame: the table driver reads the columns of
// visual_properties for its visual tables and puts the generation into the keys of the point,
// instance and relation regions. Run later, it would leave those regions built from the previous
// columns until the next call.
template <class D, class Q>
RenderResult<bool> sync_visual_properties(GpuScene<D>& gpu, const D& device, Q& queue,
                                          const core::Scene& scene, DerivedCache& ledger,
                                          std::uint64_t frame) {
  return gpu.visual_properties.sync(device, queue, scene, gpu.layout(kAttributeTimelineLayout),
                                    ledger, frame);
}

// Matches volume resources and slots to the store's representations and
// records the volume and representation revisions. Cannot fail.
template <class D>
void reconcile_volume_slots(GpuScene<D>& gpu, const core::Scene& scene) {
  render::reconcile_volume_slots(gpu, scene);
}

// Matches segmentation resources and slots to the store's representations
// and records the segmentation and representation revisions. Cannot fail.
template <class D>
void reconcile_segmentations(GpuScene<D>& gpu, const core::Scene& scene) {
  // The render qualifier is needed. An unqualified call would find this wrapper by ordinary lookup
  // and the function of the same signature in vexora::render through its GpuScene argument, and
  // would not compile because the two are equally good matches.
  render::reconcile_segmentations(gpu, scene);
}

// Runs after reconcile_segmentations, which builds the resource list walked here, and before
// sync_segmentation_slots, which skips a slot whose resource has no label view yet. A resource
// whose stored labels are missing, too few or of a zero dimension is passed over without an error.
// A grid larger than the device limit in one dimension is an error, and uploads made earlier in
// the same call stay.
template <class D, class Q>
RenderResult<bool> sync_segmentation_resources(GpuScene<D>& gpu, const D& device, Q& queue,
                                               const core::Scene& scene) {
  return render::sync_segmentation_resources(gpu, device, queue, scene);
}

// The frame's values that neither the scene nor the GPU scene supplies. The driver hands them on
// unevenly: the size reaches only the points, high_quality only the ligand poses,
// structures_changed only the relations, frame_stamp the points and instances, and visual_time the
// points, instances and relations.
struct SemanticTableInputs {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t frame_stamp = 0;
  bool high_quality = false;
  bool structures_changed = false;  // some GpuStructure changed this frame
  float visual_time = 0.0f;
};

// The one-time contents of the disabled-visual fallbacks; true when this
// call wrote them.
template <class D, class Q>
bool write_visual_fallbacks(VisualFallback<D>& fallback, Q& queue) {
  // The flag is kept in the fallback itself, beside the buffers it describes, so a fresh fallback
  // with the flag unset is filled by the next call.
  if (fallback.written) return false;
  // One static array backs each zero write below as a prefix, so the byte count given to zeros
  // must not exceed sizeof(VisualFragmentProgram). A longer fallback needs a larger array, because
  // the span is built without a bounds check.
  static constexpr std::array<std::byte, sizeof(VisualFragmentProgram)> kZeros{};
  const auto zeros = [](std::size_t bytes) {
    return std::span<const std::byte>(kZeros.data(), bytes);
  };
  queue.write_buffer(fallback.instructions, 0, zeros(32));
  queue.write_buffer(fallback.parameters, 0, zeros(16));
  queue.write_buffer(fallback.properties, 0, zeros(4));
  queue.write_buffer(fallback.results, 0, zeros(32));
  // The default configuration is the disabled one: no outputs, white,
  // opaque, and no result lanes to read.
  const std::array<std::byte, 256> disabled = VisualConfig{}.bytes();
  queue.write_buffer(fallback.configuration, 0, std::span<const std::byte>(disabled));
  queue.write_buffer(fallback.fragment_program, 0, zeros(sizeof(VisualFragmentProgram)));
  fallback.written = true;
  return true;
}

// The tables row visual programs are resolved against; the parameter
// arena is the context's own (shared[1]).
template <class D>
GenericVisualTables<D> generic_visual_tables(const GpuScene<D>& gpu) {
  GenericVisualTables<D> tables;
  // A pointer into gpu, so the tables are valid only while the GPU scene stays where it is.
  tables.programs = &gpu.visual_programs;
  tables.property_columns = gpu.visual_properties.columns;
  // The base is the number of representation slots at this moment: with 5 slots it is 5, and after
  // one more is added it is 6. Tables made before the slot list changes therefore carry an
  // outdated base and have to be made again.
  tables.generic_base = gpu.slots.size();
  return tables;
}

// Gathers what the point region needs from the GPU scene and the frame's inputs. The result holds
// pointers into gpu, so it is made anew for each call and not kept. The ledger is not set here;
// the caller fills it in before syncing.
template <class D>
PointSyncContext<D> point_sync_context(const GpuScene<D>& gpu, const SemanticTableInputs& inputs) {
  PointSyncContext<D> context;
  context.pages = &gpu.pick_pages;
  context.shared = shared_visual_resources(gpu);
  context.fallbacks = fallback_visual_resources(gpu);
  context.cull_layout = &gpu.layout(kGenericPointCullingLayout);
  context.render_layout = &gpu.layout(kGenericPointRenderingLayout);
  // The points are given the same timeline layout as the instances, so a change to that layout
  // affects both regions.
  context.timeline_layout = &gpu.layout(kGenericInstanceTimelineLayout);
  context.frame_stamp = inputs.frame_stamp;
  context.pick_epoch = gpu.pick_pages.rebuild_epoch();
  // The order is programs, parameters, properties, as in the instance key and the relation inputs.
  // A change in one table is enough to make the triple differ: {3, 7, 2} becomes {3, 8, 2} when
  // only the parameters move.
  context.visual_tables = {gpu.visual_programs.generation, gpu.visual_parameters.generation,
                           gpu.visual_properties.generation};
  context.width = inputs.width;
  context.height = inputs.height;
  context.visual_time = inputs.visual_time;
  context.visual = generic_visual_tables(gpu);
  return context;
}

template <class D>
InstanceSyncContext<D> instance_sync_context(const GpuScene<D>& gpu, const core::Scene& scene,
                                             const SemanticTableInputs& inputs) {
  // The instance context takes its pages, shared resources, fallbacks and visual tables from a
  // point context, so that both regions bind the same resources and a change to them is made in
  // one place.
  const PointSyncContext<D> points = point_sync_context(gpu, inputs);
  InstanceSyncContext<D> context;
  context.pages = points.pages;
  context.shared = points.shared;
  context.fallbacks = points.fallbacks;
  context.cull_layout = &gpu.layout(kGenericInstanceCullingLayout);
  context.render_layout = &gpu.layout(kGenericAnalyticInstancesLayout);
  context.timeline_layout = &gpu.layout(kGenericInstanceTimelineLayout);
  context.frame = inputs.frame_stamp;
  context.visual_time = inputs.visual_time;
  context.visual = points.visual;
  // The pick epoch and the three generations, which the point context carries as separate fields,
  // are folded together with the scene into one key here. This is why the function needs the
  // scene.
  context.key = generic_batch_key(scene, gpu.pick_pages.rebuild_epoch(),
                                  {gpu.visual_programs.generation, gpu.visual_parameters.generation,
                                   gpu.visual_properties.generation});
  return context;
}

// The semantic table driver: the fallbacks once, then the regions in order
// (generic points, rigid instances, relations, primitives, ligand poses,
// labels, overlays). A region keeps its own change key and stores it only
// when it completes; the first failing region ends the call. The relation
// region holds the interaction edges and guides.
template <class D, class Q>
RenderResult<bool> sync_semantic_tables(GpuScene<D>& gpu, const D& device, Q& queue,
                                        const core::Scene& scene, DerivedCache& ledger,
                                        const SemanticTableInputs& table_inputs) {
  using trevanix::core::err;
  // The first call reports a change through this even when no region has work to do.
  bool changed = write_visual_fallbacks(gpu.fallback, queue);
  PointSyncContext<D> point_context = point_sync_context(gpu, table_inputs);
  point_context.ledger = &ledger;
  auto points = gpu.semantic.point_batches.sync(device, queue, scene, point_context);
  if (!points.ok()) return err(std::move(points).error());
  changed |= points.value();
  InstanceSyncContext<D> instance_context = instance_sync_context(gpu, scene, table_inputs);
  instance_context.ledger = &ledger;
  auto instances = gpu.semantic.instance_batches.sync(device, queue, scene, instance_context);
  if (!instances.ok()) return err(std::move(instances).error());
  changed |= instances.value();
  // Two lists in the order of gpu.structures. The owners carry the page tokens of the edges and
  // guides and are also hashed as a whole, while the stamps carry the binding counter. Both live
  // until the relation sync returns, so inputs that only refer to them stay valid.
  std::vector<InteractionOwner> owners;
  std::vector<StructureStamp> stamps;
  owners.reserve(gpu.structures.size());
  stamps.reserve(gpu.structures.size());
  for (const GpuStructure<D>& s : gpu.structures) {
    owners.push_back({s.structure, s.page_tokens[static_cast<std::size_t>(core::EntityKind::Edge)],
                      s.page_tokens[static_cast<std::size_t>(core::EntityKind::Guide)]});
    stamps.push_back({s.structure, s.binding_counter});
  }
  const std::vector<RelationAtomSource<D>> atoms = relation_atom_sources(gpu);
  // These values are positional and must follow the member order of InteractionSyncInputs; the
  // remaining members are set by name below.
  InteractionSyncInputs<D> relation_inputs{
      scene,
      owners,
      stamps,
      owner_token_hash(owners),
      gpu.assets.size(),
      VisualTableRevisions{gpu.visual_programs.generation, gpu.visual_parameters.generation,
                           gpu.visual_properties.generation},
      RelationVisualBindings<D>{&gpu.fallback.instructions, &gpu.fallback.parameters,
                                &gpu.fallback.properties, &gpu.fallback.results,
                                &gpu.fallback.configuration},
      table_inputs.structures_changed,
      gpu.layout(kInteractionGlyphTableLayout),
      gpu.layout(kRelationCullingLayout)};
  relation_inputs.pages = &gpu.pick_pages;
  relation_inputs.atoms = atoms;
  // The relations are given the point and instance batches themselves, so those two regions must
  // be synced first in the same call.
  relation_inputs.points = &gpu.semantic.point_batches;
  relation_inputs.instances = &gpu.semantic.instance_batches;
  relation_inputs.resolver_layout = &gpu.layout(kDynamicRelationResolverLayout);
  relation_inputs.shared = point_context.shared;
  relation_inputs.visual_tables = point_context.visual;
  relation_inputs.visual_time = table_inputs.visual_time;
  // Taken from the two results and not from changed, which is also true after the fallbacks are
  // first written. On a first call with no point or instance change, changed is true but this
  // stays false.
  relation_inputs.sources_changed = points.value() || instances.value();
  auto relations = gpu.semantic.interactions.sync(device, queue, relation_inputs);
  if (!relations.ok()) return err(std::move(relations).error());
  changed |= relations.value();
  std::vector<PrimitiveOwner> primitive_owners;
  primitive_owners.reserve(gpu.structures.size());
  for (const GpuStructure<D>& s : gpu.structures) {
    // Only the primitive token is passed, so a structure whose edge or guide pages alone moved
    // gives the primitives the same owner list as before.
    primitive_owners.push_back(
        {s.structure, s.page_tokens[static_cast<std::size_t>(core::EntityKind::Primitive)]});
  }
  auto primitives =
      gpu.semantic.primitives.sync(device, queue, scene, primitive_owners,
                                   PrimitiveLayouts<D>{gpu.layout(kPrimitiveTableLayout),
                                                       gpu.layout(kPrimitiveShadowCastersLayout),
                                                       gpu.layout(kPrimitiveParticleMotionLayout)});
  if (!primitives.ok()) return err(std::move(primitives).error());
  changed |= primitives.value();
  std::vector<LigandPoseOwner> pose_owners;
  pose_owners.reserve(gpu.structures.size());
  for (const GpuStructure<D>& s : gpu.structures) {
    pose_owners.push_back(
        {s.structure, s.page_tokens[static_cast<std::size_t>(core::EntityKind::LigandPoseBatch)]});
  }
  auto poses = gpu.semantic.ligand_poses.sync(device, queue, scene, pose_owners,
                                              gpu.layout(kCompactLigandPosesLayout),
                                              table_inputs.high_quality);
  if (!poses.ok()) return err(std::move(poses).error());
  changed |= poses.value();
  auto labels = gpu.semantic.labels.sync(
      device, queue, scene, std::span<const GpuStructure<D>>(gpu.structures),
      gpu.layout(kLabelDeclutterLayout), gpu.layout(kVisibleLabelsLayout));
  if (!labels.ok()) return err(std::move(labels).error());
  changed |= labels.value();
  auto overlays =
      gpu.semantic.overlays.sync(device, queue, scene, gpu.layout(kScreenOverlaysLayout));
  if (!overlays.ok()) return err(std::move(overlays).error());
  changed |= overlays.value();
  // True when the fallbacks were written or at least one of the seven regions reported a change.
  // No region is skipped because an earlier one was unchanged.
  return changed;
}

template <class D, class Q>
RenderResult<bool> sync_volume_resources(GpuScene<D>& gpu, const D& device, Q& queue,
                                         const core::Scene& scene) {
  return render::sync_volume_resources(gpu, device, queue, scene);
}

// Reports only success or failure, so unlike the neighbouring sync steps it gives the caller no
// change flag to combine.
template <class D, class Q>
RenderResult<void> prepare_surface_fields(GpuScene<D>& gpu, const D& device, Q& queue,
                                          const core::Scene& scene, bool quality) {
  return render::prepare_surface_fields(gpu, device, queue, scene, quality);
}

template <class D, class Q>
RenderResult<bool> sync_representation_slots(GpuScene<D>& gpu, const D& device, Q& queue,
                                             const core::Scene& scene, bool quality,
                                             const typename D::BindGroupLayout* ray_query) {
  return render::sync_representation_slots(gpu, device, queue, scene, quality, ray_query);
}

template <class D>
void retain_surface_fields(GpuScene<D>& gpu, DerivedCache& ledger, std::uint64_t frame) {
  render::retain_surface_fields(gpu, ledger, frame);
}

template <class D, class Q>
RenderResult<bool> sync_volume_slots(GpuScene<D>& gpu, const D& device, Q& queue,
                                     const core::Scene& scene) {
  return render::sync_volume_slots(gpu, device, queue, scene);
}

template <class D, class Q>
RenderResult<bool> sync_mesh_slots(GpuScene<D>& gpu, const D& device, Q& queue,
                                   const core::Scene& scene) {
  return render::sync_mesh_slots(gpu, device, queue, scene);
}

// Rebuilds a slot when its stamp of representation revision, segmentation handle, resource GPU
// revision and source id differs. An upload that raises the GPU revision from 1 to 2 thus rebuilds
// the slot in the same frame, provided the resource step ran first; otherwise the slot keeps the
// old label view until the next call. A crop box past the grid is returned as an error, and slots
// finished before it keep their new state.
template <class D, class Q>
RenderResult<bool> sync_segmentation_slots(GpuScene<D>& gpu, const D& device, Q& queue,
                                           const core::Scene& scene) {
  return render::sync_segmentation_slots(gpu, device, queue, scene);
}

}  // namespace vexora::render::neighbour_steps
