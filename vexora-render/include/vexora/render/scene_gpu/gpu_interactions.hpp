// GpuInteractions: the interaction glyph table of the GPU scene. Every
// interaction edge and guide becomes one 96-byte row (interaction_rows.hpp),
// uploaded twice: the base table culling restyles from and the working
// table the glyph program draws. Culling appends the drawn rows to the
// visible-rows buffer and counts them in the indirect arguments; one cull
// stream per row range binds the range to its visual inputs.
//
// Three change keys keep an unchanged frame to a comparison of integers: the
// row-table key (row sources, picking pages, structure records) rebuilds and
// uploads the rows; the style key re-checks only the cull streams, each of
// which is rebuilt only when its own change key moved; the source-motion key
// only reports a change.
//
// Relation endpoints that follow moving data are not stored as positions:
// each such row gets a resolver record, grouped by StreamKey into streams
// that the frame prologue resolves, one dispatch of one resolver entry
// point per stream, into the working table. Generic over the device type D.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "vexora/core/scene/entity_kind.hpp"
#include "vexora/core/scene/state.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"
#include "vexora/render/scene_gpu/instance_batches.hpp"
#include "vexora/render/scene_gpu/interaction_rows.hpp"
#include "vexora/render/scene_gpu/paged_relation_streams.hpp"
#include "vexora/render/scene_gpu/paged_relation_visuals.hpp"
#include "vexora/render/scene_gpu/pick_pages.hpp"
#include "vexora/render/scene_gpu/point_batches.hpp"
#include "vexora/render/scene_gpu/relation_anchor.hpp"

namespace vexora::render {

// Revisions of the visual program, parameter and property tables.
struct VisualTableRevisions {
  std::uint64_t programs = 0;
  std::uint64_t parameters = 0;
  std::uint64_t properties = 0;
};

// The five visual buffers a range without a program of its own binds
// (instructions, parameters, properties, results, configuration).
template <class D>
struct RelationVisualBindings {
  const typename D::Buffer* instructions = nullptr;
  const typename D::Buffer* parameters = nullptr;
  const typename D::Buffer* properties = nullptr;
  const typename D::Buffer* results = nullptr;
  const typename D::Buffer* configuration = nullptr;
};

template <class D>
struct RelationCullStream {
  std::uint32_t kind = 0;
  std::uint64_t key = 0;
  typename D::Buffer range_uniform;  // "relation cull range"
  typename D::BindGroup group;       // "group1: relation visual culling"
  std::array<std::uint32_t, 2> dispatch{0, 0};
  std::array<std::uint64_t, 4> change_key{};
};

// One resolver stream: its bind group "group1: dynamic relation resolver",
// its dispatch size and its pipeline, start kind x 4 + end kind. A stream
// of pipeline 0 joins two world points and never needs re-resolving.
template <class D>
struct RelationStream {
  typename D::BindGroup group;
  std::array<std::uint32_t, 2> dispatch{0, 0};
  std::uint8_t pipeline = 0;
  bool dynamic = false;
};

// What an atom endpoint binds of a resident structure: the coordinates it
// draws (its own buffer, or its range of the structure arena) and its model
// uniform, whose first 64 bytes are the model-to-world matrix.
template <class D>
struct RelationAtomSource {
  core::StructureHandle structure{};
  const typename D::Buffer* coordinates = nullptr;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // 0: to the end of the buffer
  const typename D::Buffer* model = nullptr;
};

template <class D>
struct InteractionSyncInputs {
  const core::Scene& scene;
  std::span<const InteractionOwner> owners;
  std::span<const StructureStamp> structures;
  // Moves whenever the owners' page tokens may have: see owner_token_hash.
  std::uint64_t picking_revision = 0;
  std::uint64_t arena_generation = 0;
  VisualTableRevisions visual;
  RelationVisualBindings<D> fallback;
  bool structures_changed = false;
  const typename D::BindGroupLayout& draw_layout;  // "group2: interaction glyph table"
  const typename D::BindGroupLayout& cull_layout;  // "group1: relation culling"
  // Relation batches: their owner pages, the sources their dynamic
  // endpoints read, and the resolver layout. Without pages no relation
  // batch has a row; without the layout no stream is bound.
  const PickPages* pages = nullptr;
  std::span<const RelationAtomSource<D>> atoms;
  const PointBatchTable<D>* points = nullptr;
  const InstanceBatchTable<D>* instances = nullptr;
  const typename D::BindGroupLayout* resolver_layout = nullptr;
  // The shared visual tables (instructions, parameters, properties; null
  // while absent) that a relation batch's visual state binds.
  VisualResources<D> shared{};
  // What a batch's row visual program is resolved against; its parameter
  // arena is shared[1].
  GenericVisualTables<D> visual_tables{};
  float visual_time = 0.0f;
  // The point or instance tables changed this frame: buffers the streams
  // bind may have been replaced.
  bool sources_changed = false;
};

template <class D>
struct PagedInteractionInputs;  // paged_interactions.hpp

template <class D>
using interaction_detail_entry =
    typename decltype(std::declval<typename D::BindGroupDesc>().entries)::value_type;

template <class D>
struct GpuInteractions {
  using Buffer = typename D::Buffer;

