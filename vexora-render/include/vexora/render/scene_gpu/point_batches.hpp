// Generic point batches on the GPU: one GPU batch per live, visible core
// point batch (positions, cull output, configuration record, timeline
// frames, per-row visual state), the screen-tile buffer shared by their
// culling, and the point region of the semantic-table driver.
// Generic over the device type D.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexora/core/scene/state.hpp"
#include "vexora/render/engine/derived_cache/ledger.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/data_counts.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"
#include "vexora/render/scene_gpu/pick_pages.hpp"
#include "vexora/render/scene_gpu/visual_program_table.hpp"
#include "vexora/render/scene_gpu/visual_property_table.hpp"
#include "vexora/render/scene_gpu/visual_slot.hpp"

namespace vexora::render {

// Below this count a batch bins small points into 8 x 8-pixel screen tiles:
// the tile winner is packed with a 24-bit row tie-breaker.
inline constexpr std::uint32_t kPointTileRowLimit = 0xFFFFFFu;
inline constexpr std::uint32_t kPointTilePixels = 8;

// The batch's configuration record (WGSL `GenericPointConfig`, 48 bytes).
struct GenericPointConfig {
  std::array<std::uint32_t, 4> source{};   // count, radius bits, RGBA8, shape
  std::array<std::uint32_t, 4> picking{};  // page token, columns, tiles, tile LOD
  std::array<float, 4> timeline{};         // factor, 0, 0, 0

  friend bool operator==(const GenericPointConfig&, const GenericPointConfig&) = default;
};
static_assert(sizeof(GenericPointConfig) == 48);

// The screen-tile grid of a viewport; a 0 x 0 viewport counts as 1 x 1.
struct PointTileGrid {
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;

  static PointTileGrid of(std::uint32_t width, std::uint32_t height) {
    // In 64 bits: a width near 2^32 must not wrap to a small grid.
    const auto tiles = [](std::uint32_t pixels) {
      const std::uint64_t p = std::max<std::uint32_t>(pixels, 1);
      return static_cast<std::uint32_t>((p + kPointTilePixels - 1) / kPointTilePixels);
    };
    return {tiles(width), tiles(height)};
  }
  std::uint64_t count() const { return std::uint64_t{columns} * rows; }
  friend bool operator==(const PointTileGrid&, const PointTileGrid&) = default;
};

// What the point region reads; while it is unchanged the region does no
// work, ledger accounting included.
struct PointChangeKey {
  std::uint64_t scene = 0;
  std::array<std::uint64_t, 3> revisions{};  // batches, frames, row visuals
  std::uint64_t pick_epoch = 0;
  std::array<std::uint64_t, 3> visual_tables{};  // programs, parameters, properties
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const PointChangeKey&, const PointChangeKey&) = default;
};

// The interpolation factor and point count of a materialised timeline
// (WGSL `PointTimelineConfig`, 32 bytes).
struct PointTimelineConfig {
  std::array<float, 4> values{};          // factor, 0, 0, 0
  std::array<std::uint32_t, 4> counts{};  // points, 0, 0, 0

  friend bool operator==(const PointTimelineConfig&, const PointTimelineConfig&) = default;
};
static_assert(sizeof(PointTimelineConfig) == 32);

// Parameter blocks of row visual programs follow the representation slots'
// blocks; a block at or past this index is absent.
inline constexpr std::uint64_t kGenericParameterBlockLimit = std::uint64_t{1} << 28;
inline constexpr std::uint32_t kAbsentParameterBlock = 0xFFFFFFFFu;

// Pipeline flags of a generic batch: the visual members of the passes.
inline constexpr std::uint8_t kGenericEntityVisual = 16;
inline constexpr std::uint8_t kGenericFragmentVisual = 48;

// The shared visual tables a row visual program is resolved against.
template <class D>
struct GenericVisualTables {
  const VisualProgramTable<D>* programs = nullptr;
  const typename D::Buffer* parameter_arena = nullptr;  // null while absent
  std::span<const PropertyColumn> property_columns;
  // The representation slots' parameter blocks come first.
  std::uint64_t generic_base = 0;
};

