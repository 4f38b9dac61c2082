// GpuScene::sync: once per image, before chunk residency, specialisation and
// the passes, brings the GPU scene up to date with one core store in twenty
// steps. Expensive steps run only when the store revision they depend on
// changed since they last completed. The first failing step ends the call
// with its error; nothing done before it is undone, and its revision stays
// unrecorded, so the next call repeats it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/core/scene/state.hpp"
#include "vexora/gpu/error.hpp"
#include "vexora/render/engine/derived_cache/ledger.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/asset_arena_error.hpp"
#include "vexora/render/scene_gpu/gpu_scene.hpp"
#include "vexora/render/scene_gpu/picking_pages.hpp"
#include "vexora/render/scene_gpu/scene_layouts.hpp"
#include "vexora/render/scene_gpu/sync/neighbour_steps.hpp"
#include "vexora/render/scene_gpu/sync/shared_caches.hpp"
#include "vexora/render/scene_gpu/sync/slot_reconcile.hpp"

namespace vexora::render {

// `device` is the device itself (Dev = D) or a wrapper whose inner() gives
// it; only the sparse-brick step talks to the wrapper (its checks and
// polls), every other step to the device.
template <class D, class Q, class Dev = D>
struct SceneSyncInputs {
  const Dev& device;
  Q& queue;
  const core::Scene& scene;
  DerivedCache& ledger;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The engine's ray-query layout; absent while devices open without ray
  // queries.
  const typename D::BindGroupLayout* ray_query = nullptr;
  std::uint64_t frame_stamp = 0;
  bool high_quality = false;  // 32 or 64 samples
};

inline constexpr std::uint32_t kScreenTilePixels = 8;
inline constexpr std::uint64_t kScreenTileMinimumBytes = 256;

// ceil(w / 8) x ceil(h / 8), saturated to 32 bits; 0 when either side is 0.
inline std::uint32_t screen_tile_count(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t across = (std::uint64_t{width} + kScreenTilePixels - 1) / kScreenTilePixels;
  const std::uint64_t down = (std::uint64_t{height} + kScreenTilePixels - 1) / kScreenTilePixels;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(across * down, std::numeric_limits<std::uint32_t>::max()));
}

// One u32 per tile, at least 256 bytes.
inline std::uint64_t screen_tile_bytes(std::uint32_t tiles) {
  return std::max<std::uint64_t>(kScreenTileMinimumBytes, std::uint64_t{tiles} * 4);
}

// Whether the structure and record steps build acceleration data: for the
// high-quality sample counts, and whenever any representation is a surface.
inline bool acceleration_wanted(const core::Scene& scene, bool high_quality) {
  if (high_quality) return true;
  for (const auto& entry : scene.representations) {
    if (entry.value.representation.kind == core::RepresentationKind::Surface) return true;
  }
  return false;
}

namespace sync_detail {

template <class D, class Dev>
const D& base_device(const Dev& device) {
  if constexpr (std::is_same_v<Dev, D>) {
    return device;
  } else {
    return device.inner();
  }
}

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

template <class D>
RenderResult<void> release_allocation(AssetArena<D>& arena, const gpu::ArenaAllocation& a) {
  auto released = arena.release(a);
  if (!released.ok()) return trevanix::core::err(RenderError::asset_arena(released.error()));
  return {};
}

// Releases all three allocations, even after one fails, so that a stale one
// does not strand the others; the first failure is returned.
template <class D>
RenderResult<void> release_asset(AssetArena<D>& arena, const GpuAsset& asset) {
  RenderResult<void> first;
  for (const gpu::ArenaAllocation* a : {&asset.coordinates, &asset.bvh_nodes, &asset.bvh_indices}) {
    auto released = release_allocation(arena, *a);
    if (!released.ok() && first.ok()) first = std::move(released);
  }
  return first;
}

// Key of the asset list's index: at most one asset per (dataset, revision),
// since a second content for the pair is refused.
struct AssetKey {
  std::uint64_t dataset;
  std::uint64_t revision;
  friend bool operator==(const AssetKey&, const AssetKey&) = default;
};
struct AssetKeyHash {
  std::size_t operator()(const AssetKey& key) const {
    return std::hash<std::uint64_t>{}(key.dataset * 0x9E3779B97F4A7C15ull ^ key.revision);
  }
};

}  // namespace sync_detail

