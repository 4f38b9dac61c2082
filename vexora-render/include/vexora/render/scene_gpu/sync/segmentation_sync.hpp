// The categorical-segmentation steps of the scene synchronisation: which
// segmentation resources and slots exist (a resource's position in the list
// is its source id), the label texture of each resource (uploaded once per
// stored revision) and the style table, uniforms and bind group of each
// slot (rebuilt only when its stamp moves).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vexora/core/scene/state.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/data_counts.hpp"
#include "vexora/render/scene_gpu/gpu_scene.hpp"
#include "vexora/render/scene_gpu/scene_layouts.hpp"
#include "vexora/render/scene_gpu/segment_lookup.hpp"
#include "vexora/render/scene_gpu/segmentation_uniforms.hpp"
#include "vexora/render/scene_gpu/slot_bindings.hpp"

namespace vexora::render {

namespace segmentation_detail {

inline bool targets_segmentation(const core::StoredRepresentation& stored) {
  return stored.representation.kind == core::RepresentationKind::Segmentation &&
         stored.representation.target.kind == 2;
}

inline core::SegmentationHandle target_segmentation(const core::StoredRepresentation& stored) {
  const core::RepresentationTarget& t = stored.representation.target;
  return core::SegmentationHandle{core::RawHandle{t.index, t.generation}};
}

// The stored segmentation when it holds a label for every voxel of a grid
// that a texture can have (no dimension 0).
inline const core::StoredSegmentation* usable_labels(const core::StoredSegmentation* s) {
  if (s == nullptr || !s->labels) return nullptr;
  const core::GridDimensions& d = s->dims;
  if (d.nx == 0 || d.ny == 0 || d.nz == 0) return nullptr;
  const std::uint64_t voxels = std::uint64_t{d.nx} * d.ny * d.nz;
  if (s->labels->size() < voxels) return nullptr;
  return s;
}

// The resource list is kept in handle order (the reconcile builds it so),
// so a lookup is a binary search.
template <class D>
SegmentationResource<D>* resource_of(std::vector<SegmentationResource<D>>& resources,
                                     const core::SegmentationHandle& handle) {
  auto it = std::lower_bound(resources.begin(), resources.end(), handle,
                             [](const SegmentationResource<D>& r,
                                const core::SegmentationHandle& h) { return r.segmentation < h; });
  return it == resources.end() || it->segmentation != handle ? nullptr : &*it;
}

}  // namespace segmentation_detail

// Re-plans the resource and slot lists when either the segmentation or the
// representation revision moved; every resource takes its new position as
// its source id.
template <class D>
void reconcile_segmentations(GpuScene<D>& gpu, const core::Scene& scene) {
  namespace sd = segmentation_detail;
  const std::uint64_t segmentations = scene.revisions()[core::kSegmentationsRevision];
  const std::uint64_t representations = scene.revisions()[core::kRepresentationsRevision];
  if (gpu.revisions.segmentations == segmentations &&
      gpu.revisions.segmentation_representations == representations) {
    return;
  }
  std::vector<std::pair<std::uint16_t, core::RepresentationHandle>> slot_list;
  std::vector<core::SegmentationHandle> handle_list;
  for (auto entry : scene.representations) {
    const core::StoredRepresentation& stored = entry.value;
    if (!stored.visible || !sd::targets_segmentation(stored)) continue;
    slot_list.emplace_back(stored.order, entry.handle);
    handle_list.push_back(sd::target_segmentation(stored));
  }
  std::sort(slot_list.begin(), slot_list.end());
  std::sort(handle_list.begin(), handle_list.end());
  handle_list.erase(std::unique(handle_list.begin(), handle_list.end()), handle_list.end());

  std::vector<SegmentationResource<D>> old_resources = std::move(gpu.segmentation_resources);
  gpu.segmentation_resources.clear();
  for (const core::SegmentationHandle& handle : handle_list) {
    SegmentationResource<D>* old = sd::resource_of(old_resources, handle);
    if (old != nullptr) {
      gpu.segmentation_resources.push_back(std::move(*old));
    } else {
      SegmentationResource<D> fresh;
      fresh.segmentation = handle;
      gpu.segmentation_resources.push_back(std::move(fresh));
    }
    const std::size_t position = gpu.segmentation_resources.size() - 1;
    gpu.segmentation_resources.back().source_id = static_cast<std::uint32_t>(
        std::min<std::size_t>(position, std::numeric_limits<std::uint32_t>::max()));
  }
  std::vector<SegmentationSlot<D>> old_slots = std::move(gpu.segmentation_slots);
  gpu.segmentation_slots.clear();
  // The old slots by representation handle: a changed order key moves a
  // slot, so their list order cannot be searched.
  std::vector<std::pair<core::RepresentationHandle, std::size_t>> old_by_handle;
  old_by_handle.reserve(old_slots.size());
  for (std::size_t i = 0; i < old_slots.size(); ++i) {
    old_by_handle.emplace_back(old_slots[i].representation, i);
  }
  std::sort(old_by_handle.begin(), old_by_handle.end());
  for (const auto& [order, handle] : slot_list) {
    auto it = std::lower_bound(old_by_handle.begin(), old_by_handle.end(),
                               std::pair<core::RepresentationHandle, std::size_t>{handle, 0});
    if (it != old_by_handle.end() && it->first == handle) {
      gpu.segmentation_slots.push_back(std::move(old_slots[it->second]));
    } else {
      SegmentationSlot<D> fresh;
      fresh.representation = handle;
      gpu.segmentation_slots.push_back(std::move(fresh));
    }
  }
  gpu.revisions.segmentations = segmentations;
  gpu.revisions.segmentation_representations = representations;
}

// Uploads the label texture of every resource whose stored revision moved.
// Resources synced before a failure keep their new state.
template <class D, class Q>
RenderResult<bool> sync_segmentation_resources(GpuScene<D>& gpu, const D& device, Q& queue,
                                               const core::Scene& scene) {
  using trevanix::core::err;
  using V = typename D::Values;
  namespace sd = segmentation_detail;
  bool changed = false;
  for (SegmentationResource<D>& resource : gpu.segmentation_resources) {
    const core::StoredSegmentation* stored =
        sd::usable_labels(scene.segmentations.get(resource.segmentation));
    if (stored == nullptr || resource.applied_revision == stored->revision) continue;
    const std::uint32_t limit = device.max_texture_dimension_3d();
    const core::GridDimensions& d = stored->dims;
    if (d.nx > limit || d.ny > limit || d.nz > limit) {
      return err(RenderError::gpu(
          gpu::GpuError::resource_limit("3-D categorical segmentation texture", limit)));
    }
    auto made = device.create_texture(typename D::TextureDesc{
        "caller categorical segmentation", d.nx, d.ny, d.nz,
        V::texture_binding | V::texture_copy_dst, V::format_r32_uint, V::dimension_3d});
    if (!made.ok()) return err(RenderError::gpu(std::move(made).error()));
    typename D::Texture texture = std::move(made).value();
    const std::uint64_t bytes = std::uint64_t{d.nx} * d.ny * d.nz * 4;
    const std::span<const std::uint32_t> labels(*stored->labels);
    queue.write_texture(
        texture,
        typename D::TextureWrite{
            std::as_bytes(labels).first(bytes), {0, 0, 0}, {d.nx, d.ny, d.nz}, d.nx * 4, d.ny});
    resource.labels_view.emplace(device.create_texture_view(texture));
    resource.labels.emplace(std::move(texture));
    resource.applied_revision = stored->revision;
    ++resource.gpu_revision;
    changed = true;
  }
  return changed;
}

// The style table, uniforms and bind group of every slot whose stamp moved.
// A slot whose representation, segmentation or resource is missing stays
// as it is.
template <class D, class Q>
RenderResult<bool> sync_segmentation_slots(GpuScene<D>& gpu, const D& device, Q& queue,
                                           const core::Scene& scene) {
  using trevanix::core::err;
  using V = typename D::Values;
  namespace sd = segmentation_detail;
  bool changed = false;
  for (SegmentationSlot<D>& slot : gpu.segmentation_slots) {
    const core::StoredRepresentation* stored = scene.representations.get(slot.representation);
    if (stored == nullptr || !sd::targets_segmentation(*stored)) continue;
    const core::SegmentationHandle handle = sd::target_segmentation(*stored);
    const core::StoredSegmentation* segmentation =
        sd::usable_labels(scene.segmentations.get(handle));
    if (segmentation == nullptr) continue;
    const SegmentationResource<D>* resource = sd::resource_of(gpu.segmentation_resources, handle);
    if (resource == nullptr || !resource->labels_view) continue;

    const SegmentationSlotStamp stamp{stored->revision, handle, resource->gpu_revision,
                                      resource->source_id};
    if (slot.stamp == stamp) continue;
    // The program reads labels up to the crop box's end without a bound of
    // its own: a box past the grid is refused here.
    if (const auto& crop = stored->representation.segmentation.crop) {
      const core::GridDimensions& d = segmentation->dims;
      auto inside = check_crop("segmentation representation", slot.representation.raw.index,
                               *crop, {d.nx, d.ny, d.nz});
      if (!inside.ok()) return err(std::move(inside).error());
    }

    const auto buffer = [&](std::optional<typename D::Buffer>& held, const char* label,
                            std::uint64_t bytes, std::uint32_t usage) -> RenderResult<void> {
      if (held) return {};
      auto made = device.create_buffer(typename D::BufferDesc{label, bytes, usage});
      if (!made.ok()) return err(RenderError::gpu(std::move(made).error()));
      held.emplace(std::move(made).value());
      return {};
    };
    auto made = buffer(slot.uniforms, "categorical segmentation uniforms", 320,
                       V::usage_uniform | V::usage_copy_dst);
    if (!made.ok()) return err(std::move(made).error());
    // Never written: all zero is one empty page and a configuration that
    // the program never reads with the sparse path off.
    made = buffer(slot.sparse_pages, "empty sparse segmentation pages", 64, V::usage_storage);
    if (!made.ok()) return err(std::move(made).error());
    made =
        buffer(slot.sparse_config, "empty sparse segmentation configuration", 48, V::usage_uniform);
    if (!made.ok()) return err(std::move(made).error());

    const core::SegmentationParameters& parameters = stored->representation.segmentation;
    const SegmentLookup lookup = SegmentLookup::build(parameters.styles);
    const std::uint64_t style_bytes = lookup.buffer_bytes();
    if (slot.styles && slot.styles_bytes != style_bytes) slot.styles.reset();
    made = buffer(slot.styles, "categorical segment style lookup", style_bytes,
                  V::usage_storage | V::usage_copy_dst);
    if (!made.ok()) return err(std::move(made).error());
    slot.styles_bytes = style_bytes;

    const SegmentationUniforms uniforms = SegmentationUniforms::from(
        *segmentation, stored->representation, resource->source_id, lookup);
    const std::array<std::byte, 320> bytes = uniforms.bytes();
    queue.write_buffer(*slot.uniforms, 0, std::span<const std::byte>(bytes));
    if (!lookup.entries.empty()) {
      queue.write_buffer(*slot.styles, 0,
                         std::as_bytes(std::span<const SegmentStyleGpu>(lookup.entries)));
    }

    namespace b = slot_binding_detail;
    b::EntryList<D> entries;
    entries.add_view(0, &*resource->labels_view);
    entries.add(1, slot.uniforms);
    entries.add(2, slot.styles);
    entries.add(3, slot.sparse_pages);
    entries.add(4, slot.sparse_config);
    auto group = b::make_group(device, "categorical segmentation representation",
                               &gpu.layout(kCategoricalSegmentationLayout), entries);
    if (group) slot.bind_group = std::move(group);
    slot.has_styles = parameters.styles.empty() ? 0 : 1;
    slot.variant =
        static_cast<std::uint8_t>(2 * (lookup.hashed ? 1 : 0) + (parameters.slice_plane ? 1 : 0));
    slot.stamp = stamp;
    changed = true;
  }
  return changed;
}

}  // namespace vexora::render