// What one generic batch gives its visual state.
struct GenericVisualInput {
  std::uint64_t rows = 0;
  std::uint32_t color = 0xFFFFFFFFu;  // RGBA8, alpha in the top byte
  float opacity = 1.0f;
  core::RowDomain domain = core::RowDomain::points(core::PointBatchHandle{});
};

// Visual-program state shared by point, instance and relation batches.
// Without a row visual program it holds the uniform configuration.
template <class D>
struct GenericVisualState {
  std::optional<VisualSlot<D>> slot;
  bool translucent = false;
  std::uint8_t pipeline_flags = 0;  // 0 no program; 16 pre-fragment; 48 fragment stage

  // Resolves the row visual descriptor of the input's domain, when the store
  // has one, into the slot; else the uniform branch. Changed is the slot's
  // own verdict.
  template <class Dev, class Q>
  RenderResult<bool> sync(const Dev& device, Q& queue, const core::Scene& scene,
                          const GenericVisualInput& input, const GenericVisualTables<D>& tables,
                          float time) {
    using trevanix::core::err;
    const auto found = scene.row_visuals.find(input.domain);
    if (found == scene.row_visuals.end() || !found->second.program) {
      return sync_uniform(device, queue, tables.parameter_arena != nullptr, input.rows, input.color,
                          input.opacity, time);
    }
    const auto arena_error = [] {
      return err(RenderError::gpu(gpu::GpuError::resource_limit("generic visual arena", 0)));
    };
    const core::visual::VisualProgram& program = *found->second.program;
    const std::optional<std::uint32_t> instruction_base =
        tables.programs != nullptr ? tables.programs->instruction_base(program) : std::nullopt;
    if (!instruction_base || tables.parameter_arena == nullptr) return arena_error();
    // Blocks follow the descriptors' key order. The store keys its
    // descriptors by domain, so the rank is the distance from the first.
    const auto rank = static_cast<std::uint64_t>(std::distance(scene.row_visuals.begin(), found));
    const std::uint64_t block = tables.generic_base + rank;
    const bool block_present = block < kGenericParameterBlockLimit;
    const core::RawHandle raw = domain_handle(input.domain);
    const VisualDomain domain{static_cast<std::uint32_t>(input.domain.kind()), raw.index,
                              raw.generation};
    const VisualPropertyBinding properties =
        offsets_for_domain(tables.property_columns, scene, domain, &program);
    if (!slot) slot.emplace();

    VisualSyncInput<D> in;
    in.parameter_arena = tables.parameter_arena;
    in.program = &program;
    in.parameters = program.parameter_defaults();
    in.property_offsets = properties.offsets;
    in.attribute_layouts = properties.layouts;
    in.entity_count = input.rows;
    in.row_stride = input.rows;
    in.base = base_of(input.color, input.opacity);
    in.instruction_base = *instruction_base;
    in.parameter_base =
        block_present ? static_cast<std::uint32_t>(block * 16) : kAbsentParameterBlock;
    // Without a block nothing may be written to the arena.
    in.parameters_resident = !block_present;
    in.time = time;
    auto synced = slot->sync(device, queue, in);
    if (!synced.ok()) return synced;
    bool fragment = false;
    for (const auto& instruction : program.instructions()) fragment |= instruction.stage == 2;
    pipeline_flags = fragment ? kGenericFragmentVisual : kGenericEntityVisual;
    const auto opacity_bit = 1u << static_cast<unsigned>(core::visual::VisualOutput::Opacity);
    translucent = (input.color >> 24) < 255 || (program.output_mask() & opacity_bit) != 0;
    return synced;
  }

  static VisualBase base_of(std::uint32_t color, float opacity) {
    VisualBase base;
    base.base_color = {static_cast<float>(color & 0xFFu) / 255.0f,
                       static_cast<float>((color >> 8) & 0xFFu) / 255.0f,
                       static_cast<float>((color >> 16) & 0xFFu) / 255.0f,
                       static_cast<float>(color >> 24) / 255.0f};
    base.opacity = std::isnan(opacity) ? 1.0f : std::clamp(opacity, 0.0f, 1.0f);
    base.roughness = 0.55f;
    base.specular = 0.5f;
    base.model_strength = 0.0f;
    return base;
  }