// Step 1: sizes "screen tile visibility" for the image; true when replaced.
template <class D>
RenderResult<bool> sync_screen_tiles(GpuScene<D>& gpu, const D& device, std::uint32_t width,
                                     std::uint32_t height) {
  gpu.screen_tile_count = screen_tile_count(width, height);
  const std::uint64_t bytes = screen_tile_bytes(gpu.screen_tile_count);
  if (gpu.screen_tile_capacity >= bytes) return false;
  auto made = device.create_buffer(
      typename D::BufferDesc{"screen tile visibility", bytes, D::Values::usage_storage});
  if (!made.ok()) return trevanix::core::err(RenderError::gpu(std::move(made).error()));
  gpu.screen_tile_visibility = std::move(made).value();
  gpu.screen_tile_capacity = bytes;
  gpu.screen_tile_generation = sync_detail::saturating_add(gpu.screen_tile_generation, 1);
  return true;
}

// Step 2, for a store other than the one bound: drops everything derived
// from the previous store, releases the asset allocations last, and binds
// the new identity only when all of that succeeded, so that a failed reset
// is finished by the next call. An asset whose release fails leaves the
// list: its allocation is no longer the arena's. Record keys name
// structures and selections by the handles of their store, which another
// store reuses for other atoms, so the record, acceleration and visibility
// sets go too, with their bookings.
template <class D>
RenderResult<void> reset_for_store(GpuScene<D>& gpu, std::uint64_t identity,
                                   DerivedCache& ledger) {
  gpu.record_cache.erase_if([&](const RecordKey& key, const RecordSet<D>&) {
    ledger.release(DerivedCacheKey{key});
    return true;
  });
  gpu.acceleration_cache.erase_if([&](const RecordKey& key, const SharedAcceleration<D>&) {
    ledger.release(record_sync_detail::acceleration_booking(key));
    return true;
  });
  gpu.oversized_records.clear();
  gpu.visibility_cache.clear(ledger);
  gpu.cull_policies.clear();
  gpu.indirect_offsets.clear();
  gpu.structures.clear();
  gpu.spare_structures.clear();
  gpu.slots.clear();
  gpu.spare_slots.clear();
  gpu.slot_plans.clear();
  gpu.volume_resources.clear();
  gpu.volume_slots.clear();
  gpu.mesh_slots.clear();
  gpu.mesh_stamp = MeshSlotStamp{};
  gpu.segmentation_resources.clear();
  gpu.segmentation_slots.clear();
  gpu.semantic = SemanticTables<D>{};
  gpu.revisions.clear_store_entries();
  while (!gpu.assets.empty()) {
    const std::shared_ptr<const GpuAsset> asset = std::move(gpu.assets.back());
    gpu.assets.pop_back();
    auto released = sync_detail::release_asset(gpu.asset_arena, *asset);
    if (!released.ok()) return released;
  }
  gpu.revisions.identity = identity;
  return {};
}