  std::optional<std::array<std::uint64_t, 6>> row_key;
  std::optional<std::array<std::uint64_t, 6>> style_key;
  std::optional<std::array<std::uint64_t, 2>> motion_key;

  std::vector<InteractionGpu> rows;
  std::vector<RelationRowRange> ranges;
  std::optional<Buffer> base_table;    // "base relation glyph table"
  std::optional<Buffer> glyphs;        // "interaction glyph table"
  std::optional<Buffer> visible_rows;  // "visible relation rows"
  std::optional<Buffer> arguments;     // "interaction glyph indirect arguments"
  std::uint64_t base_capacity = 0;
  std::uint64_t glyph_capacity = 0;
  std::uint64_t visible_capacity = 0;
  std::optional<typename D::BindGroup> draw_group;  // "group2: interaction glyph table"
  std::vector<RelationCullStream<D>> cull_streams;
  std::uint32_t range_count = 0;  // ranges of the last row rebuild

  // The dynamic endpoint resolver.
  std::vector<RelationResolverGpu> resolver_records;  // flattened, streams padded
  std::vector<StreamPlan> stream_plans;
  std::optional<Buffer> resolver_table;  // "dynamic relation resolver table"
  std::uint64_t resolver_capacity = 0;
  std::vector<RelationStream<D>> relation_streams;  // in plan order
  // Set when the resolved points may be stale; cleared by the recording.
  bool dynamic_dirty = false;
  // Bound in place of what an endpoint does not read.
  std::optional<Buffer> unused_source;    // "dynamic relation unused source"
  std::optional<Buffer> identity_model;   // "dynamic relation identity model"
  std::optional<Buffer> static_timeline;  // "dynamic relation static timeline"
  // The visual state of each relation batch with a kind-1 range, by handle.
  std::map<std::pair<std::uint32_t, std::uint32_t>, GenericVisualState<D>> relation_visuals;
  // What the last row rebuild produced; the paged rows are appended after.
  std::uint32_t built_rows = 0;
  std::uint32_t built_records = 0;
  std::uint32_t built_streams = 0;
  // Paged relations (paged_interactions.hpp), always behind the rows,
  // ranges, records and streams above. Every row rebuild, and every rebind
  // of the relation streams, clears the paged row key, which forces the
  // paged rows to be appended again in the same frame.
  std::optional<std::array<std::uint64_t, 4>> paged_row_key;
  std::optional<std::array<std::uint64_t, 3>> paged_style_key;
  std::optional<std::uint64_t> paged_timeline_key;
  std::vector<PagedStreamPlan> paged_plans;
  std::vector<PagedStreamUniforms<D>> paged_uniforms;  // one per paged stream
  std::uint64_t paged_rebuilds = 0;
  std::uint64_t paged_weight_writes = 0;
  // The programs of paged chunks and one visual state per chunk occurrence
  // with a visual descriptor, which its kind-2 range binds.
  PagedRelationVisualArenas<D> paged_visual_arenas;
  std::map<std::uint64_t, PagedRelationVisualState<D>> paged_visuals;
  // Rows of the last upload, read by the glyph pass; non-zero: the frame
  // uses the transparency passes.
  std::uint32_t glyph_count = 0;

  // Work done, for the tests that an unchanged frame does none.
  std::uint64_t row_rebuilds = 0;
  std::uint64_t cull_stream_builds = 0;
  std::uint64_t relation_stream_builds = 0;

