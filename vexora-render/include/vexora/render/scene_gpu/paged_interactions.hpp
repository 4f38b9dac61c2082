// The paged half of GpuInteractions: the rows of the resident relation
// chunks, appended behind the scene's own rows, ranges, resolver records and
// streams, which every paged rebuild truncates back to what the last scene
// rebuild produced. Three keys decide the work: the row key rebuilds the
// paged rows and streams, the style key re-syncs the chunks' visual states
// and the cull streams whose inputs moved, and the timeline key rewrites
// only the weights of the instance endpoints.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "vexora/render/scene_gpu/gpu_interactions.hpp"

namespace vexora::render {

template <class D>
struct PagedInteractionInputs {
  std::span<const ResidentRelationChunkPlacement> chunks;
  // The chunks' relations with their anchors resolved, in chunk order.
  std::span<const PagedRelationRow> resolved;
  std::span<const PagedTimelineWeight> timelines;
  // The resident arenas: atom and point coordinates, instance transforms.
  const typename D::Buffer* coordinates = nullptr;
  const typename D::Buffer* instance_transforms = nullptr;
  // The resolved chunks, the residency, the picking pages and the paged
  // instance batches.
  std::array<std::uint64_t, 4> row_key{};
  // The resolved chunks, their visual inputs and the scene's frame revision.
  std::array<std::uint64_t, 3> style_key{};
  // Raised when an instance timeline weight changes.
  std::uint64_t timeline_key = 0;
  VisualTableRevisions visual;
  RelationVisualBindings<D> fallback;
  VisualResources<D> shared{};
  const typename D::BindGroupLayout& draw_layout;
  const typename D::BindGroupLayout& cull_layout;
  const typename D::BindGroupLayout* resolver_layout = nullptr;
  // What the scene's own streams read, as in InteractionSyncInputs: a
  // paged rebuild that replaces the glyph or resolver table binds those
  // streams again over the new tables.
  std::span<const RelationAtomSource<D>> atoms;
  const PointBatchTable<D>* points = nullptr;
  const InstanceBatchTable<D>* instances = nullptr;
  // The attribute columns a chunk's visual descriptor reads, as the
  // residency resolves them (none: not resident), and the two buffers a
  // resolved column lies in: the resident attribute arena and the
  // materialized timeline blends (null while absent).
  std::function<std::optional<VisualAttributeColumn>(const ResidentPayloadKey&)> column;
  const typename D::Buffer* attributes = nullptr;
  const typename D::Buffer* materialized = nullptr;
};

namespace paged_interaction_detail {

inline RenderError not_resident() { return RenderError::residency(kPagedAnchorNotResident); }

template <class D, class Q, class Block>
RenderResult<typename D::Buffer> uniform(const D& device, Q& queue, std::string_view label,
                                         const Block& block) {
  auto made = device.create_buffer(typename D::BufferDesc{
      std::string(label), sizeof(Block), D::Values::usage_uniform | D::Values::usage_copy_dst});
  if (!made.ok()) return trevanix::core::err(RenderError::gpu(std::move(made).error()));
  queue.write_buffer(made.value(), 0, grow_detail::bytes_of(&block, sizeof(Block)));
  return std::move(made).value();
}

inline Mat4 placement_of(const PagedEndpointKey& key) {
  Mat4 m{};
  for (std::size_t i = 0; i < 16; ++i) m[i] = std::bit_cast<float>(key.placement[i]);
  return m;
}

}  // namespace paged_interaction_detail

template <class D>
template <class Q>
RenderResult<bool> GpuInteractions<D>::sync_paged(const D& device, Q& queue,
                                                  const PagedInteractionInputs<D>& inputs) {
  using interaction_detail::ensure;
  using interaction_detail::saturated;
  using trevanix::core::err;
  const bool rows_same = paged_row_key == inputs.row_key;
  const bool timeline_same = paged_timeline_key == inputs.timeline_key;
  if (rows_same && paged_style_key == inputs.style_key && timeline_same) return false;

  // Whether the tables hold anything behind the scene's own.
  const auto behind = [&] {
    return rows.size() > built_rows || ranges.size() > range_count ||
           resolver_records.size() > built_records || relation_streams.size() > built_streams;
  };
  if (!rows_same && !behind() && inputs.resolved.empty()) {
    // Nothing paged before or now: the scene's tables are already the
    // whole table.
    paged_uniforms.clear();
    paged_plans.clear();
    paged_row_key = inputs.row_key;
  } else if (!rows_same) {
    // The scene's rows stay first: cut back to them and append again.
    rows.resize(std::min<std::size_t>(rows.size(), built_rows));
    ranges.resize(std::min<std::size_t>(ranges.size(), range_count));
    resolver_records.resize(std::min<std::size_t>(resolver_records.size(), built_records));
    if (relation_streams.size() > built_streams) {
      relation_streams.erase(relation_streams.begin() + built_streams, relation_streams.end());
    }
    paged_uniforms.clear();
    paged_plans.clear();
    auto fallbacks = ensure_fallbacks(device, queue);
    if (!fallbacks.ok()) return err(std::move(fallbacks).error());
    PagedStreamRecords streams;
    auto appended = append_paged_rows(inputs.chunks, inputs.resolved, rows, ranges, streams);
    if (!appended.ok()) return err(std::move(appended).error());
    auto plans = flatten_paged_streams(streams, resolver_records);
    if (!plans.ok()) return err(std::move(plans).error());
    paged_plans = std::move(plans).value();

    constexpr std::uint32_t storage = D::Values::usage_storage | D::Values::usage_copy_dst;
    const std::span<const std::byte> bytes = std::as_bytes(std::span(rows));
    auto base = ensure(device, "base relation glyph table", bytes.size(), storage, base_table,
                       base_capacity);
    if (!base.ok()) return err(std::move(base).error());
    auto work =
        ensure(device, "interaction glyph table", bytes.size(), storage, glyphs, glyph_capacity);
    if (!work.ok()) return err(std::move(work).error());
    if (!bytes.empty()) {
      queue.write_buffer(*base_table, 0, bytes);
      queue.write_buffer(*glyphs, 0, bytes);
    }
    const std::uint64_t visible_bytes = std::uint64_t{saturated(rows.size())} * 4;
    auto visible = ensure(device, "visible relation rows", visible_bytes, storage, visible_rows,
                          visible_capacity);
    if (!visible.ok()) return err(std::move(visible).error());
    const std::span<const std::byte> records = std::as_bytes(std::span(resolver_records));
    bool table_recreated = false;
    if (!records.empty()) {
      auto table = ensure(device, "dynamic relation resolver table", records.size(), storage,
                          resolver_table, resolver_capacity);
      if (!table.ok()) return err(std::move(table).error());
      table_recreated = table.value();
      queue.write_buffer(*resolver_table, 0, records);
    }
    auto args =
        write_draw_args<D>(device, queue, "interaction glyph indirect arguments", arguments);
    if (!args.ok()) return err(std::move(args).error());
    if (work.value() || visible.value() || !draw_group) bind_draw_group(device, inputs.draw_layout);
    if ((work.value() || table_recreated) && built_streams > 0) {
      // The scene's streams still bind the replaced tables, and the frame
      // resolves after this sync: bind them again now, or this frame's
      // resolver writes their points into the old table.
      auto rebound = rebuild_relation_streams(device, inputs);
      if (!rebound.ok()) return err(std::move(rebound).error());
    }
    auto bound = bind_paged_streams(device, queue, inputs);
    if (!bound.ok()) return err(std::move(bound).error());
    glyph_count = saturated(rows.size());
    if (!paged_plans.empty()) dynamic_dirty = true;
    cull_streams.clear();
    paged_row_key = inputs.row_key;
    ++paged_rebuilds;
  }
  auto visuals = sync_paged_visuals(device, queue, inputs);
  if (!visuals.ok()) return err(std::move(visuals).error());
  if (!rows_same || paged_style_key != inputs.style_key || visuals.value()) {
    auto culled = rebuild_cull_streams(device, queue, inputs, true);
    if (!culled.ok()) return err(std::move(culled).error());
  }
  if (!timeline_same) {
    // Only the weight moves: 4 bytes per instance endpoint, then resolve.
    bool any = false;
    for (std::size_t i = 0; i < paged_plans.size() && i < paged_uniforms.size(); ++i) {
      const PagedStreamKey& key = paged_plans[i].key;
      const auto rewrite = [&](const PagedEndpointKey& endpoint,
                               const PagedEndpointUniforms<D>& uniforms) {
        if (endpoint.kind != PagedEndpointKind::ResidentInstance || !uniforms.configuration) {
          return;
        }
        any = true;
        const auto weight =
            paged_timeline_weight(inputs.timelines, endpoint.offset, endpoint.end_offset);
        if (!weight) return;
        queue.write_buffer(*uniforms.configuration, kRigidTimelineWeightByte,
                           grow_detail::bytes_of(&*weight, sizeof(float)));
        ++paged_weight_writes;
      };
      rewrite(key.start, paged_uniforms[i].start);
      rewrite(key.end, paged_uniforms[i].end);
    }
    if (any) dynamic_dirty = true;
    paged_timeline_key = inputs.timeline_key;
  }
  paged_style_key = inputs.style_key;
  return true;
}

template <class D>
template <class Q>
RenderResult<bool> GpuInteractions<D>::sync_paged_visuals(const D& device, Q& queue,
                                                          const PagedInteractionInputs<D>& inputs) {
  using trevanix::core::err;
  const std::uint64_t arena_revision = paged_visual_arenas.revision;
  bool moved = false;
  std::map<std::uint64_t, PagedRelationVisualState<D>> states;
  const auto resolve = [&](const ResidentPayloadKey& key) -> std::optional<VisualAttributeColumn> {
    return inputs.column ? inputs.column(key) : std::nullopt;
  };
  for (const ResidentRelationChunkPlacement& chunk : inputs.chunks) {
    if (!chunk.visual) continue;
    const ChunkVisualDescriptor& descriptor = *chunk.visual;
    auto found = paged_visuals.find(chunk.occurrence);
    const bool existed = found != paged_visuals.end();
    PagedRelationVisualState<D> state =
        existed ? std::move(found->second) : PagedRelationVisualState<D>{};
    if (existed) paged_visuals.erase(found);

    VisualSyncInput<D> in;
    std::vector<core::visual::ParameterValue4> values;
    if (descriptor.program) {
      auto instructions = paged_visual_arenas.intern_program(descriptor.program);
      if (!instructions.ok()) return err(std::move(instructions).error());
      values = paged_parameter_values(*descriptor.program, descriptor);
      auto first = paged_visual_arenas.intern_parameters(descriptor.program, values);
      if (!first.ok()) return err(std::move(first).error());
      in.program = descriptor.program.get();
      in.parameters = values;
      in.instruction_base = instructions.value();
      in.parameter_base = first.value();
    }
    auto columns = paged_visual_columns(descriptor, resolve);
    if (!columns.ok()) return err(std::move(columns).error());
    if (!columns.value()) {
      // Not resident this frame: the chunk keeps the state it had.
      if (existed) states.emplace(chunk.occurrence, std::move(state));
      continue;
    }
    const std::uint64_t rows = chunk.relations ? chunk.relations->size() : 0;
    in.property_offsets = columns.value()->offsets;
    in.attribute_layouts = columns.value()->layouts;
    in.entity_count = rows;
    in.row_stride = rows;
    in.base = GenericVisualState<D>::base_of(chunk.style.color, chunk.style.opacity);
    // The arena holds the values: nothing is written for the slot.
    in.parameters_resident = true;
    auto synced = state.slot.sync(device, queue, in);
    if (!synced.ok()) return err(std::move(synced).error());
    if (!existed || state.slot.generation != state.slot_generation ||
        state.properties != columns.value()->source) {
      ++state.revision;
      moved = true;
    }
    state.slot_generation = state.slot.generation;
    state.properties = columns.value()->source;
    state.descriptor = chunk.visual;
    states.emplace(chunk.occurrence, std::move(state));
  }
  moved = moved || !paged_visuals.empty();  // states of chunks that left
  paged_visuals = std::move(states);
  auto uploaded = paged_visual_arenas.upload(device, queue);
  if (!uploaded.ok()) return err(std::move(uploaded).error());
  return moved || paged_visual_arenas.revision != arena_revision;
}

template <class D>
template <class Q>
RenderResult<void> GpuInteractions<D>::bind_paged_streams(const D& device, Q& queue,
                                                          const PagedInteractionInputs<D>& inputs) {
  using namespace paged_interaction_detail;
  using trevanix::core::err;
  using Entry = interaction_detail::EntryOf<D>;
  using Range = typename D::BufferRangeBinding;
  using Binding = typename D::BufferBinding;
  if (paged_plans.empty()) return {};
  if (!resolver_table || !glyphs || !unused_source || !identity_model || !static_timeline ||
      inputs.resolver_layout == nullptr) {
    return err(not_resident());
  }
  struct Bound {
    Entry a;
    Entry b;
    const Buffer* model;
    const Buffer* configuration;
  };
  // A, B, model and configuration of one endpoint; the uniforms it needs of
  // its own go to `owned`.
  const auto endpoint = [&](const PagedEndpointKey& key, std::array<std::uint32_t, 2> slots,
                            PagedEndpointUniforms<D>& owned) -> RenderResult<Bound> {
    switch (key.kind) {
      case PagedEndpointKind::World:
        return Bound{Entry{slots[0], Binding{*unused_source}},
                     Entry{slots[1], Binding{*unused_source}}, &*identity_model, &*static_timeline};
      case PagedEndpointKind::ResidentRow: {
        if (inputs.coordinates == nullptr) return err(not_resident());
        const AlignedRange range =
            aligned_storage_range(key.offset, std::max<std::uint64_t>(key.bytes, 4));
        auto model = uniform(device, queue, "paged relation source model",
                             paged_source_model(placement_of(key)));
        if (!model.ok()) return err(std::move(model).error());
        auto window = uniform(device, queue, "paged relation source window",
                              paged_row_window(static_cast<std::uint32_t>(range.skipped / 4)));
        if (!window.ok()) return err(std::move(window).error());
        owned.model.emplace(std::move(model).value());
        owned.configuration.emplace(std::move(window).value());
        const Range bound{*inputs.coordinates, range.offset, range.size};
        return Bound{Entry{slots[0], bound}, Entry{slots[1], bound}, &*owned.model,
                     &*owned.configuration};
      }
      case PagedEndpointKind::ResidentInstance: {
        if (inputs.instance_transforms == nullptr) return err(not_resident());
        const std::uint64_t bytes = std::max<std::uint64_t>(key.bytes, kInstanceTransformBytes);
        const AlignedRange start = aligned_storage_range(key.offset, bytes);
        const AlignedRange end = aligned_storage_range(key.end_offset, bytes);
        auto timeline =
            uniform(device, queue, "paged relation rigid timeline",
                    paged_rigid_timeline(
                        std::bit_cast<float>(key.weight_bits),
                        static_cast<std::uint32_t>(start.skipped / kInstanceTransformBytes),
                        static_cast<std::uint32_t>(end.skipped / kInstanceTransformBytes)));
        if (!timeline.ok()) return err(std::move(timeline).error());
        owned.configuration.emplace(std::move(timeline).value());
        return Bound{Entry{slots[0], Range{*inputs.instance_transforms, start.offset, start.size}},
                     Entry{slots[1], Range{*inputs.instance_transforms, end.offset, end.size}},
                     &*identity_model, &*owned.configuration};
      }
    }
    return err(not_resident());
  };
  paged_uniforms.reserve(paged_plans.size());
  for (const PagedStreamPlan& plan : paged_plans) {
    PagedStreamUniforms<D> owned;
    auto start = endpoint(plan.key.start, {1, 6}, owned.start);
    if (!start.ok()) return err(std::move(start).error());
    auto end = endpoint(plan.key.end, {2, 7}, owned.end);
    if (!end.ok()) return err(std::move(end).error());
    const Bound& s = start.value();
    const Bound& e = end.value();
    std::vector<Entry> entries;
    entries.reserve(10);
    entries.push_back(Entry{
        0, Range{*resolver_table, std::uint64_t{plan.first} * 64, std::uint64_t{plan.count} * 64}});
    entries.push_back(s.a);
    entries.push_back(e.a);
    entries.push_back(Entry{3, Binding{*glyphs}});
    entries.push_back(Entry{4, Binding{*s.model}});
    entries.push_back(Entry{5, Binding{*e.model}});
    entries.push_back(s.b);
    entries.push_back(e.b);
    entries.push_back(Entry{8, Binding{*s.configuration}});
    entries.push_back(Entry{9, Binding{*e.configuration}});
    relation_streams.push_back(RelationStream<D>{
        device.create_bind_group(typename D::BindGroupDesc{
            "group1: paged relation resolver", *inputs.resolver_layout, std::move(entries)}),
        relation_dispatch(plan.count),
        relation_pipeline(plan.key.start.resolver(), plan.key.end.resolver()), plan.key.dynamic()});
    paged_uniforms.push_back(std::move(owned));
    ++relation_stream_builds;
  }
  return {};
}

}  // namespace vexora::render