  static core::RawHandle domain_handle(const core::RowDomain& domain) {
    if (auto h = domain.point_batch()) return core::raw_of(*h);
    if (auto h = domain.instance_batch()) return core::raw_of(*h);
    if (auto h = domain.relation_batch()) return core::raw_of(*h);
    if (auto h = domain.structure()) return core::raw_of(*h);
    return {};
  }

  // The no-program branch: base colour and opacity only.
  template <class Dev, class Q>
  RenderResult<bool> sync_uniform(const Dev& device, Q& queue, bool parameter_arena,
                                  std::uint64_t rows, std::uint32_t color, float opacity,
                                  float time) {
    if (!parameter_arena) {
      return trevanix::core::err(
          RenderError::gpu(gpu::GpuError::resource_limit("generic visual arena", 0)));
    }
    if (!slot) slot.emplace();
    VisualSyncInput<D> input;
    input.base = base_of(color, opacity);
    input.time = time;
    input.entity_count = rows;
    input.row_stride = rows;
    auto synced = slot->sync(device, queue, input);
    if (!synced.ok()) return synced;
    pipeline_flags = 0;
    translucent = (color >> 24) < 255;
    return synced;
  }
};

// The six visual resources a generic batch binds: instruction arena,
// parameter arena, property table, results, configuration, fragment program.
template <class D>
using VisualResources = std::array<const typename D::Buffer*, 6>;

// What a point pass needs of the GPU scene besides the table.
template <class D>
struct PointSyncContext {
  const PickPages* pages = nullptr;
  // The shared visual tables (null while absent) and the disabled-visual
  // fallbacks, in the order of VisualResources.
  VisualResources<D> shared{};
  VisualResources<D> fallbacks{};
  // "group1: generic point culling" and "group2: generic point rendering";
  // without them no bind group is built.
  const typename D::BindGroupLayout* cull_layout = nullptr;
  const typename D::BindGroupLayout* render_layout = nullptr;
  // "group0: generic instance timeline", which the point timelines share;
  // without it no timeline is materialised.
  const typename D::BindGroupLayout* timeline_layout = nullptr;
  // Decides which timelines get a materialised interpolation; none without.
  DerivedCache* ledger = nullptr;
  std::uint64_t frame_stamp = 0;
  std::uint64_t pick_epoch = 0;
  std::array<std::uint64_t, 3> visual_tables{};  // program, parameter, property generations
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float visual_time = 0.0f;
  // Where row visual programs are resolved; without programs only the
  // arena's presence (shared[1]) matters.
  GenericVisualTables<D> visual;
};

// The ledger's booking of a batch's materialised timeline.
inline DerivedCacheKey point_timeline_key(core::PointBatchHandle handle) {
  return DerivedCacheKey{handle};
}

// A batch's timeline interpolated once per sample into its own output by
// the frame prologue; only while the ledger keeps its booking.
template <class D>
struct PointTimelineMaterialization {
  typename D::Buffer output;         // "materialized generic point timeline"
  typename D::Buffer configuration;  // "generic point timeline configuration"
  typename D::BindGroup group;       // "group0: generic point timeline"
  std::uint32_t count = 0;
};

// The slot's own resources when it has them all and the shared tables
// exist; else every fallback.
template <class D>
VisualResources<D> generic_visual_entries(const GenericVisualState<D>& state,
                                          const VisualResources<D>& shared,
                                          const VisualResources<D>& fallbacks) {
  const auto& slot = state.slot;
  if (slot && shared[0] && shared[1] && shared[2] && slot->results && slot->configuration &&
      slot->fragment_program) {
    return {shared[0],
            shared[1],
            shared[2],
            &*slot->results,
            &*slot->configuration,
            &*slot->fragment_program};
  }
  return fallbacks;
}

