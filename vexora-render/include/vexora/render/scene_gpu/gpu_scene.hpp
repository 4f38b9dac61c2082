// GpuScene: every GPU-resident object of the scene side, owned once per
// renderer. Construction (sync/init.hpp) fills the layouts, the per-frame
// buffers, the placeholder surface textures, the asset arena, the paged
// staging and the visual-program fallbacks; every list and cache starts
// empty. `sync` (sync/sync.hpp) brings it up to date with one core store
// before each image. Generic over the device type D.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "vexora/gpu/residency/paged_arena.hpp"
#include "vexora/render/engine/pipeline_cache.hpp"
#include "vexora/render/passes/specialization_base.hpp"
#include "vexora/render/scene_gpu/acceleration_cache.hpp"
#include "vexora/render/scene_gpu/analytic_instances.hpp"
#include "vexora/render/scene_gpu/asset_arena.hpp"
#include "vexora/render/scene_gpu/brick_atlas.hpp"
#include "vexora/render/scene_gpu/cartoon_mesh.hpp"
#include "vexora/render/scene_gpu/cull_policy.hpp"
#include "vexora/render/scene_gpu/frame_upload.hpp"
#include "vexora/render/scene_gpu/gpu_asset.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"
#include "vexora/render/scene_gpu/indirect_arena.hpp"
#include "vexora/render/scene_gpu/paged_batches.hpp"
#include "vexora/render/scene_gpu/paged_relations.hpp"
#include "vexora/render/scene_gpu/pick_pages.hpp"
#include "vexora/render/scene_gpu/record_cache.hpp"
#include "vexora/render/scene_gpu/representation_resources.hpp"
#include "vexora/render/scene_gpu/ribbon_poses.hpp"
#include "vexora/render/scene_gpu/scene_predicates.hpp"
#include "vexora/render/scene_gpu/semantic_tables.hpp"
#include "vexora/render/scene_gpu/slot_types.hpp"
#include "vexora/render/scene_gpu/structure.hpp"
#include "vexora/render/scene_gpu/surface_field_cache.hpp"
#include "vexora/render/scene_gpu/sync/revision_cache.hpp"
#include "vexora/render/scene_gpu/sync/slot_reconcile.hpp"
#include "vexora/render/scene_gpu/upload_scratch.hpp"
#include "vexora/render/scene_gpu/visibility_cache.hpp"
#include "vexora/render/scene_gpu/visual_program_table.hpp"
#include "vexora/render/scene_gpu/visual_property_table.hpp"

namespace vexora::render {

// The two placeholder textures bound where a representation has no surface
// field, with their default views.
template <class D>
struct SurfaceInit {
  typename D::Texture field;
  typename D::TextureView field_view;
  typename D::Texture normals;
  typename D::TextureView normals_view;
};

// Bound wherever a consumer has no visual program of its own: written once
// by the first semantic-table sync (`written`), as no program, no
// parameters and the disabled configuration.
template <class D>
struct VisualFallback {
  typename D::Buffer instructions;
  typename D::Buffer parameters;
  typename D::Buffer properties;
  typename D::Buffer results;
  typename D::Buffer configuration;
  typename D::Buffer fragment_program;
  bool written = false;
};

// Host staging of the paged chunk and bond batches, sized for the resident
// chunk capacity; the batches hold no GPU buffers until residency fills them.
struct PagedStaging {
  std::vector<std::byte> chunk_placements;  // 112 bytes per chunk
  std::vector<std::byte> bond_placements;   // 96 bytes per chunk
};

inline constexpr std::size_t kSpecializedPipelineCapacity = 64;

// The arguments of one synchronisation (sync/sync.hpp).
template <class D, class Q, class Dev>
struct SceneSyncInputs;

template <class D>
struct GpuScene {
  // Layout n is layouts[n - 1] (creation order).
  std::vector<typename D::BindGroupLayout> layouts;
  typename D::Buffer screen_tile_visibility;
  typename D::Buffer frame_uniforms;
  typename D::BindGroup per_frame;
  SurfaceInit<D> surface;
  // Its byte limit is the device's storage-binding limit rounded down to
  // whole pages.
  AssetArena<D> asset_arena;
  PagedStaging paged_staging;
  FrameUploadWorkspace frame_upload;
  IndirectArgsArena<D> indirect_args;
  PickPages pick_pages;
  SpecializedPipelines<typename D::Pipeline> pipelines{kSpecializedPipelineCapacity};
  VisualFallback<D> fallback;
  // Filled by the chunk residency; no GPU buffers until a non-empty plan.
  PagedChunkBatch<D> paged_chunks;
  PagedBondBatch<D> paged_bonds;
  // The paged relation rows, filled by the chunk residency.
  PagedRelationTable paged_relations;
  // Kept in step with the drawn paged instance placements by the chunk
  // residency, which raises the revision whenever it replaces one.
  std::vector<GpuPagedInstanceBatch<D>> paged_instances;
  std::uint64_t paged_instance_revision = 0;
  // The attribute timelines of resident chunk columns, filled by the chunk
  // residency: materialised after the visual property table's own.
  std::vector<AttributeTimelineGpu<D>> paged_attribute_timelines;

