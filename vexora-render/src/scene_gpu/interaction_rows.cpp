/*
 * Turns the scene's interaction edges, guides and relation batches into GPU rows, with helpers for
 * the model block, the dispatch size and hashes of structures and owner tokens. The interaction
 * builder clears its outputs and covers edges and guides with at most one range. The relation
 * builder appends one range per drawn batch, so when both share vectors it has to run second. Each
 * row carries a picking id and a page token. A relation that is not fixed at two world points also
 * gets a stream record, which names its row.
 */
#include "vexora/render/scene_gpu/interaction_rows.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <variant>

#include "vexora/core/scene/entity_kind.hpp"
#include "vexora/render/picking_row_limit.hpp"

namespace vexora::render {
namespace interaction_row_detail {

using trevanix::core::err;

// A linear scan in which the first match wins. On null, build_interaction_rows skips the edge or
// guide without an error.
const InteractionOwner* owner_of(std::span<const InteractionOwner> owners,
                                 core::StructureHandle structure) {
  for (const InteractionOwner& owner : owners) {
    if (owner.structure == structure) return &owner;
  }
  return nullptr;
}

// The kind takes the top four bits and the row the lower 28. The limit is tested first because a
// wider row would overwrite the kind. A kind of 2 with row 5 gives 0x20000005.
RenderResult<std::uint32_t> entity_id(core::EntityKind kind, std::uint32_t row) {
  if (row > kPickingRowLimit) return err(RenderError::picking_entity_row(row));
  return (static_cast<std::uint32_t>(kind) << 28) | row;
}

// Non-finite values take the default; finite ones are held in range.
float styled(float value, float fallback, float low, float high) {
  return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
}

std::array<float, 4> point(const math::Vec3& p, float w) { return {p.x, p.y, p.z, w}; }

InteractionGpu edge_row(const core::InteractionEdge& edge, std::uint32_t row) {
  // Style numbers above 4 use entry 4.
  const EdgeGlyphStyle& style = kEdgeGlyphStyles[std::min<std::size_t>(edge.style, 4)];
  // Opacity halves with each half_life of age: age 10 with a half_life of 5 gives exp2(-2) = 0.25.
  // A half_life that is zero, negative or NaN means no fade, which also keeps the division away
  // from zero.
  const float fade =
      edge.half_life > 0.0f ? std::exp2(-static_cast<float>(edge.age) / edge.half_life) : 1.0f;
  // Strengths from 0 to 1 map to 0.35 to 1.0, so 0.5 gives 0.675 before the fade. An edge without
  // a strength gets 0.85.
  const float opacity = (edge.strength ? 0.65f * *edge.strength + 0.35f : 0.85f) * fade;
  const float width = style.width + (edge.extra_width ? 1.5f * *edge.extra_width : 0.0f);
  // Direction 2 is expressed by swapping the ends, so metadata only has to say whether the edge is
  // directed at all.
  const bool reversed = edge.direction == 2;
  InteractionGpu out;
  out.start_width = point(reversed ? edge.b : edge.a, width);
  out.end_period = point(reversed ? edge.a : edge.b, style.period);
  out.color = {style.color[0] / 255.0f, style.color[1] / 255.0f, style.color[2] / 255.0f, 1.0f};
  out.metadata[2] = style.pattern;
  out.metadata[3] = edge.direction == 0 ? 0u : 1u;
  // The last value sits where a guide row carries its arrow size. It grows with the line: a width
  // of 2 gives 12.
  out.style = {opacity, style.duty, glyph_phase(row, style.period), 2.0f * width + 8.0f};
  out.animation = {edge.phase_speed, 0.0f, 0.0f, 0.0f};
  return out;
}

InteractionGpu guide_row(const core::AnchoredSegment& guide, std::uint32_t row) {
  // Kept in a variable because the phase below must use the same held period as the row.
  const float period = styled(guide.period, 8.0f, 1.0f, 256.0f);
  InteractionGpu out;
  out.start_width = point(guide.a, styled(guide.width, 1.6f, 0.1f, 64.0f));
  out.end_period = point(guide.b, period);
  for (std::size_t c = 0; c < 4; ++c) {
    // The lowest byte is the first channel: 0xFF000080 gives 128/255 in channel 0 and 1.0 in
    // channel 3.
    out.color[c] = static_cast<float>((guide.color >> (8 * c)) & 0xFFu) / 255.0f;
  }
  out.metadata[2] = guide.pattern;
  out.metadata[3] = guide.direction;
  out.style = {styled(guide.opacity, 1.0f, 0.0f, 1.0f), styled(guide.duty, 0.5f, 0.05f, 1.0f),
               glyph_phase(row, period), styled(guide.arrow_size, 9.0f, 0.0f, 64.0f)};
  return out;
}

}  // namespace interaction_row_detail
using namespace interaction_row_detail;

// Offsets each row's pattern so that neighbouring rows do not run in step. The top byte of a
// multiplicative hash becomes a fraction of the period, from 0 to 1 inclusive. Row 0 gives 0; row
// 1 gives 158, so a period of 8 starts at about 4.96. The same row and period give the same phase
// on every build.
float glyph_phase(std::uint32_t row, float period) {
  const std::uint32_t h = (row * 0x9E3779B1u) >> 24;
  return static_cast<float>(h) / 255.0f * period;
}

// Hidden items and items without a listed owner are left out. After an error the rows built so far
// remain but no range describes them, so the output is usable only on success.
RenderResult<void> build_interaction_rows(const core::Scene& scene,
                                          std::span<const InteractionOwner> owners,
                                          std::vector<InteractionGpu>& rows,
                                          std::vector<RelationRowRange>& ranges) {
  rows.clear();
  ranges.clear();
  for (const auto& entry : scene.interactions) {
    const core::InteractionEdge& edge = entry.value;
    if (!edge.visible) continue;
    const InteractionOwner* owner = owner_of(owners, edge.structure);
    if (owner == nullptr) continue;
    // The handle's index, not the position in rows, feeds both the id and the phase, so hiding
    // another edge changes neither.
    const std::uint32_t slot = core::raw_of(entry.handle).index;
    auto id = entity_id(core::EntityKind::Edge, slot);
    if (!id.ok()) return err(std::move(id).error());
    InteractionGpu row = edge_row(edge, slot);
    row.metadata[0] = id.value();
    row.metadata[1] = owner->edge_token;
    rows.push_back(row);
  }
  for (const auto& entry : scene.segments) {
    const core::AnchoredSegment& guide = entry.value;
    if (!guide.visible) continue;
    const InteractionOwner* owner = owner_of(owners, guide.owner);
    if (owner == nullptr) continue;
    const std::uint32_t slot = core::raw_of(entry.handle).index;
    auto id = entity_id(core::EntityKind::Guide, slot);
    if (!id.ok()) return err(std::move(id).error());
    InteractionGpu row = guide_row(guide, slot);
    row.metadata[0] = id.value();
    row.metadata[1] = owner->guide_token;
    rows.push_back(row);
  }
  if (!rows.empty()) {
    RelationRowRange range;
    range.row_count = static_cast<std::uint32_t>(
        std::min<std::size_t>(rows.size(), std::numeric_limits<std::uint32_t>::max()));
    ranges.push_back(range);
  }
  return {};
}

// Adds to rows, ranges and streams without clearing them. A failure part-way can leave rows that
// no range covers, so the outputs should be dropped on error.
RenderResult<void> build_relation_rows(const core::Scene& scene, const PickPages& pages,
                                       std::vector<InteractionGpu>& rows,
                                       std::vector<RelationRowRange>& ranges,
                                       StreamRecords& streams) {
  constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
  const auto beyond_u32 = [] {
    return err(RenderError::gpu(gpu::GpuError::resource_limit("generic relation rows", kU32Max)));
  };
  for (const auto& entry : scene.relation_batches) {
    const core::RelationBatch& batch = entry.value;
    // An empty batch draws nothing and has no page.
    const std::size_t count = batch.relations ? batch.relations->size() : 0;
    if (!batch.visible || count == 0) continue;
    if (rows.size() > kU32Max) return beyond_u32();
    // Looked up after the hidden and empty tests, so a batch that draws nothing needs no resident
    // page.
    const auto token =
        pages.entity_page_for(batch.dataset, handle_key(entry.handle), core::EntityKind::Relation);
    if (!token) return err(RenderError::picking_owner_not_resident());
    const std::size_t first = rows.size();
    // Testing count alone first keeps the sum from wrapping where size_t is 64 bits. Row indexes
    // are stored in 32 bits below.
    if (count > kU32Max || first + count > kU32Max) return beyond_u32();
    // Patterns above 3 share entry 3. The metadata below applies the same cap, so that number and
    // measurements describe one pattern.
    const RelationPattern& pattern = kRelationPatterns[std::min<std::uint32_t>(batch.pattern, 3)];
    std::array<float, 4> color{};
    for (std::size_t c = 0; c < 4; ++c) {
      color[c] = static_cast<float>((batch.color >> (8 * c)) & 0xFFu) / 255.0f;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const core::Relation& relation = (*batch.relations)[i];
      // Ids restart at 0 in each batch; the page token, looked up by the batch's handle,
      // accompanies them in the metadata.
      const auto row = static_cast<std::uint32_t>(i);
      auto id = entity_id(core::EntityKind::Relation, row);
      if (!id.ok()) return err(std::move(id).error());
      InteractionGpu out;
      out.start_width = {0.0f, 0.0f, 0.0f, batch.width};
      out.end_period = {0.0f, 0.0f, 0.0f, pattern.period};
      out.color = color;
      out.metadata = {id.value(), *token, std::min<std::uint32_t>(batch.pattern, 3), 0};
      out.style = {batch.opacity, pattern.duty, glyph_phase(row, pattern.period), 0.0f};
      out.animation = {0.0f, batch.start_inset, batch.end_inset,
                       static_cast<float>(batch.depth_mode)};
      const auto* start = std::get_if<core::WorldPoint>(&relation.start);
      const auto* end = std::get_if<core::WorldPoint>(&relation.end);
      // With two world points the row is complete at once. Otherwise both positions stay zero and
      // both ends go into a resolver record, even if one of them is a world point.
      if (start != nullptr && end != nullptr) {
        for (std::size_t c = 0; c < 3; ++c) {
          out.start_width[c] = start->position[c];
          out.end_period[c] = end->position[c];
        }
      } else {
        auto a = anchor_payload(scene, relation.start);
        if (!a.ok()) return err(std::move(a).error());
        auto b = anchor_payload(scene, relation.end);
        if (!b.ok()) return err(std::move(b).error());
        // Relations whose ends have the same kinds and sources share a stream.
        const StreamKey key{resolver_kind(relation.start), resolver_kind(relation.end),
                            stream_source(relation.start), stream_source(relation.end)};
        RelationResolverGpu record;
        record.start = a.value();
        record.end = b.value();
        // Read before the push_back below, so it is the index that this relation's row is about to
        // receive. Pushing the row first would make it one too high.
        record.output = {static_cast<std::uint32_t>(rows.size()), row, 0, 0};
        streams[key].push_back(record);
      }
      rows.push_back(out);
    }
    RelationRowRange range;
    range.kind = 1;
    range.key = handle_key(entry.handle);
    range.first_row = static_cast<std::uint32_t>(first);
    range.row_count = static_cast<std::uint32_t>(count);
    range.base_color = batch.color;
    range.base_opacity = batch.opacity;
    ranges.push_back(range);
  }
  return {};
}

// Lays out 240 bytes: a 4x4 identity at 0, another at 64 with -0.0 off the diagonal, a third at
// 128, zeros from 192 and four integers at 224. The two zeros compare equal as floats but differ
// in the bytes copied here.
std::array<std::byte, 240> identity_model_block() {
  std::array<float, 16> identity{};
  std::array<float, 16> negative{};
  for (std::size_t i = 0; i < 16; ++i) {
    const bool diagonal = i % 5 == 0;
    identity[i] = diagonal ? 1.0f : 0.0f;
    negative[i] = diagonal ? 1.0f : -0.0f;
  }
  const std::array<std::uint32_t, 4> tail{0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  std::array<std::byte, 240> block{};
  std::memcpy(block.data(), identity.data(), 64);
  std::memcpy(block.data() + 64, negative.data(), 64);
  std::memcpy(block.data() + 128, identity.data(), 64);
  std::memcpy(block.data() + 224, tail.data(), 16);
  return block;
}

// Covers count items with groups of 64, split over x and y so that x stays within 65535, WebGPU's
// default limit per dimension. For 100 items the result is {2, 1}; 4,194,304 items need 65,536
// groups and give {32768, 2}. Rounding up means x * y may exceed the groups needed, but does not
// fall short. Zero returns early because y would be 0 and the next division would fail.
std::array<std::uint32_t, 2> relation_dispatch(std::uint64_t count) {
  const std::uint64_t groups = (count + 63) / 64;
  if (groups == 0) return {0, 0};
  const std::uint64_t y = (groups + 65534) / 65535;
  const std::uint64_t x = (groups + y - 1) / y;
  return {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
}

// Multiplying before each mix makes the result depend on the order of the records. The generation
// fills the high half of the word, so a reused index enters with different bits. An empty span
// returns the starting value.
std::uint64_t structure_hash(std::span<const StructureStamp> records) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (const StructureStamp& record : records) {
    const core::RawHandle raw = core::raw_of(record.structure);
    h = (h * 0x100000001B3ull) ^ (raw.index | (std::uint64_t{raw.generation} << 32)) ^
        record.revision;
  }
  return h;
}

// Covers the tokens and their order, not the structure handles. The edge token fills the low half
// of the word and the guide token the high half.
std::uint64_t owner_token_hash(std::span<const InteractionOwner> owners) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (const InteractionOwner& owner : owners) {
    h = (h * 0x100000001B3ull) ^ (owner.edge_token | (std::uint64_t{owner.guide_token} << 32));
  }
  return h;
}

}  // namespace vexora::render
