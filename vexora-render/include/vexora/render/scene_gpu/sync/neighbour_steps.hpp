// The steps of the scene synchronisation that belong to the representation
// slots, volumes and surfaces and the semantic tables.
// GpuScene::sync calls each at its place with its arguments and returns its
// error unchanged. The visual parameter and property steps, the
// representation slots and the surface fields are built; for
// the other subsystems, which are not built yet, each
// step leaves the GPU scene as it is and reports no change, except the two
// reconciliations, which record the revisions they have seen (the change
// test of the next call compares them).
#pragma once

#include <cstdint>

#include "vexora/core/scene/state.hpp"
#include "vexora/render/engine/derived_cache/ledger.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/gpu_scene.hpp"
#include "vexora/render/scene_gpu/mesh_slots.hpp"
#include "vexora/render/scene_gpu/scene_layouts.hpp"
#include "vexora/render/scene_gpu/sync/slot_sync.hpp"
#include "vexora/render/scene_gpu/sync/surface_field_sync.hpp"

namespace vexora::render::neighbour_steps {

// Room in the parameter arena for `blocks` consumers.
template <class D>
RenderResult<bool> reserve_visual_parameters(GpuScene<D>& gpu, const D& device,
                                             std::uint64_t blocks) {
  return gpu.visual_parameters.reserve(device, blocks);
}

template <class D, class Q>
RenderResult<bool> sync_visual_properties(GpuScene<D>& gpu, const D& device, Q& queue,
                                          const core::Scene& scene, DerivedCache& ledger,
                                          std::uint64_t frame) {
  return gpu.visual_properties.sync(device, queue, scene, gpu.layout(kAttributeTimelineLayout),
                                    ledger, frame);
}

// Matches volume slots to the store's representations; records the volume
// and representation revisions. Cannot fail.
template <class D>
void reconcile_volume_slots(GpuScene<D>& gpu, const core::Scene& scene) {
  gpu.revisions.volumes = scene.revisions()[core::kVolumesRevision];
  gpu.revisions.volume_representations = scene.revisions()[core::kRepresentationsRevision];
}

template <class D>
void reconcile_segmentations(GpuScene<D>& gpu, const core::Scene& scene) {
  gpu.revisions.segmentations = scene.revisions()[core::kSegmentationsRevision];
  gpu.revisions.segmentation_representations = scene.revisions()[core::kRepresentationsRevision];
}

template <class D, class Q>
RenderResult<bool> sync_segmentation_resources(GpuScene<D>&, const D&, Q&, const core::Scene&) {
  return false;
}

struct SemanticTableInputs {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t frame_stamp = 0;
  bool high_quality = false;
  bool structures_changed = false;  // some GpuStructure changed this frame
};

template <class D, class Q>
RenderResult<bool> sync_semantic_tables(GpuScene<D>&, const D&, Q&, const core::Scene&,
                                        DerivedCache&, const SemanticTableInputs&) {
  return false;
}

template <class D, class Q>
RenderResult<bool> sync_volume_resources(GpuScene<D>&, const D&, Q&, const core::Scene&) {
  return false;
}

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
RenderResult<bool> sync_volume_slots(GpuScene<D>&, const D&, Q&, const core::Scene&) {
  return false;
}

template <class D, class Q>
RenderResult<bool> sync_mesh_slots(GpuScene<D>& gpu, const D& device, Q& queue,
                                   const core::Scene& scene) {
  return render::sync_mesh_slots(gpu, device, queue, scene);
}

template <class D, class Q>
RenderResult<bool> sync_segmentation_slots(GpuScene<D>&, const D&, Q&, const core::Scene&) {
  return false;
}

}  // namespace vexora::render::neighbour_steps