  // --- Kept by `sync`; empty until the first call.
  // "screen tile visibility": one u32 per 8 x 8 tile, never shrunk; the
  // generation rises with every replacement.
  std::uint64_t screen_tile_capacity = 256;
  std::uint64_t screen_tile_generation = 0;
  std::uint32_t screen_tile_count = 0;
  // The store's two per-frame values, copied for the paged work.
  std::uint32_t frame_word = 0;
  std::uint64_t frame_wide_word = 0;
  SceneRevisionCache revisions;
  std::vector<std::shared_ptr<const GpuAsset>> assets;
  // One per placed structure, in the store's slot order.
  std::vector<GpuStructure<D>> structures;
  std::vector<GpuBrickAtlas<D>> brick_atlases;
  std::vector<RepresentationOrder> representation_order;
  std::vector<SlotPlan> slot_plans;
  // Slot plannings run so far: a change of visibility alone must not add one.
  std::uint64_t slot_plannings = 0;
  std::vector<GpuSlot<D>> slots;  // in draw order
  VisualProgramTable<D> visual_programs;
  VisualParameterTable<D> visual_parameters;
  VisualPropertyTable<D> visual_properties;
  std::vector<VolumeResource<D>> volume_resources;
  std::vector<VolumeSlot<D>> volume_slots;
  std::vector<MeshSlot<D>> mesh_slots;
  MeshSlotStamp mesh_stamp;  // cleared while the slots are not built
  std::vector<SegmentationResource<D>> segmentation_resources;
  std::vector<SegmentationSlot<D>> segmentation_slots;
  SemanticTables<D> semantic;
  UploadScratch upload_scratch;
  // Kept by the record step: one set per wanted record key, the acceleration
  // data beside them, and the slots' cull policies of the last call.
  RecordCache<D> record_cache;
  AccelerationCache<D> acceleration_cache;
  std::vector<CullPolicy> cull_policies;
  // Keys whose set alone is larger than the ledger's whole budget: not built
  // again while they stay wanted. Sorted.
  std::vector<RecordKey> oversized_records;
  std::uint64_t oversized_record_count = 0;  // keys ever put there
  AccelerationScratch acceleration_scratch;
  // Kept by the record step after the record caches: the culling buffers of
  // every wanted visibility key, and each record key's draw-argument slots
  // in `indirect_args`, replaced in every call.
  VisibilityCache<D> visibility_cache;
  IndirectArgumentOffsets indirect_offsets;
  // Acceleration-structure builds recorded by record_quality_hardware.
  struct QualityBuildCounts {
    std::uint64_t blas = 0;
    std::uint64_t tlas = 0;
  } quality_builds;
  // The persistent surface fields, one per distinct slot key, and the
  // compute passes recorded for them so far.
  SurfaceFieldCache<D> surface_fields;
  std::uint64_t surface_field_stages = 0;
  // Working storage of the structure and slot steps.
  std::vector<GpuStructure<D>> spare_structures;
  std::vector<GpuSlot<D>> spare_slots;
  std::vector<std::uint32_t> hierarchy_indices;
  // The one workspace every cartoon mesh is swept in.
  CartoonScratch cartoon_scratch;

  const typename D::BindGroupLayout& layout(std::size_t number) const {
    return layouts[number - 1];
  }

  // Stages one sample's block and copies it into "frame uniforms"; called
  // after the temporal preparation and before the sample's encoder exists.
  // On failure the buffer keeps the previous sample's block.
  template <class Q>
  RenderResult<void> write_frame_uniforms(Q& queue,
                                          std::span<const std::byte, kFrameUniformsBytes> block) {
    return frame_upload.upload(block, [&](std::span<const std::byte> staged) {
      queue.write_buffer(frame_uniforms, 0, staged);
    });
  }

  // Before each sample: a new upload epoch and an empty command list.
  void reset_frame_uploads() { frame_upload.reset_for_sample(); }

  // Whether anything this frame needs the weighted transparency passes.
  bool has_translucency() const { return scene_has_translucency(*this); }
  // Whether the scene is nothing but one very large opaque point set.
  bool is_massive_points_only() const { return scene_is_massive_points_only(*this); }
  // The spheres, bonds, cartoon and surfaces draw lists for the opaque
  // (translucent 0) or transparency (1) pass; `cartoon_family` is the
  // pipeline family the cartoon list resolves (5 for the main pass).
  SlotDrawList<D> draw_list(DrawListKind kind, std::uint8_t translucent,
                            std::size_t cartoon_family = kCartoonFamily) const {
    return scene_draw_list(*this, kind, translucent, cartoon_family);
  }