template <class D>
struct GpuPointBatch {
  // Read by the scene predicates.
  bool translucent = false;
  std::uint8_t extra_draws = 0;
  std::uint32_t point_count = 0;

  core::PointBatchHandle handle;
  std::uint32_t shape = 0;
  GenericVisualState<D> visual;
  std::optional<typename D::Buffer> positions;  // "generic point positions"
  std::uint64_t positions_bytes = 0;
  std::optional<typename D::Buffer> cull_output;    // "generic point cull output"
  std::optional<typename D::Buffer> configuration;  // "generic point configuration"
  std::optional<typename D::Buffer> timeline_start;
  std::optional<typename D::Buffer> timeline_end;
  // The frame arrays last uploaded, compared by identity: a new array with
  // equal contents is still a new frame.
  std::shared_ptr<const std::vector<float>> uploaded_start;
  std::shared_ptr<const std::vector<float>> uploaded_end;
  std::optional<PointTimelineMaterialization<D>> materialization;
  GenericPointConfig config;
  std::optional<typename D::BindGroup> cull_group;    // "group1: generic point culling"
  std::optional<typename D::BindGroup> render_group;  // "group2: generic point rendering"

  // Rebuilds both groups: positions by the binding rule (the materialised
  // output for both ends when present, else the timeline frames, else the
  // positions) and the visual resources.
  void rebind(const D& device, const PointSyncContext<D>& context,
              const typename D::Buffer& screen_tiles) {
    if (!context.cull_layout || !context.render_layout) return;
    if (!positions && !timeline_start) return;
    using Binding = typename D::BufferBinding;
    const typename D::Buffer& start = materialization  ? materialization->output
                                      : timeline_start ? *timeline_start
                                                       : *positions;
    const typename D::Buffer& end = materialization ? materialization->output
                                    : timeline_end  ? *timeline_end
                                                    : *positions;
    const VisualResources<D> v = generic_visual_entries(visual, context.shared, context.fallbacks);
    cull_group.emplace(
        device.create_bind_group(typename D::BindGroupDesc{"group1: generic point culling",
                                                           *context.cull_layout,
                                                           {{0, Binding{start}},
                                                            {1, Binding{*cull_output}},
                                                            {3, Binding{*configuration}},
                                                            {4, Binding{screen_tiles}},
                                                            {5, Binding{*v[0]}},
                                                            {6, Binding{*v[1]}},
                                                            {7, Binding{*v[2]}},
                                                            {8, Binding{*v[3]}},
                                                            {9, Binding{*v[4]}},
                                                            {10, Binding{end}}}}));
    render_group.emplace(
        device.create_bind_group(typename D::BindGroupDesc{"group2: generic point rendering",
                                                           *context.render_layout,
                                                           {{0, Binding{start}},
                                                            {1, Binding{*cull_output}},
                                                            {2, Binding{*configuration}},
                                                            {3, Binding{*v[2]}},
                                                            {4, Binding{*v[3]}},
                                                            {5, Binding{*v[4]}},
                                                            {6, Binding{*v[5]}},
                                                            {7, Binding{end}}}}));
  }
};

// Bytes of the cull output of `count` points: the 16-byte draw arguments and
// one row word per point, rounded up to 16.
inline std::uint64_t point_cull_output_bytes(std::uint32_t count) {
  return (16 + 4 * std::uint64_t{count} + 15) / 16 * 16;
}

inline std::uint64_t handle_key(core::PointBatchHandle handle) {
  const core::RawHandle raw = core::raw_of(handle);
  return std::uint64_t{raw.generation} << 32 | raw.index;
}

template <class D>
struct PointBatchTable {
  using Batch = GpuPointBatch<D>;
  std::vector<Batch> batches;                      // sorted by handle (index, then generation)
  std::optional<typename D::Buffer> screen_tiles;  // "generic point screen tiles"
  std::uint64_t screen_tiles_capacity = 0;
  PointTileGrid grid;
  // Absent until the first completed pass.
  std::optional<PointChangeKey> change_key;

