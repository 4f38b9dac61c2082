// The density-volume steps of the scene synchronisation: which volume
// resources and slots exist, the textures of each resource (uploaded once
// per stored revision, or accumulated on the GPU for an occupancy source)
// and the uniforms and bind group of each slot (rewritten only when its
// stamp moves).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vexora/core/scene/state.hpp"
#include "vexora/render/engine/camera_matrices.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/gpu_occupancy.hpp"
#include "vexora/render/scene_gpu/gpu_scene.hpp"
#include "vexora/render/scene_gpu/scene_layouts.hpp"
#include "vexora/render/scene_gpu/slot_bindings.hpp"
#include "vexora/render/scene_gpu/volume_uniforms.hpp"

namespace vexora::render {

namespace volume_detail {

// Both tests are needed. The representation kind alone does not say that the target's index and
// generation name a volume, and `target_volume` converts them without checking. Callers therefore
// ask this first.
inline bool targets_volume(const core::StoredRepresentation& stored) {
  return stored.representation.kind == core::RepresentationKind::Volume &&
         stored.representation.target.kind == 1;
}

// Precondition: `targets_volume(stored)` is true. The index and generation are repacked as a
// volume handle whatever the target kind is, so for another kind of target the result would name
// an unrelated volume.
inline core::VolumeHandle target_volume(const core::StoredRepresentation& stored) {
  const core::RepresentationTarget& t = stored.representation.target;
  return core::VolumeHandle{core::RawHandle{t.index, t.generation}};
}

// A grid with a dimension below 2 has no trilinear cell to sample (the lower
// corner would be -1) and a dimension of 0 no valid texture: unusable.
inline const core::DenseVolume* usable_grid(const core::StoredVolume* volume) {
  // Null is accepted so that callers can pass the result of a store lookup straight in.
  if (volume == nullptr) return nullptr;
  const auto* dense = std::get_if<core::DenseVolume>(&volume->data);
  if (dense == nullptr || !dense->values) return nullptr;
  const core::GridDimensions& d = dense->dims;
  if (d.nx < 2 || d.ny < 2 || d.nz < 2) return nullptr;
  // Widening the first factor makes the whole product 64-bit. A grid of 2048 x 2048 x 2048 has
  // 2^33 voxels, which would wrap to 0 in 32 bits and let an empty value array pass the next test.
  const std::uint64_t voxels = std::uint64_t{d.nx} * d.ny * d.nz;
  // Surplus values are accepted, since the upload takes only the leading part. Too few must be
  // refused here, because `upload_3d` cuts its byte range from this array without checking the
  // length.
  if (dense->values->size() < voxels) return nullptr;
  const std::uint64_t cells = std::uint64_t{empty_space_cells(d.nx)} * empty_space_cells(d.ny) *
                              empty_space_cells(d.nz);
  // Each empty-space cell holds two floats, matching the 8-byte texel of the bounds texture. For
  // example, 4 x 4 x 2 cells are 32 cells and need at least 64 floats.
  if (!dense->brick_bounds || dense->brick_bounds->size() < cells * 2) return nullptr;
  return dense;
}

// An occupancy source with a grid of at least 2 voxels an axis; null
// otherwise, like a caller grid too thin to sample.
inline const core::OccupancySource* usable_occupancy(const core::StoredVolume* volume) {
  if (volume == nullptr) return nullptr;
  const auto* source = std::get_if<core::OccupancySource>(&volume->data);
  if (source == nullptr) return nullptr;
  // Only the dimensions are tested. Unlike a caller grid, this source brings no value array or
  // brick bounds whose length could fall short, because its density is accumulated on the GPU.
  const core::GridDimensions& d = source->dims;
  if (d.nx < 2 || d.ny < 2 || d.nz < 2) return nullptr;
  return source;
}

// The grid's voxel-to-world matrix: its owner's placement after the voxel
// transform; an ownerless grid is anchored in world space.
inline math::Mat4 grid_to_world(const core::Scene& scene, const core::DenseVolume& grid) {
  // The voxel transform applies first and the owner's placement second, so moving the owner
  // changes this matrix without touching the stored voxels.
  const core::PlacedStructure* owner = scene.structure(grid.owner);
  return owner != nullptr ? multiply(owner->placement, grid.voxel_to_local) : grid.voxel_to_local;
}

// Creates a 3-D texture, fills it from the front of `values` and returns it with its view.
// Precondition: `values` holds at least width x height x depth x `texel_bytes` bytes;
// `usable_grid` establishes this for both textures of a caller grid. If creation fails, nothing
// has been queued.
template <class D, class Q>
RenderResult<std::pair<typename D::Texture, typename D::TextureView>> upload_3d(
    const D& device, Q& queue, std::string_view label, const std::array<std::uint32_t, 3>& size,
    std::uint8_t format, std::uint32_t texel_bytes, std::span<const float> values) {
  using V = typename D::Values;
  auto made = device.create_texture(typename D::TextureDesc{
      std::string(label), size[0], size[1], size[2], V::texture_binding | V::texture_copy_dst,
      format, V::dimension_3d});
  if (!made.ok()) return trevanix::core::err(RenderError::gpu(std::move(made).error()));
  typename D::Texture texture = std::move(made).value();
  // The source is tightly packed, with x running fastest, then y, then z. A 64 x 64 x 64 grid of
  // 4-byte texels gives 1,048,576 bytes, in rows of 256 bytes and 64 rows per layer.
  const std::uint64_t bytes = std::uint64_t{size[0]} * size[1] * size[2] * texel_bytes;
  queue.write_texture(texture,
                      typename D::TextureWrite{std::as_bytes(values).first(bytes),
                                               {0, 0, 0},
                                               size,
                                               size[0] * texel_bytes,
                                               size[1]});
  auto view = device.create_texture_view(texture);
  return std::pair<typename D::Texture, typename D::TextureView>(std::move(texture),
                                                                 std::move(view));
}

// The occupancy branch of the resource sync: nothing until the owning
// structure is placed and resident; then a refresh of the occupancy built
// for this revision, else a build (which drops the caller textures first).
template <class D, class Q>
RenderResult<bool> sync_occupancy(GpuScene<D>& gpu, const D& device, Q& queue,
                                  const core::Scene& scene, VolumeResource<D>& resource,
                                  const core::StoredVolume& volume,
                                  const core::OccupancySource& source) {
  using trevanix::core::err;
  const core::PlacedStructure* placed = scene.structure(source.owner);
  // Not an error: the resource keeps its state, including `applied_revision`, so a later call can
  // still build once the structure is there. The same holds when the structure has no GPU entry
  // yet.
  if (placed == nullptr) return false;
  auto structure =
      std::find_if(gpu.structures.begin(), gpu.structures.end(),
                   [&](const GpuStructure<D>& s) { return s.structure == source.owner; });
  if (structure == gpu.structures.end()) return false;
  const typename D::BindGroupLayout& layout = gpu.layout(kTemporalOccupancyLayout);
  const typename D::Buffer& arena = gpu.asset_arena.buffer();
  const OccupancyCoordinateStamp coordinates = occupancy_coordinate_stamp(*placed);
  // The revision alone is not enough, because the caller-grid path records its own uploads in the
  // same `applied_revision` field and drops the occupancy.
  if (resource.occupancy && resource.applied_revision == volume.revision) {
    // A refresh leaves `gpu_revision` alone and reports no change, so it does not by itself make
    // the slots rebuild their bind groups.
    refresh_occupancy(*resource.occupancy, device, layout, *structure, arena, coordinates);
    return false;
  }
  resource.density.reset();
  resource.density_view.reset();
  resource.bounds.reset();
  resource.bounds_view.reset();
  // Cleared before the build, so that a failed build cannot pass for a finished one: an empty
  // optional equals no revision, and the next call comes back to the build instead of the refresh.
  resource.applied_revision.reset();
  auto built = build_occupancy(device, queue, source, layout, *structure, arena, coordinates);
  if (!built.ok()) return err(std::move(built).error());
  resource.occupancy.emplace(std::move(built).value());
  resource.applied_revision = volume.revision;
  // Slots carry this counter in their stamp. Raising it is what makes `sync_volume_slots` bind the
  // new textures; without it, a slot could go on using the bind group of the previous ones.
  ++resource.gpu_revision;
  return true;
}

// The uniforms of a slot drawing `volume`, when the resource holds the
// textures of the volume's kind; none otherwise.
template <class D>
std::optional<VolumeUniforms> slot_uniforms(const core::Scene& scene,
                                            const core::StoredVolume* volume,
                                            const VolumeResource<D>& resource,
                                            const core::Representation& representation) {
  // The occupancy kind is tried first. An occupancy source too thin to sample falls through to
  // `usable_grid`, which rejects it because it is not a dense volume, so the result is still none.
  if (const core::OccupancySource* source = usable_occupancy(volume)) {
    const core::PlacedStructure* placed = scene.structure(source->owner);
    if (placed == nullptr || !resource.occupancy) return std::nullopt;
    return VolumeUniforms::new_occupancy(*source, *placed, representation);
  }
  const core::DenseVolume* grid = usable_grid(volume);
  // The views exist only after a successful upload, so a grid that is valid in the store but not
  // yet on the GPU yields no uniforms and its slot is skipped.
  if (grid == nullptr || !resource.density_view || !resource.bounds_view) return std::nullopt;
  const core::GridDimensions& d = grid->dims;
  return VolumeUniforms::from_parts(
      grid_to_world(scene, *grid), {d.nx, d.ny, d.nz},
      {empty_space_cells(d.nx), empty_space_cells(d.ny), empty_space_cells(d.nz)}, grid->min_value,
      grid->max_value, representation);
}

}  // namespace volume_detail

// Re-plans the resource and slot lists when either the volume or the
// representation revision moved.
template <class D>
void reconcile_volume_slots(GpuScene<D>& gpu, const core::Scene& scene) {
  namespace vd = volume_detail;
  const std::uint64_t volumes = scene.revisions()[core::kVolumesRevision];
  const std::uint64_t representations = scene.revisions()[core::kRepresentationsRevision];
  // Both revisions matter: an edit to a representation can change which volumes are needed even
  // when no volume changed. They are recorded together at the end, once both lists are rebuilt.
  if (gpu.revisions.volumes == volumes && gpu.revisions.volume_representations == representations) {
    return;
  }
  std::vector<std::pair<std::uint16_t, core::RepresentationHandle>> slot_list;
  std::vector<core::VolumeHandle> volume_list;
  for (auto entry : scene.representations) {
    const core::StoredRepresentation& stored = entry.value;
    // Hidden representations ask for neither a slot nor a resource. A volume used only by hidden
    // ones therefore loses its textures here and is uploaded again when one is shown.
    if (!stored.visible) continue;
    if (vd::targets_volume(stored)) {
      slot_list.emplace_back(stored.order, entry.handle);
      volume_list.push_back(vd::target_volume(stored));
    } else if (stored.representation.scalar_overlay) {
      // A scalar overlay samples the volume from another representation, so it needs the volume's
      // textures but no volume slot of its own.
      const core::SurfaceScalarOverlay& o = *stored.representation.scalar_overlay;
      volume_list.push_back(core::VolumeHandle{core::RawHandle{o.index, o.generation}});
    }
  }
  // Pairs sort by order first and by handle second, which makes ties deterministic. Orders 2, 0, 0
  // with handles A, C, B become (0, B), (0, C), (2, A).
  std::sort(slot_list.begin(), slot_list.end());
  std::sort(volume_list.begin(), volume_list.end());
  // `std::unique` removes only adjacent duplicates, hence the sort before it. Several
  // representations of one volume then share a single resource, and no old entry below is moved
  // from twice.
  volume_list.erase(std::unique(volume_list.begin(), volume_list.end()), volume_list.end());

  std::vector<VolumeResource<D>> old_resources = std::move(gpu.volume_resources);
  gpu.volume_resources.clear();
  for (const core::VolumeHandle& handle : volume_list) {
    auto it = std::find_if(old_resources.begin(), old_resources.end(),
                           [&](const VolumeResource<D>& r) { return r.volume == handle; });
    if (it != old_resources.end()) {
      // Moving the entry keeps its textures and `applied_revision`, so a volume that stays in use
      // is not uploaded again. Entries that are not claimed are destroyed with `old_resources` on
      // return.
      gpu.volume_resources.push_back(std::move(*it));
    } else {
      VolumeResource<D> fresh;
      fresh.volume = handle;
      gpu.volume_resources.push_back(std::move(fresh));
    }
  }
  std::vector<VolumeSlot<D>> old_slots = std::move(gpu.volume_slots);
  gpu.volume_slots.clear();
  for (const auto& [order, handle] : slot_list) {
    auto it = std::find_if(old_slots.begin(), old_slots.end(),
                           [&](const VolumeSlot<D>& s) { return s.representation == handle; });
    if (it != old_slots.end()) {
      // The stamp, buffers and bind group travel with the slot, so a mere change of drawing order
      // moves slots without rewriting them.
      gpu.volume_slots.push_back(std::move(*it));
    } else {
      VolumeSlot<D> fresh;
      fresh.representation = handle;
      gpu.volume_slots.push_back(std::move(fresh));
    }
  }
  gpu.revisions.volumes = volumes;
  gpu.revisions.volume_representations = representations;
}

// Uploads the density and empty-space textures of every resource whose
// stored revision moved. Resources synced before a failure keep their state.
template <class D, class Q>
RenderResult<bool> sync_volume_resources(GpuScene<D>& gpu, const D& device, Q& queue,
                                         const core::Scene& scene) {
  using trevanix::core::err;
  using V = typename D::Values;
  namespace vd = volume_detail;
  bool changed = false;
  for (VolumeResource<D>& resource : gpu.volume_resources) {
    const core::StoredVolume* volume = scene.volumes.get(resource.volume);
    if (const core::OccupancySource* source = vd::usable_occupancy(volume)) {
      auto synced = vd::sync_occupancy(gpu, device, queue, scene, resource, *volume, *source);
      if (!synced.ok()) return err(std::move(synced).error());
      changed |= synced.value();
      continue;
    }
    const core::DenseVolume* grid = vd::usable_grid(volume);
    if (grid == nullptr) continue;
    // A resource that has never been filled has an empty `applied_revision`, which matches no
    // stored revision, so it always goes on to the upload.
    if (resource.applied_revision == volume->revision) continue;
    resource.occupancy.reset();
    const std::uint32_t limit = device.max_texture_dimension_3d();
    const core::GridDimensions& d = grid->dims;
    // Each axis is checked on its own: with a limit of 2048, a 4096 x 64 x 64 grid is refused
    // despite its modest voxel count. The error ends the loop, so later resources wait for another
    // call.
    if (d.nx > limit || d.ny > limit || d.nz > limit) {
      return err(RenderError::gpu(gpu::GpuError::resource_limit("3-D density texture", limit)));
    }
    auto density =
        vd::upload_3d(device, queue, "caller density volume", {d.nx, d.ny, d.nz},
                      V::format_r32_float, 4, std::span<const float>(*grid->values));
    if (!density.ok()) return err(std::move(density).error());
    const std::array<std::uint32_t, 3> cells{empty_space_cells(d.nx), empty_space_cells(d.ny),
                                             empty_space_cells(d.nz)};
    auto bounds = vd::upload_3d(device, queue, "density empty-space bounds", cells,
                                V::format_rg32_float, 8, std::span<const float>(*grid->brick_bounds));
    if (!bounds.ok()) return err(std::move(bounds).error());
    // The textures are stored only after both uploads succeeded. If the bounds fail, the previous
    // density and bounds stay paired, and the old `applied_revision` makes the next call try
    // again.
    resource.density.emplace(std::move(density.value().first));
    resource.density_view.emplace(std::move(density.value().second));
    resource.bounds.emplace(std::move(bounds.value().first));
    resource.bounds_view.emplace(std::move(bounds.value().second));
    resource.applied_revision = volume->revision;
    ++resource.gpu_revision;
    changed = true;
  }
  return changed;
}

// The uniforms and bind group of every slot whose stamp moved. A slot whose
// representation, volume or resource is missing stays as it is.
template <class D, class Q>
RenderResult<bool> sync_volume_slots(GpuScene<D>& gpu, const D& device, Q& queue,
                                     const core::Scene& scene) {
  using trevanix::core::err;
  using V = typename D::Values;
  namespace vd = volume_detail;
  bool changed = false;
  for (VolumeSlot<D>& slot : gpu.volume_slots) {
    const core::StoredRepresentation* stored = scene.representations.get(slot.representation);
    if (stored == nullptr || !vd::targets_volume(*stored)) continue;
    const core::VolumeHandle handle = vd::target_volume(*stored);
    auto resource = std::find_if(gpu.volume_resources.begin(), gpu.volume_resources.end(),
                                 [&](const VolumeResource<D>& r) { return r.volume == handle; });
    if (resource == gpu.volume_resources.end()) continue;
    const std::optional<VolumeUniforms> uniforms =
        vd::slot_uniforms(scene, scene.volumes.get(handle), *resource, stored->representation);
    if (!uniforms) continue;

    // The stamp gathers what can make the slot stale: the representation's revision, the volume it
    // targets, the resource's texture generation and the matrix. The matrix catches a moved owner,
    // which need not change the other three.
    const VolumeSlotStamp stamp{stored->revision, handle, resource->gpu_revision,
                                uniforms->voxel_to_world};
    if (slot.stamp == stamp) continue;

    const auto buffer = [&](std::optional<typename D::Buffer>& held, const char* label,
                            std::uint64_t bytes, std::uint32_t usage) -> RenderResult<void> {
      // Buffers are made once per slot and then reused. The size of a held buffer is not compared,
      // so `bytes` must stay constant for each of them.
      if (held) return {};
      auto made = device.create_buffer(typename D::BufferDesc{label, bytes, usage});
      if (!made.ok()) return err(RenderError::gpu(std::move(made).error()));
      held.emplace(std::move(made).value());
      return {};
    };
    // The size must equal the length of the byte array written below. Copy-destination usage is
    // what permits that write; the two placeholders do without it.
    auto made = buffer(slot.uniforms, "volume representation uniforms", 608,
                       V::usage_uniform | V::usage_copy_dst);
    if (!made.ok()) return err(std::move(made).error());
    // The placeholders are never written: all zero is one empty page and a
    // configuration that the program never reads with the sparse path off.
    made = buffer(slot.sparse_pages, "empty sparse volume pages", 64, V::usage_storage);
    if (!made.ok()) return err(std::move(made).error());
    made = buffer(slot.sparse_config, "empty sparse volume configuration", 48, V::usage_uniform);
    if (!made.ok()) return err(std::move(made).error());

    const std::array<std::byte, 608> bytes = uniforms->bytes();
    queue.write_buffer(*slot.uniforms, 0, std::span<const std::byte>(bytes));
    namespace b = slot_binding_detail;
    // Binding numbers 0 to 4 must agree with the density volume layout passed to `make_group`, so
    // a change to either side has to be made in both.
    b::EntryList<D> entries;
    entries.add_view(0, resource->density_texture());
    entries.add(1, slot.uniforms);
    entries.add_view(2, resource->bounds_texture());
    entries.add(3, slot.sparse_pages);
    entries.add(4, slot.sparse_config);
    auto group = b::make_group(device, "density volume representation",
                               &gpu.layout(kDensityVolumeLayout), entries);
    if (group) slot.bind_group = std::move(group);
    slot.render_mode = stored->representation.volume.render_mode;
    // Recorded last, so that an error return while creating buffers leaves the old stamp and the
    // next call repeats the slot.
    slot.stamp = stamp;
    changed = true;
  }
  return changed;
}

}  // namespace vexora::render