  // The per-frame synchronisation; whether the relation tables may have
  // changed. A failure keeps the row and style keys, so the next frame
  // repeats the work.
  template <class Q>
  RenderResult<bool> sync(const D& device, Q& queue, const InteractionSyncInputs<D>& inputs);

  // "group2: interaction glyph table" over the working table and the
  // visible rows, when both exist.
  void bind_draw_group(const D& device, const typename D::BindGroupLayout& layout);

  // One stream per range, kept where its kind, key and change key are
  // unchanged; all dropped when a table is missing. The scene's caller
  // covers the ranges of the last row rebuild and keeps the paged streams
  // behind them while the paged rows are valid; the paged caller covers
  // every range (`all_ranges`). `Inputs` supplies fallback, visual, shared
  // and cull_layout.
  template <class Q, class Inputs>
  RenderResult<void> rebuild_cull_streams(const D& device, Q& queue, const Inputs& inputs,
                                          bool all_ranges = false);

  // Appends the rows of the resident relation chunks behind the scene's own
  // and binds their streams; false when nothing was done.
  template <class Q>
  RenderResult<bool> sync_paged(const D& device, Q& queue, const PagedInteractionInputs<D>& inputs);
  // One paged relation stream per paged plan.
  template <class Q>
  RenderResult<void> bind_paged_streams(const D& device, Q& queue,
                                        const PagedInteractionInputs<D>& inputs);
  // The visual states of the resident chunks and the arenas they address;
  // whether anything a cull stream binds moved.
  template <class Q>
  RenderResult<bool> sync_paged_visuals(const D& device, Q& queue,
                                        const PagedInteractionInputs<D>& inputs);

  // Creates each missing fallback (unused source, identity model, static
  // timeline) and writes its contents once.
  template <class Q>
  RenderResult<void> ensure_fallbacks(const D& device, Q& queue);

  // One relation stream per plan over the current resolver and glyph
  // tables; fails when a source its endpoints read is not resident.
  // `Sources` supplies atoms, points, instances and resolver_layout (the
  // scene's sync inputs, or the paged inputs, which carry the same).
  template <class Sources>
  RenderResult<void> rebuild_relation_streams(const D& device, const Sources& inputs);

  // The model uniform of an endpoint: its structure's for an atom source,
  // the identity fallback for every other.
  template <class Sources>
  RenderResult<const Buffer*> model_of(const std::optional<StreamSource>& source,
                                       const Sources& inputs) const;

  bool any_dynamic() const {
    return std::any_of(relation_streams.begin(), relation_streams.end(),
                       [](const RelationStream<D>& s) { return s.dynamic; });
  }

  // Records the resolver when the points are stale, or when the sources
  // moved and some stream reads them: one compute pass, one dispatch per
  // stream whose pipeline exists. Clears the dirty flag; whether it
  // recorded.
  template <class E, class Pipeline>
  bool record_dynamic_relations(E& encoder, std::span<const Pipeline> pipelines,
                                bool sources_moved);
};

namespace interaction_detail {

template <class D>
using EntryOf = interaction_detail_entry<D>;

template <class D>
RenderResult<bool> ensure(const D& device, std::string_view label, std::uint64_t bytes,
                          std::uint32_t usage, std::optional<typename D::Buffer>& buffer,
                          std::uint64_t& capacity) {
  if (buffer && capacity >= bytes) return false;
  std::uint64_t size = 0;
  auto made = grow_detail::create(device, label, bytes, usage, size);
  if (!made.ok()) return trevanix::core::err(std::move(made).error());
  buffer.emplace(std::move(made).value());
  capacity = size;
  return true;
}

inline std::uint32_t saturated(std::size_t n) {
  return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
}

// Folds the Relation page token of every visible relation batch: a batch's
// rows carry it, so a moved page rebuilds them.
inline std::uint64_t relation_token_hash(const core::Scene& scene, const PickPages* pages) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  if (pages == nullptr) return h;
  for (const auto& entry : scene.relation_batches) {
    if (!entry.value.visible) continue;
    const auto token = pages->entity_page_for(entry.value.dataset, handle_key(entry.handle),
                                              core::EntityKind::Relation);
    h = (h * 0x100000001B3ull) ^ (token ? *token : kEmptyPickToken);
  }
  return h;
}

}  // namespace interaction_detail