  // The point region of the semantic-table driver. On failure the batches
  // already updated keep their new state and a batch being created is
  // discarded.
  template <class Q>
  RenderResult<bool> sync(const D& device, Q& queue, const core::Scene& scene,
                          const PointSyncContext<D>& context);

 private:
  template <class Q>
  RenderResult<bool> sync_tiles(const D& device, std::uint32_t width, std::uint32_t height);
  template <class Q>
  RenderResult<bool> update(const D& device, Q& queue, const core::Scene& scene, Batch& gpu,
                            const core::PointBatch& core_batch, std::uint32_t token,
                            const PointSyncContext<D>& context);
  template <class Q>
  RenderResult<bool> sync_materialization(const D& device, Q& queue, Batch& gpu,
                                          const core::TemporalPoints* frames, bool new_frames,
                                          const PointSyncContext<D>& context);
  template <class Q>
  RenderResult<void> create(const D& device, Q& queue, const core::Scene& scene,
                            core::PointBatchHandle handle, const core::PointBatch& core_batch,
                            std::uint32_t token, const PointSyncContext<D>& context,
                            std::size_t position);
};

namespace point_batch_detail {

template <class T>
std::span<const std::byte> bytes_of(const T& value) {
  return {reinterpret_cast<const std::byte*>(&value), sizeof(T)};
}

template <class D>
RenderResult<typename D::Buffer> make(const D& device, std::string_view label, std::uint64_t bytes,
                                      std::uint32_t usage) {
  auto made = device.create_buffer(typename D::BufferDesc{std::string(label), bytes, usage});
  if (!made.ok()) return trevanix::core::err(RenderError::gpu(std::move(made).error()));
  return std::move(made).value();
}

// A timeline frame: 12 bytes per point, or 4 for an empty frame (a binding
// cannot be empty).
template <class D, class Q>
RenderResult<typename D::Buffer> frame_buffer(const D& device, Q& queue, std::string_view label,
                                              const std::vector<float>* frame) {
  const std::size_t floats = frame ? frame->size() : 0;
  const std::uint64_t bytes = floats == 0 ? 4 : floats * 4;
  auto made = make(device, label, bytes, D::Values::usage_storage | D::Values::usage_copy_dst);
  if (!made.ok()) return made;
  if (floats != 0) {
    queue.write_buffer(
        made.value(), 0,
        std::span<const std::byte>(reinterpret_cast<const std::byte*>(frame->data()), floats * 4));
  }
  return made;
}

// The materialisation of a timeline: none unless both frames exist. Its
// output holds 12 bytes per point, or 4 for an empty batch (a binding cannot
// be empty).
template <class D, class Q>
RenderResult<std::optional<PointTimelineMaterialization<D>>> create_materialization(
    const D& device, Q& queue, const typename D::BindGroupLayout& layout,
    const typename D::Buffer* start, const typename D::Buffer* end, std::uint32_t count,
    float alpha) {
  using trevanix::core::err;
  if (start == nullptr || end == nullptr) return std::optional<PointTimelineMaterialization<D>>{};
  const std::uint64_t bytes = count == 0 ? 4 : 12 * std::uint64_t{count};
  auto output =
      make(device, "materialized generic point timeline", bytes, D::Values::usage_storage);
  if (!output.ok()) return err(std::move(output).error());
  auto configuration =
      make(device, "generic point timeline configuration", sizeof(PointTimelineConfig),
           D::Values::usage_uniform | D::Values::usage_copy_dst);
  if (!configuration.ok()) return err(std::move(configuration).error());
  const PointTimelineConfig config{{alpha, 0.0f, 0.0f, 0.0f}, {count, 0, 0, 0}};
  queue.write_buffer(configuration.value(), 0, bytes_of(config));
  using Binding = typename D::BufferBinding;
  typename D::BindGroup group =
      device.create_bind_group(typename D::BindGroupDesc{"group0: generic point timeline",
                                                         layout,
                                                         {{0, Binding{*start}},
                                                          {1, Binding{*end}},
                                                          {2, Binding{output.value()}},
                                                          {3, Binding{configuration.value()}}}});
  return std::optional<PointTimelineMaterialization<D>>{PointTimelineMaterialization<D>{
      std::move(output).value(), std::move(configuration).value(), std::move(group), count}};
}

inline bool handle_less(core::PointBatchHandle a, core::PointBatchHandle b) {
  const core::RawHandle x = core::raw_of(a);
  const core::RawHandle y = core::raw_of(b);
  return x.index != y.index ? x.index < y.index : x.generation < y.generation;
}

}  // namespace point_batch_detail