// Step 5: one GpuStructure per placed structure in slot order, each drawing
// a shared immutable asset; assets no structure draws any more are
// released. True when an asset was created.
template <class D, class Q>
RenderResult<bool> sync_structure_assets(GpuScene<D>& gpu, const D& device, Q& queue,
                                         const core::Scene& scene) {
  using sync_detail::AssetKey;
  using trevanix::core::err;
  const std::uint64_t arena_generation = gpu.asset_arena.buffer_generation();
  std::swap(gpu.spare_structures, gpu.structures);
  gpu.structures.clear();
  std::vector<GpuStructure<D>>& old = gpu.spare_structures;
  // The list was built in slot order, which ascends by handle; sorting
  // again is cheap and keeps the lookup sound after any order of failure.
  std::sort(old.begin(), old.end(),
            [](const auto& a, const auto& b) { return a.structure < b.structure; });
  std::unordered_map<AssetKey, std::size_t, sync_detail::AssetKeyHash> by_key;
  by_key.reserve(gpu.assets.size());
  for (std::size_t i = 0; i < gpu.assets.size(); ++i) {
    by_key.emplace(AssetKey{gpu.assets[i]->dataset, gpu.assets[i]->coordinate_revision}, i);
  }

  bool created = false;
  RenderResult<void> failure;
  for (const auto& entry : scene.structures) {
    const core::PlacedStructure& placed = entry.value;
    const core::MolecularProvider& provider = *placed.provider;
    const std::span<const math::Vec3> coordinates = provider.coordinates();
    const std::uint64_t dataset = placed.asset.dataset_id();
    const std::uint64_t revision = provider.coordinate_revision();
    const std::uint64_t hash = asset_content_hash(coordinates, placed.asset);

    std::shared_ptr<const GpuAsset> chosen;
    const auto found = by_key.find(AssetKey{dataset, revision});
    if (found != by_key.end()) {
      const std::shared_ptr<const GpuAsset>& existing = gpu.assets[found->second];
      if (existing->content_hash != hash) {
        failure =
            err(RenderError::conflicting_immutable_assets(dataset, existing->content_hash, hash));
        break;
      }
      chosen = existing;
    } else {
      const math::BvhResult& built = placed.asset.spatial_bvh();
      if (!built.ok()) {
        const math::BvhBuildError what = built.error.value_or(math::BvhBuildError{});
        failure = err(RenderError::gpu_limit(what.what, what.index, what.limit));
        break;
      }
      const math::Bvh& bvh = *built.bvh;
      auto coords = gpu.asset_arena.upload(device, queue, std::as_bytes(coordinates));
      if (!coords.ok()) {
        failure = err(RenderError::asset_arena(std::move(coords).error()));
        break;
      }
      auto nodes = gpu.asset_arena.upload(device, queue, std::as_bytes(std::span(bvh.nodes)));
      if (!nodes.ok()) {
        (void)sync_detail::release_allocation(gpu.asset_arena, coords.value());
        failure = err(RenderError::asset_arena(std::move(nodes).error()));
        break;
      }
      gpu.hierarchy_indices.assign(bvh.indices.begin(), bvh.indices.end());
      gpu.hierarchy_indices.insert(gpu.hierarchy_indices.end(), bvh.escapes.begin(),
                                   bvh.escapes.end());
      auto indices =
          gpu.asset_arena.upload(device, queue, std::as_bytes(std::span(gpu.hierarchy_indices)));
      if (!indices.ok()) {
        (void)sync_detail::release_allocation(gpu.asset_arena, coords.value());
        (void)sync_detail::release_allocation(gpu.asset_arena, nodes.value());
        failure = err(RenderError::asset_arena(std::move(indices).error()));
        break;
      }
      GpuAsset asset{dataset, revision, hash, coords.value(), nodes.value(), indices.value(), 0};
      const std::uint64_t pages =
          std::uint64_t{asset.coordinates.pages} + asset.bvh_nodes.pages + asset.bvh_indices.pages;
      asset.bytes = pages * kAssetArenaPageBytes;
      chosen = std::make_shared<const GpuAsset>(asset);
      by_key.emplace(AssetKey{dataset, revision}, gpu.assets.size());
      gpu.assets.push_back(chosen);
      created = true;
    }

    const core::StructureHandle handle = entry.handle;
    auto reused =
        std::lower_bound(old.begin(), old.end(), handle,
                         [](const auto& s, core::StructureHandle h) { return s.structure < h; });
    if (reused != old.end() && reused->structure == handle) {
      GpuStructure<D> structure = std::move(*reused);
      if (structure.asset != chosen) {
        structure.asset = chosen;
        ++structure.binding_counter;
        structure.placement_bvh.reset();
      }
      gpu.structures.push_back(std::move(structure));
    } else {
      GpuStructure<D> structure;
      structure.structure = handle;
      structure.asset = chosen;
      gpu.structures.push_back(std::move(structure));
    }
  }
  old.clear();
  if (!failure.ok()) return err(std::move(failure).error());

  // Last to first, so that swapping the last entry in never skips one.
  for (std::size_t i = gpu.assets.size(); i-- > 0;) {
    if (gpu.assets[i].use_count() != 1) continue;
    auto released = sync_detail::release_asset(gpu.asset_arena, *gpu.assets[i]);
    if (!released.ok()) return err(std::move(released).error());
    gpu.assets[i] = std::move(gpu.assets.back());
    gpu.assets.pop_back();
  }
  if (gpu.asset_arena.buffer_generation() != arena_generation) {
    for (GpuStructure<D>& structure : gpu.structures) ++structure.binding_counter;
  }
  gpu.revisions.structure_assets = scene.revisions()[core::kStructuresRevision];
  return created;
}