template <class D>
template <class Q>
RenderResult<bool> GpuInteractions<D>::sync(const D& device, Q& queue,
                                            const InteractionSyncInputs<D>& inputs) {
  using interaction_detail::ensure;
  using interaction_detail::saturated;
  using trevanix::core::err;
  const auto& revisions = inputs.scene.revisions();
  const std::array<std::uint64_t, 6> rows_now{
      revisions[core::kInteractionEdgesRevision],
      revisions[core::kGuidesRevision],
      revisions[core::kRelationBatchesRevision],
      inputs.picking_revision * 0x100000001B3ull ^
          interaction_detail::relation_token_hash(inputs.scene, inputs.pages),
      inputs.arena_generation,
      structure_hash(inputs.structures)};
  // Visual attributes, row visual descriptors and timeline frames govern
  // what the visual programs of relation batches evaluate.
  const std::array<std::uint64_t, 6> style_now{revisions[core::kVisualAttributesRevision],
                                               revisions[core::kRowVisualsRevision],
                                               revisions[core::kGenericFramesRevision],
                                               inputs.visual.programs,
                                               inputs.visual.parameters,
                                               inputs.visual.properties};
  const std::array<std::uint64_t, 2> motion_now{revisions[core::kStructuresRevision],
                                                revisions[core::kGenericFramesRevision]};
  const bool motion_changed = motion_key != motion_now;
  motion_key = motion_now;
  const bool rows_changed = row_key != rows_now;
  if (!rows_changed && style_key == style_now) {
    bool moved = motion_changed || inputs.structures_changed;
    if (inputs.sources_changed && !stream_plans.empty()) {
      auto rebound = rebuild_relation_streams(device, inputs);
      if (!rebound.ok()) return err(std::move(rebound).error());
      moved = true;
    }
    if (moved && any_dynamic()) dynamic_dirty = true;
    return moved;
  }

  constexpr std::uint32_t storage = D::Values::usage_storage | D::Values::usage_copy_dst;
  bool recreated = false;
  if (rows_changed) {
    auto built = build_interaction_rows(inputs.scene, inputs.owners, rows, ranges);
    if (!built.ok()) return err(std::move(built).error());
    StreamRecords streams;
    if (inputs.pages != nullptr) {
      auto relations = build_relation_rows(inputs.scene, *inputs.pages, rows, ranges, streams);
      if (!relations.ok()) return err(std::move(relations).error());
    }
    paged_row_key.reset();
    paged_style_key.reset();
    auto plans = flatten_streams(streams, resolver_records);
    if (!plans.ok()) return err(std::move(plans).error());
    stream_plans = std::move(plans).value();
    const std::span<const std::byte> bytes = std::as_bytes(std::span(rows));
    auto base = ensure(device, "base relation glyph table", bytes.size(), storage, base_table,
                       base_capacity);
    if (!base.ok()) return err(std::move(base).error());
    auto work =
        ensure(device, "interaction glyph table", bytes.size(), storage, glyphs, glyph_capacity);
    if (!work.ok()) return err(std::move(work).error());
    recreated |= work.value();
    if (!bytes.empty()) {
      queue.write_buffer(*base_table, 0, bytes);
      queue.write_buffer(*glyphs, 0, bytes);
    }
    ++row_rebuilds;
  }
  const std::uint64_t visible_bytes = std::uint64_t{saturated(rows.size())} * 4;
  auto visible = ensure(device, "visible relation rows", visible_bytes, storage, visible_rows,
                        visible_capacity);
  if (!visible.ok()) return err(std::move(visible).error());
  recreated |= visible.value();
  if (rows_changed || visible.value()) cull_streams.clear();
  if (rows_changed) {
    if (!stream_plans.empty()) {
      auto fallbacks = ensure_fallbacks(device, queue);
      if (!fallbacks.ok()) return err(std::move(fallbacks).error());
      const std::span<const std::byte> records = std::as_bytes(std::span(resolver_records));
      auto table = ensure(device, "dynamic relation resolver table", records.size(), storage,
                          resolver_table, resolver_capacity);
      if (!table.ok()) return err(std::move(table).error());
      queue.write_buffer(*resolver_table, 0, records);
    } else {
      relation_streams.clear();
    }
    auto args =
        write_draw_args<D>(device, queue, "interaction glyph indirect arguments", arguments);
    if (!args.ok()) return err(std::move(args).error());
  }
  if (recreated || !draw_group) bind_draw_group(device, inputs.draw_layout);
  if (rows_changed) {
    if (!stream_plans.empty()) {
      auto streams = rebuild_relation_streams(device, inputs);
      if (!streams.ok()) return err(std::move(streams).error());
    }
    range_count = saturated(ranges.size());
    built_rows = saturated(rows.size());
    built_records = saturated(resolver_records.size());
    built_streams = saturated(relation_streams.size());
  } else if (inputs.sources_changed && !stream_plans.empty()) {
    auto streams = rebuild_relation_streams(device, inputs);
    if (!streams.ok()) return err(std::move(streams).error());
  }

  // Visual states: one per relation batch with a kind-1 range.
  std::map<std::pair<std::uint32_t, std::uint32_t>, GenericVisualState<D>> states;
  for (std::size_t i = 0; i < std::min<std::size_t>(range_count, ranges.size()); ++i) {
    const RelationRowRange& range = ranges[i];
    if (range.kind != 1) continue;
    const std::pair<std::uint32_t, std::uint32_t> key{static_cast<std::uint32_t>(range.key),
                                                      static_cast<std::uint32_t>(range.key >> 32)};
    auto found = relation_visuals.find(key);
    GenericVisualState<D> state =
        found != relation_visuals.end() ? std::move(found->second) : GenericVisualState<D>{};
    GenericVisualTables<D> tables = inputs.visual_tables;
    tables.parameter_arena = inputs.shared[1];
    const GenericVisualInput visual{
        range.row_count, range.base_color, range.base_opacity,
        core::RowDomain::relations(core::RelationBatchHandle{{key.first, key.second}})};
    auto synced = state.sync(device, queue, inputs.scene, visual, tables, inputs.visual_time);
    if (!synced.ok()) return err(std::move(synced).error());
    states.emplace(key, std::move(state));
  }
  relation_visuals = std::move(states);

  auto streams = rebuild_cull_streams(device, queue, inputs);
  if (!streams.ok()) return err(std::move(streams).error());
  glyph_count = saturated(rows.size());
  if (rows_changed) {
    dynamic_dirty = !relation_streams.empty();
  } else if ((motion_changed || inputs.sources_changed) && any_dynamic()) {
    dynamic_dirty = true;
  }
  row_key = rows_now;
  style_key = style_now;
  return true;
}

