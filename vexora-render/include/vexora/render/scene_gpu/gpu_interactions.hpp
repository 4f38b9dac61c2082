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
// only reports a change. Generic over the device type D.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vexora/core/scene/entity_kind.hpp"
#include "vexora/core/scene/state.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"
#include "vexora/render/scene_gpu/interaction_rows.hpp"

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
};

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
  // Rows of the last upload, read by the glyph pass; non-zero: the frame
  // uses the transparency passes.
  std::uint32_t glyph_count = 0;

  // Work done, for the tests that an unchanged frame does none.
  std::uint64_t row_rebuilds = 0;
  std::uint64_t cull_stream_builds = 0;

  // The per-frame synchronisation; whether the relation tables may have
  // changed. A failure keeps the row and style keys, so the next frame
  // repeats the work.
  template <class Q>
  RenderResult<bool> sync(const D& device, Q& queue, const InteractionSyncInputs<D>& inputs);

  // "group2: interaction glyph table" over the working table and the
  // visible rows, when both exist.
  void bind_draw_group(const D& device, const typename D::BindGroupLayout& layout);

  // One stream per range, kept where its kind, key and change key are
  // unchanged; all dropped when a table is missing.
  template <class Q>
  RenderResult<void> rebuild_cull_streams(const D& device, Q& queue,
                                          const InteractionSyncInputs<D>& inputs);
};

namespace interaction_detail {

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

}  // namespace interaction_detail

template <class D>
template <class Q>
RenderResult<bool> GpuInteractions<D>::sync(const D& device, Q& queue,
                                            const InteractionSyncInputs<D>& inputs) {
  using interaction_detail::ensure;
  using interaction_detail::saturated;
  using trevanix::core::err;
  const auto& revisions = inputs.scene.revisions();
  const std::array<std::uint64_t, 6> rows_now{revisions[core::kInteractionEdgesRevision],
                                              revisions[core::kGuidesRevision],
                                              revisions[core::kRelationBatchesRevision],
                                              inputs.picking_revision,
                                              inputs.arena_generation,
                                              structure_hash(inputs.structures)};
  const std::array<std::uint64_t, 6> style_now{revisions[core::kVisualAttributesRevision],
                                               revisions[17],
                                               revisions[18],
                                               inputs.visual.programs,
                                               inputs.visual.parameters,
                                               inputs.visual.properties};
  const std::array<std::uint64_t, 2> motion_now{revisions[core::kStructuresRevision],
                                                revisions[18]};
  const bool motion_changed = motion_key != motion_now;
  motion_key = motion_now;
  const bool rows_changed = row_key != rows_now;
  if (!rows_changed && style_key == style_now) {
    // No resolver streams exist yet, so motion alone has nothing to redo.
    return motion_changed || inputs.structures_changed;
  }

  constexpr std::uint32_t storage = D::Values::usage_storage | D::Values::usage_copy_dst;
  bool recreated = false;
  if (rows_changed) {
    auto built = build_interaction_rows(inputs.scene, inputs.owners, rows, ranges);
    if (!built.ok()) return err(std::move(built).error());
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
    auto args =
        write_draw_args<D>(device, queue, "interaction glyph indirect arguments", arguments);
    if (!args.ok()) return err(std::move(args).error());
  }
  if (recreated || !draw_group) bind_draw_group(device, inputs.draw_layout);
  if (rows_changed) range_count = saturated(ranges.size());

  auto streams = rebuild_cull_streams(device, queue, inputs);
  if (!streams.ok()) return err(std::move(streams).error());
  glyph_count = saturated(rows.size());
  row_key = rows_now;
  style_key = style_now;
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
template <class Q>
RenderResult<void> GpuInteractions<D>::rebuild_cull_streams(
    const D& device, Q& queue, const InteractionSyncInputs<D>& inputs) {
  using trevanix::core::err;
  const RelationVisualBindings<D>& visual = inputs.fallback;
  if (!base_table || !glyphs || !visible_rows || !arguments || !visual.instructions ||
      !visual.parameters || !visual.properties || !visual.results || !visual.configuration) {
    cull_streams.clear();
    return {};
  }
  const std::size_t n = std::min<std::size_t>(range_count, ranges.size());
  for (std::size_t i = 0; i < n; ++i) {
    const RelationRowRange& range = ranges[i];
    // Only kind-0 ranges exist so far: they bind the disabled-visual
    // fallbacks, so only the table revisions can move their inputs.
    const std::array<std::uint64_t, 4> change{inputs.visual.programs, inputs.visual.parameters,
                                              inputs.visual.properties, 0};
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
                                                            {5, Binding{*visual.instructions}},
                                                            {6, Binding{*visual.parameters}},
                                                            {7, Binding{*visual.properties}},
                                                            {8, Binding{*visual.results}},
                                                            {9, Binding{*visual.configuration}}}});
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
  if (cull_streams.size() > n) cull_streams.erase(cull_streams.begin() + n, cull_streams.end());
  return {};
}

}  // namespace vexora::render