template <class D>
template <class Q>
RenderResult<bool> PointBatchTable<D>::sync_tiles(const D& device, std::uint32_t width,
                                                  std::uint32_t height) {
  using trevanix::core::err;
  constexpr std::string_view kLabel = "generic point screen tiles";
  const PointTileGrid wanted = PointTileGrid::of(width, height);
  if (wanted.count() > std::numeric_limits<std::uint32_t>::max()) {
    return err(RenderError::gpu(gpu::GpuError::resource_limit(
        std::string(kLabel), std::numeric_limits<std::uint32_t>::max())));
  }
  bool recreated = false;
  const std::uint64_t need = 4 * wanted.count();
  if (!screen_tiles || screen_tiles_capacity < need) {
    std::uint64_t size = 0;
    auto made = grow_detail::create(device, kLabel, need, GrowBuffer<D>::storage_usage(), size);
    if (!made.ok()) return err(std::move(made).error());
    screen_tiles.emplace(std::move(made).value());
    screen_tiles_capacity = size;
    recreated = true;
  }
  grid = wanted;
  return recreated;
}

template <class D>
template <class Q>
RenderResult<bool> PointBatchTable<D>::sync_materialization(const D& device, Q& queue, Batch& gpu,
                                                            const core::TemporalPoints* frames,
                                                            bool new_frames,
                                                            const PointSyncContext<D>& context) {
  using trevanix::core::err;
  const bool kept = frames != nullptr && context.ledger != nullptr &&
                    context.timeline_layout != nullptr &&
                    context.ledger->contains(point_timeline_key(gpu.handle));
  if (!kept) {
    const bool dropped = gpu.materialization.has_value();
    gpu.materialization.reset();
    return dropped;
  }
  if (gpu.materialization && !new_frames) {
    const PointTimelineConfig config{{frames->alpha, 0.0f, 0.0f, 0.0f}, {gpu.point_count, 0, 0, 0}};
    queue.write_buffer(gpu.materialization->configuration, 0, point_batch_detail::bytes_of(config));
    return false;
  }
  auto made = point_batch_detail::create_materialization(
      device, queue, *context.timeline_layout, gpu.timeline_start ? &*gpu.timeline_start : nullptr,
      gpu.timeline_end ? &*gpu.timeline_end : nullptr, gpu.point_count, frames->alpha);
  if (!made.ok()) return err(std::move(made).error());
  gpu.materialization = std::move(made).value();
  return true;
}