template <class D>
template <class Q>
RenderResult<void> GpuInteractions<D>::ensure_fallbacks(const D& device, Q& queue) {
  using trevanix::core::err;
  const auto make = [&](std::string_view label, std::uint64_t bytes, std::uint32_t usage,
                        std::optional<Buffer>& buffer) -> RenderResult<bool> {
    if (buffer) return false;
    auto made = device.create_buffer(typename D::BufferDesc{std::string(label), bytes, usage});
    if (!made.ok()) return err(RenderError::gpu(std::move(made).error()));
    buffer.emplace(std::move(made).value());
    return true;
  };
  constexpr std::uint32_t uniform = D::Values::usage_uniform | D::Values::usage_copy_dst;
  auto unused = make("dynamic relation unused source", 256,
                     D::Values::usage_storage | D::Values::usage_copy_dst, unused_source);
  if (!unused.ok()) return err(std::move(unused).error());
  auto identity = make("dynamic relation identity model", 240, uniform, identity_model);
  if (!identity.ok()) return err(std::move(identity).error());
  if (identity.value()) {
    const std::array<std::byte, 240> block = identity_model_block();
    queue.write_buffer(*identity_model, 0, std::span<const std::byte>(block));
  }
  auto timeline = make("dynamic relation static timeline", 48, uniform, static_timeline);
  if (!timeline.ok()) return err(std::move(timeline).error());
  if (timeline.value()) {
    const std::array<std::byte, 48> zeros{};
    queue.write_buffer(*static_timeline, 0, std::span<const std::byte>(zeros));
  }
  return {};
}

