/*
 * Turns resolved relation endpoints into drawable rows and groups the moving work into streams.
 * Each endpoint splits into a key, which describes its source, and a payload, which differs from
 * record to record. Rows with two world endpoints are complete at once; the others get a resolver
 * record filed under their pair of keys. Flattening then lays those streams out in one table, each
 * on a block boundary, and returns a plan per stream. The remaining helpers build the aligned
 * buffer ranges and uniform blocks for such sources.
 */
#include "vexora/render/scene_gpu/paged_relation_streams.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <variant>

#include "vexora/gpu/error.hpp"

namespace vexora::render {
namespace {

using trevanix::core::err;

// Row numbers, first records and counts are all stored in 32 bits, so totals are held to this
// bound before they are narrowed.
constexpr std::uint64_t kStreamIndexLimit = std::numeric_limits<std::uint32_t>::max();

RenderError rows_exceed_limit() {
  return RenderError::gpu(gpu::GpuError::resource_limit("generic relation rows", kStreamIndexLimit));
}

std::array<std::uint32_t, 16> bits_of(const Mat4& m) {
  std::array<std::uint32_t, 16> out{};
  for (std::size_t i = 0; i < 16; ++i) out[i] = std::bit_cast<std::uint32_t>(m[i]);
  return out;
}

}  // namespace

ResolverKind PagedEndpointKey::resolver() const {
  switch (kind) {
    case PagedEndpointKind::World:
      return ResolverKind::World;
    case PagedEndpointKind::ResidentRow:
      // The placement plays the model matrix, for atoms and points alike.
      return ResolverKind::Atom;
    case PagedEndpointKind::ResidentInstance:
      return ResolverKind::Rigid;
  }
  // Reached only for a value outside the enumerators.
  return ResolverKind::World;
}

// A stream counts as moving if either end is a resident instance or a row of structure atoms.
// World points and the other row kinds do not make it so.
bool PagedStreamKey::dynamic() const {
  const auto moves = [](const PagedEndpointKey& e) {
    return e.kind == PagedEndpointKind::ResidentInstance ||
           (e.kind == PagedEndpointKind::ResidentRow &&
            e.sub_kind == static_cast<std::uint8_t>(ResidentRowKind::StructureAtoms));
  };
  return moves(start) || moves(end);
}

// What goes into the key decides which relations can share a stream, so values that vary per
// relation belong in the payload. A world point leaves the key at its defaults and carries only
// its position.
PagedEndpoint paged_endpoint(const ResolvedAnchor& anchor) {
  PagedEndpoint out;
  if (const Vec3* point = std::get_if<Vec3>(&anchor)) {
    out.payload = {(*point)[0], (*point)[1], (*point)[2], 0.0f};
    return out;
  }
  if (const auto* row = std::get_if<ResidentRowLocation>(&anchor)) {
    out.key.kind = PagedEndpointKind::ResidentRow;
    out.key.sub_kind = static_cast<std::uint8_t>(row->kind);
    out.key.offset = row->coordinate_offset;
    out.key.bytes = row->byte_length;
    out.key.placement = bits_of(row->model_to_world);
    // The row number is stored as raw bits, not converted, so large rows keep their exact value. A
    // reader must take the bits back the same way.
    out.payload = {0.0f, 0.0f, 0.0f, std::bit_cast<float>(row->local_row)};
    return out;
  }
  const auto& instance = std::get<ResidentInstanceLocation>(anchor);
  out.key.kind = PagedEndpointKind::ResidentInstance;
  out.key.weight_bits = std::bit_cast<std::uint32_t>(instance.weight);
  out.key.offset = instance.start_offset;
  out.key.end_offset = instance.end_offset;
  out.key.bytes = instance.byte_size;
  out.payload = {instance.local_offset[0], instance.local_offset[1], instance.local_offset[2],
                 std::bit_cast<float>(instance.instance_row)};
  return out;
}

// The resolved rows must follow the chunks in order, one run per chunk. An error returns at once
// and leaves the rows, ranges and stream records of earlier chunks in place.
RenderResult<void> append_paged_rows(std::span<const ResidentRelationChunkPlacement> chunks,
                                     std::span<const PagedRelationRow> resolved,
                                     std::vector<InteractionGpu>& rows,
                                     std::vector<RelationRowRange>& ranges,
                                     PagedStreamRecords& streams) {
  std::size_t next = 0;
  for (const ResidentRelationChunkPlacement& chunk : chunks) {
    // A chunk without relations counts as 0, and the resolved rows left over cap the rest. With 5
    // resolved rows and chunks of 3 and 4, the second chunk gets 2 rows.
    const std::size_t count =
        std::min(chunk.relations ? chunk.relations->size() : 0, resolved.size() - next);
    if (count == 0) continue;
    // Checked before the chunk adds anything, so the row numbers cast below fit in 32 bits.
    if (rows.size() + count > kStreamIndexLimit) return err(rows_exceed_limit());
    const RelationStyle& style = chunk.style;
    // Pattern numbers above 3 use entry 3, which keeps the lookup inside the table.
    const RelationPattern& pattern = kRelationPatterns[std::min<std::uint32_t>(style.pattern, 3)];
    std::array<float, 4> color{};
    for (std::size_t c = 0; c < 4; ++c) {
      color[c] = static_cast<float>((style.color >> (8 * c)) & 0xFFu) / 255.0f;
    }
    const auto first = static_cast<std::uint32_t>(rows.size());
    for (std::size_t k = 0; k < count; ++k) {
      const PagedRelationRow& relation = resolved[next + k];
      // Drops the top four bits of the id: 0x30000005 gives 5. Both the glyph phase and the
      // resolver output use this index.
      const std::uint32_t index = relation.entity_id & 0x0FFFFFFFu;
      const PagedEndpoint start = paged_endpoint(relation.start);
      const PagedEndpoint end = paged_endpoint(relation.end);
      const bool fixed =
          start.key.kind == PagedEndpointKind::World && end.key.kind == PagedEndpointKind::World;
      InteractionGpu row;
      row.start_width = {0.0f, 0.0f, 0.0f, style.width};
      row.end_period = {0.0f, 0.0f, 0.0f, pattern.period};
      // Only a row with two world ends gets its positions here. Even if just one end moves, both
      // stay zero and both payloads go to the resolver record.
      if (fixed) {
        std::copy_n(start.payload.begin(), 3, row.start_width.begin());
        std::copy_n(end.payload.begin(), 3, row.end_period.begin());
      }
      row.color = color;
      row.metadata = {relation.entity_id, relation.page, style.pattern, 0};
      row.style = {style.opacity, pattern.duty, glyph_phase(index, pattern.period), 0.0f};
      row.animation = {0.0f, style.start_inset, style.end_inset,
                       static_cast<float>(style.depth_mode)};
      const auto at = static_cast<std::uint32_t>(rows.size());
      rows.push_back(row);
      if (fixed) continue;
      RelationResolverGpu record;
      record.start = start.payload;
      record.end = end.payload;
      // Ties the record to its row by number, so rows must not be reordered or removed after this.
      record.output = {at, index, 0, 0};
      streams[PagedStreamKey{start.key, end.key}].push_back(record);
    }
    next += count;
    RelationRowRange range;
    range.kind = chunk.visual ? 2u : 0u;
    range.key = chunk.occurrence;
    range.first_row = first;
    range.row_count = static_cast<std::uint32_t>(count);
    range.base_color = style.color;
    range.base_opacity = style.opacity;
    ranges.push_back(range);
  }
  return {};
}

// Appends to the table and keeps what it already holds. Each plan gives the first record and the
// count of its stream, in the map's order.
RenderResult<std::vector<PagedStreamPlan>> flatten_paged_streams(
    const PagedStreamRecords& streams, std::vector<RelationResolverGpu>& table) {
  std::vector<PagedStreamPlan> plans;
  plans.reserve(streams.size());
  for (const auto& [key, records] : streams) {
    // Rounds up to the next block start. With blocks of 4 records, a table of 5 would place the
    // next stream at 8; a table of 8 stays at 8.
    const std::size_t first = (table.size() + kResolverRecordsPerBlock - 1) /
                              kResolverRecordsPerBlock * kResolverRecordsPerBlock;
    // Testing each term before the sum keeps the addition from overflowing.
    if (first > kStreamIndexLimit || records.size() > kStreamIndexLimit || first + records.size() > kStreamIndexLimit) {
      return err(rows_exceed_limit());
    }
    // Fills the gap up to the block start with default records, which belong to no plan.
    table.resize(first);
    table.insert(table.end(), records.begin(), records.end());
    plans.push_back(PagedStreamPlan{key, static_cast<std::uint32_t>(first),
                                    static_cast<std::uint32_t>(records.size())});
  }
  return plans;
}

// Moves the start down to the alignment and grows the size by the same amount, so the range still
// ends where it did. With an alignment of 256, offset 300 and size 100 become start 256, size 144
// and a remainder of 44 to skip.
AlignedRange aligned_storage_range(std::uint64_t offset, std::uint64_t size) {
  const std::uint64_t aligned = offset / kStorageRangeAlignment * kStorageRangeAlignment;
  return AlignedRange{aligned, size + (offset - aligned), offset - aligned};
}

// The previous matrix equals the current one, so the block describes a source that has not moved
// since the last frame. The inverse must be rebuilt whenever the placement changes.
ModelUniforms paged_source_model(const Mat4& placement) {
  ModelUniforms block;
  block.model_to_world = placement;
  block.world_to_model = inverse_matrix(placement);
  block.previous_model_to_world = placement;
  block.pick_pages_a.fill(0xFFFFFFFFu);
  block.pick_pages_b.fill(0xFFFFFFFFu);
  block.pick_pages_c.fill(0xFFFFFFFFu);
  return block;
}

// The start skip is stored as an integer, but the end skip goes into a float field as raw bits and
// must be read back as bits. The weight sits between the fixed 0 and 1 of the bounds.
RigidSourceConfig paged_rigid_timeline(float weight, std::uint32_t start_skipped,
                                       std::uint32_t end_skipped) {
  RigidSourceConfig config;
  config.picking_style[3] = start_skipped;
  config.bounds = {0.0f, weight, 1.0f, std::bit_cast<float>(end_skipped)};
  return config;
}

// Uses the same word for the skip as the start of the rigid timeline.
RigidSourceConfig paged_row_window(std::uint32_t skipped_words) {
  RigidSourceConfig config;
  config.picking_style[3] = skipped_words;
  return config;
}

}  // namespace vexora::render