// Step 7: the representation order, the plans and their adoption, when the
// asset or plan revision changed since planning last ran.
template <class D>
void sync_slot_plan(GpuScene<D>& gpu, const core::Scene& scene) {
  const auto& r = scene.revisions();
  const std::uint64_t assets = r[core::kStructuresRevision];
  const std::uint64_t plan = r[core::kRepresentationPlanRevision];
  if (gpu.revisions.plan_assets == assets && gpu.revisions.plan_representations == plan) return;
  order_representations(scene, gpu.representation_order);
  plan_slots(scene, std::span<const RepresentationOrder>(gpu.representation_order), gpu.structures,
             gpu.slot_plans);
  adopt_planned_slots(gpu.slots, gpu.slot_plans, gpu.spare_slots);
  ++gpu.slot_plannings;
  gpu.revisions.plan_assets = assets;
  gpu.revisions.plan_representations = plan;
}

// Step 8: the visual programs of the bound store and the instruction
// buffer; true when the buffer was made or its content changed.
template <class D, class Q>
RenderResult<bool> sync_visual_program_table(GpuScene<D>& gpu, const D& device, Q& queue,
                                             const core::Scene& scene) {
  using trevanix::core::err;
  VisualProgramTable<D>& table = gpu.visual_programs;
  if (table.identity != scene.identity()) table.reset_for(scene.identity());
  bool fresh = false;
  const auto intern =
      [&](const std::shared_ptr<const core::visual::VisualProgram>& program) -> RenderResult<void> {
    if (!program) return {};
    auto interned = table.intern(program);
    if (!interned.ok()) return err(std::move(interned).error());
    fresh |= interned.value();
    return {};
  };
  for (const auto& entry : scene.representations) {
    auto done = intern(entry.value.visual_program);
    if (!done.ok()) return err(std::move(done).error());
  }
  for (const auto& [domain, descriptor] : scene.row_visuals) {
    auto done = intern(descriptor.program);
    if (!done.ok()) return err(std::move(done).error());
  }
  constexpr std::string_view kLabel = "visual program instructions";
  if (table.instructions.empty()) {
    if (table.buffer && table.capacity >= kVisualInstructionBytes) return fresh;
    const std::uint64_t limit = device.max_storage_buffer_binding_size();
    if (limit < kVisualInstructionBytes) {
      return err(RenderError::gpu(gpu::GpuError::resource_limit(std::string(kLabel), limit)));
    }
    const std::uint64_t bytes = std::min(limit, kEmptyVisualInstructionBytes);
    auto made = device.create_buffer(typename D::BufferDesc{
        std::string(kLabel), bytes, D::Values::usage_storage | D::Values::usage_copy_dst});
    if (!made.ok()) return err(RenderError::gpu(std::move(made).error()));
    table.buffer.emplace(std::move(made).value());
    table.capacity = bytes;
    table.generation = sync_detail::saturating_add(table.generation, 1);
    return true;
  }
  if (!fresh) return false;
  auto uploaded = GrowBuffer<D>::upload_bytes(device, queue, kLabel,
                                              std::as_bytes(std::span(table.instructions)),
                                              table.buffer, table.capacity);
  if (!uploaded.ok()) return err(std::move(uploaded).error());
  if (uploaded.value()) table.generation = sync_detail::saturating_add(table.generation, 1);
  return true;
}