template <class D>
template <class Q>
RenderResult<bool> PointBatchTable<D>::update(const D& device, Q& queue, const core::Scene& scene,
                                              Batch& gpu, const core::PointBatch& core_batch,
                                              std::uint32_t token,
                                              const PointSyncContext<D>& context) {
  using trevanix::core::err;
  bool changed = false;
  bool new_frames = false;
  const core::TemporalPoints* frames = scene.point_frames(gpu.handle);
  if (frames != nullptr) {
    if (frames->start != gpu.uploaded_start || frames->end != gpu.uploaded_end) {
      auto start = point_batch_detail::frame_buffer(device, queue, "generic point timeline start",
                                                    frames->start.get());
      if (!start.ok()) return err(std::move(start).error());
      auto end = point_batch_detail::frame_buffer(device, queue, "generic point timeline end",
                                                  frames->end.get());
      if (!end.ok()) return err(std::move(end).error());
      gpu.timeline_start.emplace(std::move(start).value());
      gpu.timeline_end.emplace(std::move(end).value());
      gpu.uploaded_start = frames->start;
      gpu.uploaded_end = frames->end;
      changed = true;
      new_frames = true;
    }
  } else if (gpu.timeline_start || gpu.timeline_end || gpu.materialization) {
    gpu.timeline_start.reset();
    gpu.timeline_end.reset();
    gpu.uploaded_start.reset();
    gpu.uploaded_end.reset();
    changed = true;
  }
  auto materialized = sync_materialization(device, queue, gpu, frames, new_frames, context);
  if (!materialized.ok()) return err(std::move(materialized).error());
  changed |= materialized.value();

  GenericPointConfig config;
  config.source = {gpu.point_count, std::bit_cast<std::uint32_t>(core_batch.radius),
                   core_batch.color, core_batch.shape};
  config.picking = {token, grid.columns, static_cast<std::uint32_t>(grid.count()),
                    gpu.point_count < kPointTileRowLimit ? 1u : 0u};
  // The materialised output already holds the interpolated positions and
  // is bound at both ends.
  const float factor = frames != nullptr && !gpu.materialization ? frames->alpha : 0.0f;
  config.timeline = {factor, 0.0f, 0.0f, 0.0f};
  queue.write_buffer(*gpu.configuration, 0, point_batch_detail::bytes_of(config));
  gpu.config = config;
  gpu.shape = core_batch.shape;

  GenericVisualTables<D> tables = context.visual;
  tables.parameter_arena = context.shared[1];
  const GenericVisualInput input{gpu.point_count, core_batch.color,
                                 static_cast<float>(core_batch.color >> 24) / 255.0f,
                                 core::RowDomain::points(gpu.handle)};
  auto visual = gpu.visual.sync(device, queue, scene, input, tables, context.visual_time);
  if (!visual.ok()) return err(std::move(visual).error());
  gpu.translucent = gpu.visual.translucent;
  changed |= visual.value();
  if (changed && screen_tiles) gpu.rebind(device, context, *screen_tiles);
  return changed;
}

template <class D>
template <class Q>
RenderResult<void> PointBatchTable<D>::create(const D& device, Q& queue, const core::Scene& scene,
                                              core::PointBatchHandle handle,
                                              const core::PointBatch& core_batch,
                                              std::uint32_t token,
                                              const PointSyncContext<D>& context,
                                              std::size_t position) {
  using trevanix::core::err;
  Batch gpu;
  gpu.handle = handle;
  gpu.point_count = core_batch.count;
  gpu.shape = core_batch.shape;
  const std::size_t floats = core_batch.positions ? core_batch.positions->size() : 0;
  const std::uint64_t bytes = 4 * std::uint64_t{floats};
  std::uint64_t size = 0;
  auto positions = grow_detail::create(device, "generic point positions", bytes,
                                       GrowBuffer<D>::storage_usage(), size);
  if (!positions.ok()) return err(std::move(positions).error());
  gpu.positions.emplace(std::move(positions).value());
  gpu.positions_bytes = size;
  if (floats != 0) {
    queue.write_buffer(
        *gpu.positions, 0,
        std::span<const std::byte>(reinterpret_cast<const std::byte*>(core_batch.positions->data()),
                                   bytes));
  }
  auto cull =
      point_batch_detail::make(device, "generic point cull output",
                               point_cull_output_bytes(core_batch.count), argument_usage<D>());
  if (!cull.ok()) return err(std::move(cull).error());
  gpu.cull_output.emplace(std::move(cull).value());
  const DrawIndirectArgs args{kQuadVertices, 0, 0, 0};
  queue.write_buffer(*gpu.cull_output, 0, point_batch_detail::bytes_of(args));
  auto config =
      point_batch_detail::make(device, "generic point configuration", sizeof(GenericPointConfig),
                               D::Values::usage_uniform | D::Values::usage_copy_dst);
  if (!config.ok()) return err(std::move(config).error());
  gpu.configuration.emplace(std::move(config).value());
  // Frames, configuration and visual state as an update of the new batch.
  auto updated = update(device, queue, scene, gpu, core_batch, token, context);
  if (!updated.ok()) return err(std::move(updated).error());
  gpu.rebind(device, context, *screen_tiles);
  batches.insert(batches.begin() + static_cast<std::ptrdiff_t>(position), std::move(gpu));
  return {};
}