  // Brings everything up to date with `inputs.scene`; whether anything
  // changed. Defined in sync/sync.hpp.
  template <class Q, class Dev>
  RenderResult<bool> sync(const SceneSyncInputs<D, Q, Dev>& inputs);

  void release_upload_scratch() { upload_scratch.release(); }

  // Records the interpolation of every structure whose trajectory is
  // pending with `pipeline` (the trajectory pass's), in one compute pass,
  // and clears their flags: the later samples of a frame do not repeat it.
  // Whether the pass was recorded.
  template <class E, class Timestamps>
  bool record_trajectories(E& encoder, const typename D::Pipeline& pipeline,
                           const Timestamps& timestamps) {
    return render::record_trajectories<D>(structures, encoder, pipeline, timestamps);
  }

  // Marks every ribbon slot that binds posed vertices for posing by the
  // next `record_ribbon_poses`: once per image, after the sync.
  void request_ribbon_poses() { render::request_ribbon_poses<D>(slots); }

  // Records the pose program (`pipeline`, groups 0 and 1 `empty`) over
  // every visible ribbon slot whose poses are pending, in one compute pass,
  // after the trajectory interpolation, and clears their flags: the later
  // samples of the image read what it stored. Whether the pass was
  // recorded.
  template <class E>
  bool record_ribbon_poses(E& encoder, const typename D::Pipeline& pipeline,
                           const typename D::BindGroup& empty) {
    return render::record_ribbon_poses<D>(slots, encoder, pipeline, empty);
  }

  // Records the resolver dispatches of the dynamic relations with the 16
  // resolver pipelines (index start kind x 4 + end kind), after the
  // timeline and trajectory interpolations: when the resolved points are
  // stale, or `sources_moved` (a point timeline, structure trajectory or
  // paged trajectory ran) and some stream reads moving data. Whether a pass
  // was recorded.
  template <class E>
  bool record_dynamic_relations(E& encoder, std::span<const typename D::Pipeline> pipelines,
                                bool sources_moved) {
    return semantic.interactions.record_dynamic_relations(encoder, pipelines, sources_moved);
  }

  // Records the pending accumulation of every volume resource that holds an
  // occupancy, in one compute pass, and clears their flags; whether the
  // pass was recorded.
  template <class E>
  bool record_occupancies(E& encoder, const OccupancyPipelines<typename D::Pipeline>& pipelines) {
    return render::record_occupancies<D>(
        volume_resources, encoder, pipelines,
        [](VolumeResource<D>& r) { return r.occupancy ? &*r.occupancy : nullptr; });
  }

  // Records the pending acceleration-structure builds of a high-quality
  // frame on the frame's command encoder, after the other prologue work.
  // Defined in scene_gpu/quality_hardware.hpp.
  template <class E>
  void record_quality_hardware(E& encoder, bool high_quality);

  // Gives every slot its specialisation keys and compiles or records each
  // requested key once. Fails only with a device error that is not a shader
  // compilation failure. Defined in scene_gpu/specialization.hpp.
  RenderResult<void> settle_specializations(const D& device,
                                            std::span<const SpecializationBase> bases);
};

// What the atom endpoints of relations read of each resident structure: its
// interpolated frame while a trajectory plays, else its asset's range of
// the arena, and its model uniform. Pointers into `gpu`, valid until its
// structures change.
template <class D>
std::vector<RelationAtomSource<D>> relation_atom_sources(const GpuScene<D>& gpu) {
  std::vector<RelationAtomSource<D>> atoms;
  atoms.reserve(gpu.structures.size());
  for (const GpuStructure<D>& s : gpu.structures) {
    RelationAtomSource<D> source{s.structure};
    if (s.has_trajectory && s.interpolated && s.previous_interpolated) {
      source.coordinates = &*s.interpolated;
    } else if (s.asset) {
      source.coordinates = &gpu.asset_arena.buffer();
      source.offset = s.asset->coordinates.offset;
      const std::uint64_t bytes = std::uint64_t{s.asset->coordinates.pages} * kAssetArenaPageBytes;
      source.size = bytes == 0 ? 4 : bytes;
    }
    source.model = s.model_transform ? &*s.model_transform : nullptr;
    atoms.push_back(source);
  }
  return atoms;
}

// The scene's shared visual tables (null while absent) and its
// disabled-visual fallbacks, in the order batches bind them.
template <class D>
VisualResources<D> shared_visual_resources(const GpuScene<D>& gpu) {
  const auto pointer = [](const auto& buffer) { return buffer ? &*buffer : nullptr; };
  return {pointer(gpu.visual_programs.buffer), pointer(gpu.visual_parameters.parameters),
          pointer(gpu.visual_properties.properties), nullptr, nullptr, nullptr};
}

template <class D>
VisualResources<D> fallback_visual_resources(const GpuScene<D>& gpu) {
  const VisualFallback<D>& f = gpu.fallback;
  return {&f.instructions, &f.parameters,    &f.properties,
          &f.results,      &f.configuration, &f.fragment_program};
}

}  // namespace vexora::render