// The two position-source bindings (A, B) and the configuration binding of
// one stream endpoint, numbered by `bindings`.
template <class D, class Sources, class Entry = interaction_detail_entry<D>>
RenderResult<std::array<Entry, 3>> source_entries(const GpuInteractions<D>& table,
                                                  const std::optional<StreamSource>& source,
                                                  std::array<std::uint32_t, 3> bindings,
                                                  const Sources& inputs) {
  using trevanix::core::err;
  using Buffer = typename D::Buffer;
  const auto& unused_source = table.unused_source;
  const auto& static_timeline = table.static_timeline;
  using Binding = typename D::BufferBinding;
  using Range = typename D::BufferRangeBinding;
  using Result = std::array<Entry, 3>;
  if (!source) {
    if (!unused_source || !static_timeline) {
      return err(
          RenderError::gpu(gpu::GpuError::resource_limit("dynamic relation unused source", 0)));
    }
    return Result{Entry{bindings[0], Binding{*unused_source}},
                  Entry{bindings[1], Binding{*unused_source}},
                  Entry{bindings[2], Binding{*static_timeline}}};
  }
  const core::RowDomain domain = source->row_domain();
  const auto missing = [&] { return err(RenderError::dynamic_relation_not_resident(domain)); };
  const core::RawHandle raw{source->index, source->generation};
  switch (domain.kind()) {
    case core::RowDomain::Kind::Atoms: {
      for (const RelationAtomSource<D>& atoms : inputs.atoms) {
        if (core::raw_of(atoms.structure) != raw) continue;
        if (atoms.coordinates == nullptr || !static_timeline) return missing();
        const Range range{*atoms.coordinates, atoms.offset, atoms.size};
        return Result{Entry{bindings[0], range}, Entry{bindings[1], range},
                      Entry{bindings[2], Binding{*static_timeline}}};
      }
      return missing();
    }
    case core::RowDomain::Kind::Points: {
      if (inputs.points == nullptr) return missing();
      const auto& batches = inputs.points->batches;
      const core::PointBatchHandle handle{raw};
      const auto at = std::lower_bound(batches.begin(), batches.end(), handle,
                                       [](const auto& gpu, core::PointBatchHandle h) {
                                         return point_batch_detail::handle_less(gpu.handle, h);
                                       });
      if (at == batches.end() || at->handle != handle || !at->configuration) return missing();
      const Buffer* a = at->materialization  ? &at->materialization->output
                        : at->timeline_start ? &*at->timeline_start
                        : at->positions      ? &*at->positions
                                             : nullptr;
      const Buffer* b = at->materialization ? &at->materialization->output
                        : at->timeline_end  ? &*at->timeline_end
                        : at->positions     ? &*at->positions
                                            : nullptr;
      if (a == nullptr || b == nullptr) return missing();
      return Result{Entry{bindings[0], Binding{*a}}, Entry{bindings[1], Binding{*b}},
                    Entry{bindings[2], Binding{*at->configuration}}};
    }
    case core::RowDomain::Kind::Instances: {
      if (inputs.instances == nullptr) return missing();
      const auto& batches = inputs.instances->batches;
      const core::InstanceBatchHandle handle{raw};
      const auto at = std::lower_bound(
          batches.begin(), batches.end(), handle, [](const auto& gpu, core::InstanceBatchHandle h) {
            const core::RawHandle x = core::raw_of(gpu.handle);
            const core::RawHandle y = core::raw_of(h);
            return x.index != y.index ? x.index < y.index : x.generation < y.generation;
          });
      if (at == batches.end() || at->handle != handle || !at->configuration || !at->transforms) {
        return missing();
      }
      const Buffer* a = &*at->transforms;
      const Buffer* b = &*at->transforms;
      if (at->materialization) {
        a = b = &at->materialization->output;
      } else if (at->timeline_start && at->timeline_end) {
        a = &*at->timeline_start;
        b = &*at->timeline_end;
      }
      return Result{Entry{bindings[0], Binding{*a}}, Entry{bindings[1], Binding{*b}},
                    Entry{bindings[2], Binding{*at->configuration}}};
    }
    default:
      // Template parts and relations are no position source of their own.
      return missing();
  }
}