template <class D>
template <class Q>
RenderResult<bool> PointBatchTable<D>::sync(const D& device, Q& queue, const core::Scene& scene,
                                            const PointSyncContext<D>& context) {
  using trevanix::core::err;
  // A scene without visible point batches makes no tile buffer: nothing
  // would bin into it.
  bool any = false;
  for (const auto& entry : scene.point_batches) any = any || entry.value.enabled;
  auto tiles =
      any ? sync_tiles<Q>(device, context.width, context.height) : RenderResult<bool>(false);
  if (!tiles.ok()) return err(std::move(tiles).error());
  bool changed = tiles.value();

  const auto& revisions = scene.revisions();
  const PointChangeKey key{
      scene.identity(),
      {revisions[core::kGenericBatchesRevision], revisions[core::kGenericFramesRevision],
       revisions[core::kRowVisualsRevision]},
      context.pick_epoch,
      context.visual_tables,
      context.width,
      context.height};
  if (change_key == key) return changed;

  // Ledger: a batch with frames books its materialisation, one without
  // gives its booking up. Bookings of batches that no longer exist are left
  // to the ledger's eviction.
  if (context.ledger != nullptr) {
    for (const auto& entry : scene.point_batches) {
      if (!entry.value.enabled) continue;
      const DerivedCacheKey booking = point_timeline_key(entry.handle);
      if (scene.point_frames(entry.handle) != nullptr) {
        context.ledger->retain(booking, eviction_class::kTimeline,
                               12 * std::uint64_t{entry.value.count}, context.frame_stamp);
      } else {
        context.ledger->release(booking);
      }
    }
  }

  // Retain: a batch lives exactly while its core batch is live and visible
  // (generation included); showing a hidden batch uploads it anew.
  const auto before = batches.size();
  std::erase_if(batches, [&](const Batch& gpu) {
    const core::PointBatch* live = scene.point_batches.get(gpu.handle);
    return live == nullptr || !live->enabled;
  });
  changed |= batches.size() != before;
  // The cull groups hold the tile buffer.
  if (tiles.value()) {
    for (Batch& gpu : batches) gpu.rebind(device, context, *screen_tiles);
  }

  for (const auto& entry : scene.point_batches) {
    const core::PointBatch& core_batch = entry.value;
    if (!core_batch.enabled) continue;
    if (auto counted = check_point_count(entry.handle.raw.index, core_batch,
                                         scene.point_frames(entry.handle));
        !counted.ok()) {
      return err(std::move(counted).error());
    }
    // An empty batch has no page (nothing to pick) and draws nothing.
    auto token = context.pages->entity_page_for(core_batch.dataset, handle_key(entry.handle),
                                                core::EntityKind::Point);
    if (!token && core_batch.count == 0) token = kEmptyPickToken;
    if (!token) return err(RenderError::picking_owner_not_resident());
    const auto at = std::lower_bound(batches.begin(), batches.end(), entry.handle,
                                     [](const Batch& gpu, core::PointBatchHandle h) {
                                       return point_batch_detail::handle_less(gpu.handle, h);
                                     });
    if (at != batches.end() && at->handle == entry.handle) {
      auto updated = update(device, queue, scene, *at, core_batch, *token, context);
      if (!updated.ok()) return err(std::move(updated).error());
      changed |= updated.value();
    } else {
      auto created = create(device, queue, scene, entry.handle, core_batch, *token, context,
                            static_cast<std::size_t>(at - batches.begin()));
      if (!created.ok()) return err(std::move(created).error());
      changed = true;
    }
  }
  change_key = key;
  return changed;
}

}  // namespace vexora::render