template <class D>
template <class Q, class Dev>
RenderResult<bool> GpuScene<D>::sync(const SceneSyncInputs<D, Q, Dev>& inputs) {
  using trevanix::core::err;
  namespace steps = neighbour_steps;
  const D& device = sync_detail::base_device<D>(inputs.device);
  Q& queue = inputs.queue;
  const core::Scene& scene = inputs.scene;
  GpuScene<D>& gpu = *this;

  // 1.
  auto tiles = sync_screen_tiles(gpu, device, inputs.width, inputs.height);
  if (!tiles.ok()) return err(std::move(tiles).error());

  // 2.
  gpu.frame_word = scene.extra_word;
  gpu.frame_wide_word = scene.extra_wide_word;
  bool changed = false;
  if (gpu.revisions.identity == scene.identity()) {
    changed = gpu.revisions.differs_from(scene);
  } else {
    auto reset = reset_for_store(gpu, scene.identity(), inputs.ledger);
    if (!reset.ok()) return err(std::move(reset).error());
    changed = true;
  }

  // 3. Without atlases the device is not even checked.
  auto bricks = complete_brick_atlases(inputs.device, queue, std::span(gpu.brick_atlases));
  if (!bricks.ok()) return err(std::move(bricks).error());
  changed |= bricks.value();

  // 4.
  const bool acceleration = acceleration_wanted(scene, inputs.high_quality);

  // 5.
  if (gpu.revisions.structure_assets != scene.revisions()[core::kStructuresRevision]) {
    auto assets = sync_structure_assets(gpu, device, queue, scene);
    if (!assets.ok()) return err(std::move(assets).error());
    changed |= assets.value();
  }

  // 6.
  auto pages = plan_scene_pages(gpu.pick_pages, scene, std::span(gpu.structures));
  if (!pages.ok()) return err(std::move(pages).error());
  changed |= pages.value();

  // 7. The representation revision is recorded whether planning ran or
  // not, so an unchanged scene stops reporting a change.
  sync_slot_plan(gpu, scene);
  gpu.revisions.representations = scene.revisions()[core::kRepresentationsRevision];

  // 8.
  auto visuals = sync_visual_program_table(gpu, device, queue, scene);
  if (!visuals.ok()) return err(std::move(visuals).error());
  changed |= visuals.value();

  // 9.
  const std::uint64_t parameter_entries =
      sync_detail::saturating_add(gpu.slots.size(), scene.row_visuals.size());
  auto parameters = steps::reserve_visual_parameters(gpu, device, parameter_entries);
  if (!parameters.ok()) return err(std::move(parameters).error());
  changed |= parameters.value();

  // 10.
  auto properties =
      steps::sync_visual_properties(gpu, device, queue, scene, inputs.ledger, inputs.frame_stamp);
  if (!properties.ok()) return err(std::move(properties).error());
  changed |= properties.value();

  // 11.
  steps::reconcile_volume_slots(gpu, scene);
  steps::reconcile_segmentations(gpu, scene);
  auto segmentation_resources = steps::sync_segmentation_resources(gpu, device, queue, scene);
  if (!segmentation_resources.ok()) return err(std::move(segmentation_resources).error());
  changed |= segmentation_resources.value();

  // 12.
  bool structures_changed = false;
  const typename D::BindGroupLayout& trajectory = gpu.layout(kTrajectoryInterpolationLayout);
  for (GpuStructure<D>& structure : gpu.structures) {
    const core::PlacedStructure* placed = scene.structure(structure.structure);
    if (placed == nullptr) continue;
    auto synced = structure.sync(device, queue, sync_inputs(*placed), trajectory, acceleration);
    if (!synced.ok()) return err(std::move(synced).error());
    structures_changed |= synced.value();
  }
  changed |= structures_changed;

  // 13.
  const steps::SemanticTableInputs semantic{inputs.width, inputs.height, inputs.frame_stamp,
                                            inputs.high_quality, structures_changed};
  auto tables = steps::sync_semantic_tables(gpu, device, queue, scene, inputs.ledger, semantic);
  if (!tables.ok()) return err(std::move(tables).error());
  changed |= tables.value();

  // 14.
  auto volumes = steps::sync_volume_resources(gpu, device, queue, scene);
  if (!volumes.ok()) return err(std::move(volumes).error());
  changed |= volumes.value();

  // 15, 16: no change flag.
  auto records = sync_records(gpu, device, queue, scene, acceleration, inputs.ledger,
                                     inputs.frame_stamp);
  if (!records.ok()) return err(std::move(records).error());
  auto surfaces = steps::prepare_surface_fields(gpu, device, queue, scene, inputs.high_quality);
  if (!surfaces.ok()) return err(std::move(surfaces).error());

  // 17.
  auto slot_sync = steps::sync_representation_slots(gpu, device, queue, scene, inputs.high_quality,
                                                    inputs.ray_query);
  if (!slot_sync.ok()) return err(std::move(slot_sync).error());
  changed |= slot_sync.value();

  // 18, 19.
  steps::retain_surface_fields(gpu, inputs.ledger, inputs.frame_stamp);
  gpu.release_upload_scratch();

  // 20.
  auto volume_slots = steps::sync_volume_slots(gpu, device, queue, scene);
  if (!volume_slots.ok()) return err(std::move(volume_slots).error());
  changed |= volume_slots.value();
  auto mesh_slots = steps::sync_mesh_slots(gpu, device, queue, scene);
  if (!mesh_slots.ok()) return err(std::move(mesh_slots).error());
  changed |= mesh_slots.value();
  auto segmentation_slots = steps::sync_segmentation_slots(gpu, device, queue, scene);
  if (!segmentation_slots.ok()) return err(std::move(segmentation_slots).error());
  changed |= segmentation_slots.value();

  return changed;
}

}  // namespace vexora::render