template <class D>
template <class Sources>
RenderResult<void> GpuInteractions<D>::rebuild_relation_streams(const D& device,
                                                                const Sources& inputs) {
  using trevanix::core::err;
  relation_streams.clear();
  paged_row_key.reset();
  if (!resolver_table || !glyphs || inputs.resolver_layout == nullptr) return {};
  using Entry = interaction_detail::EntryOf<D>;
  using Range = typename D::BufferRangeBinding;
  using Binding = typename D::BufferBinding;
  relation_streams.reserve(stream_plans.size());
  for (const StreamPlan& plan : stream_plans) {
    auto start = source_entries(*this, plan.key.start_source, {1, 6, 8}, inputs);
    if (!start.ok()) return err(std::move(start).error());
    auto end = source_entries(*this, plan.key.end_source, {2, 7, 9}, inputs);
    if (!end.ok()) return err(std::move(end).error());
    auto start_model = model_of(plan.key.start_source, inputs);
    if (!start_model.ok()) return err(std::move(start_model).error());
    auto end_model = model_of(plan.key.end_source, inputs);
    if (!end_model.ok()) return err(std::move(end_model).error());
    std::vector<Entry> entries;
    entries.reserve(10);
    entries.push_back(Entry{
        0, Range{*resolver_table, std::uint64_t{plan.first} * 64, std::uint64_t{plan.count} * 64}});
    entries.push_back(start.value()[0]);
    entries.push_back(end.value()[0]);
    entries.push_back(Entry{3, Binding{*glyphs}});
    entries.push_back(Entry{4, Binding{*start_model.value()}});
    entries.push_back(Entry{5, Binding{*end_model.value()}});
    entries.push_back(start.value()[1]);
    entries.push_back(end.value()[1]);
    entries.push_back(start.value()[2]);
    entries.push_back(end.value()[2]);
    const std::uint8_t pipeline = relation_pipeline(plan.key.start_kind, plan.key.end_kind);
    relation_streams.push_back(RelationStream<D>{
        device.create_bind_group(typename D::BindGroupDesc{
            "group1: dynamic relation resolver", *inputs.resolver_layout, std::move(entries)}),
        relation_dispatch(plan.count), pipeline, pipeline != 0});
    ++relation_stream_builds;
  }
  return {};
}

template <class D>
template <class Sources>
RenderResult<const typename D::Buffer*> GpuInteractions<D>::model_of(
    const std::optional<StreamSource>& source, const Sources& inputs) const {
  using trevanix::core::err;
  if (source && source->domain == static_cast<std::uint32_t>(core::RowDomain::Kind::Atoms)) {
    const core::RawHandle raw{source->index, source->generation};
    for (const RelationAtomSource<D>& atoms : inputs.atoms) {
      if (core::raw_of(atoms.structure) == raw && atoms.model != nullptr) return atoms.model;
    }
    return err(RenderError::dynamic_relation_not_resident(source->row_domain()));
  }
  if (!identity_model) {
    return err(
        RenderError::gpu(gpu::GpuError::resource_limit("dynamic relation identity model", 0)));
  }
  return &*identity_model;
}

template <class D>
template <class E, class Pipeline>
bool GpuInteractions<D>::record_dynamic_relations(E& encoder, std::span<const Pipeline> pipelines,
                                                  bool sources_moved) {
  if (!dynamic_dirty && !(sources_moved && any_dynamic())) return false;
  {
    auto pass =
        encoder.begin_compute_pass(typename D::ComputePassDesc{"dynamic relation resolver", {}});
    for (const RelationStream<D>& stream : relation_streams) {
      if (stream.pipeline >= pipelines.size()) continue;
      pass.set_pipeline(pipelines[stream.pipeline]);
      pass.set_bind_group(1, stream.group);
      pass.dispatch(stream.dispatch[0], stream.dispatch[1], 1);
    }
  }
  dynamic_dirty = false;
  return true;
}

template <class D>
void GpuInteractions<D>::bind_draw_group(const D& device,
                                         const typename D::BindGroupLayout& layout) {
  if (!glyphs || !visible_rows) return;
  using Binding = typename D::BufferBinding;
  draw_group.emplace(device.create_bind_group(
      typename D::BindGroupDesc{"group2: interaction glyph table",
                                layout,
                                {{0, Binding{*glyphs}}, {1, Binding{*visible_rows}}}}));
}

template <class D>
template <class Q, class Inputs>
RenderResult<void> GpuInteractions<D>::rebuild_cull_streams(const D& device, Q& queue,
                                                            const Inputs& inputs,
                                                            bool all_ranges) {
  using trevanix::core::err;
  const RelationVisualBindings<D>& visual = inputs.fallback;
  if (!base_table || !glyphs || !visible_rows || !arguments || !visual.instructions ||
      !visual.parameters || !visual.properties || !visual.results || !visual.configuration) {
    cull_streams.clear();
    return {};
  }
  const std::size_t n =
      all_ranges ? ranges.size() : std::min<std::size_t>(range_count, ranges.size());
  for (std::size_t i = 0; i < n; ++i) {
    const RelationRowRange& range = ranges[i];
    // Edges and guides bind the disabled-visual fallbacks, so only the table
    // revisions can move their inputs; a relation batch binds its visual
    // state while that has its buffers, and the state's generation joins
    // the key.
    RelationVisualBindings<D> bound = visual;
    std::array<std::uint64_t, 4> change{inputs.visual.programs, inputs.visual.parameters,
                                        inputs.visual.properties, 0};
    if constexpr (requires { inputs.materialized; }) {
      // A paged chunk binds its own state, the paged arenas and the buffer
      // its columns lie in (the disabled-visual properties without columns).
      if (range.kind == 2 && all_ranges) {
        const auto found = paged_visuals.find(range.key);
        const PagedRelationVisualArenas<D>& arenas = paged_visual_arenas;
        if (found != paged_visuals.end() && arenas.instruction_buffer && arenas.parameter_buffer) {
          const PagedRelationVisualState<D>& state = found->second;
          const Buffer* properties =
              state.properties == PagedPropertySource::Resident       ? inputs.attributes
              : state.properties == PagedPropertySource::Materialized ? inputs.materialized
                                                                      : visual.properties;
          if (properties != nullptr && state.slot.results && state.slot.configuration) {
            bound = {&*arenas.instruction_buffer, &*arenas.parameter_buffer, properties,
                     &*state.slot.results, &*state.slot.configuration};
            change = {arenas.revision, 0, 0, state.revision};
          }
        }
      }
    }
    if (range.kind == 1) {
      const auto found = relation_visuals.find(
          {static_cast<std::uint32_t>(range.key), static_cast<std::uint32_t>(range.key >> 32)});
      const VisualResources<D>& shared = inputs.shared;
      if (found != relation_visuals.end() && found->second.slot && shared[0] && shared[1] &&
          shared[2]) {
        const VisualSlot<D>& slot = *found->second.slot;
        if (slot.results && slot.configuration && slot.fragment_program) {
          bound = {shared[0], shared[1], shared[2], &*slot.results, &*slot.configuration};
          change[3] = slot.generation;
        }
      }
    }
    if (i < cull_streams.size() && cull_streams[i].kind == range.kind &&
        cull_streams[i].key == range.key && cull_streams[i].change_key == change) {
      continue;
    }
    auto uniform = device.create_buffer(typename D::BufferDesc{
        "relation cull range", 16, D::Values::usage_uniform | D::Values::usage_copy_dst});
    if (!uniform.ok()) return err(RenderError::gpu(std::move(uniform).error()));
    const std::array<std::uint32_t, 4> counts{range.first_row, range.row_count, 0, 0};
    queue.write_buffer(uniform.value(), 0, grow_detail::bytes_of(&counts, sizeof(counts)));
    using Binding = typename D::BufferBinding;
    auto group =
        device.create_bind_group(typename D::BindGroupDesc{"group1: relation visual culling",
                                                           inputs.cull_layout,
                                                           {{0, Binding{*base_table}},
                                                            {1, Binding{*glyphs}},
                                                            {2, Binding{*visible_rows}},
                                                            {3, Binding{*arguments}},
                                                            {4, Binding{uniform.value()}},
                                                            {5, Binding{*bound.instructions}},
                                                            {6, Binding{*bound.parameters}},
                                                            {7, Binding{*bound.properties}},
                                                            {8, Binding{*bound.results}},
                                                            {9, Binding{*bound.configuration}}}});
    RelationCullStream<D> stream{range.kind,
                                 range.key,
                                 std::move(uniform).value(),
                                 std::move(group),
                                 relation_dispatch(range.row_count),
                                 change};
    if (i < cull_streams.size()) {
      cull_streams[i] = std::move(stream);
    } else {
      cull_streams.push_back(std::move(stream));
    }
    ++cull_stream_builds;
  }
  const bool keep_paged = !all_ranges && paged_row_key.has_value();
  if (cull_streams.size() > n && !keep_paged) {
    cull_streams.erase(cull_streams.begin() + n, cull_streams.end());
  }
  return {};
}

}  // namespace vexora::render
