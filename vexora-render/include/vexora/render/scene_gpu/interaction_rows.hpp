// The host side of the interaction glyph table: one 96-byte row per drawn
// interaction edge and guide, the row ranges the culling streams cover, the
// change keys that decide how much of the table a frame rebuilds, and the
// two-dimensional dispatch size of a row range.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vexora/core/scene/state.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"
#include "vexora/render/scene_gpu/pick_pages.hpp"
#include "vexora/render/scene_gpu/relation_anchor.hpp"

namespace vexora::render {

// One glyph row, byte-exact as the glyph, resolver and culling programs
// declare it.
struct InteractionGpu {
  std::array<float, 4> start_width{};  // start point, width in pixels
  std::array<float, 4> end_period{};   // end point, pattern period in pixels
  std::array<float, 4> color{};        // linear 0..1
  // entity id (kind << 28 | row), page token, pattern, direction flags
  std::array<std::uint32_t, 4> metadata{};
  std::array<float, 4> style{};      // opacity, duty, phase (px), arrow size (px)
  std::array<float, 4> animation{};  // phase speed, start inset, end inset, depth mode
};
static_assert(sizeof(InteractionGpu) == 96);

// A run of rows that shares one visual program. Kind 0: edges and guides
// (no program); 1: one relation batch; 2: one paged chunk.
struct RelationRowRange {
  std::uint32_t kind = 0;
  std::uint64_t key = 0;
  std::uint32_t first_row = 0;
  std::uint32_t row_count = 0;
  std::uint32_t base_color = 0xFFFFFFFFu;
  float base_opacity = 1.0f;

  friend bool operator==(const RelationRowRange&, const RelationRowRange&) = default;
};

// What the rows read of a resident structure: its handle and its Edge and
// Guide page tokens.
struct InteractionOwner {
  core::StructureHandle structure{};
  std::uint32_t edge_token = 0;
  std::uint32_t guide_token = 0;
};

// The fixed look of an edge's glyph style 0..4 (pattern, width, period,
// duty, sRGB colour).
struct EdgeGlyphStyle {
  std::uint32_t pattern = 0;
  float width = 0.0f;
  float period = 0.0f;
  float duty = 0.0f;
  std::array<std::uint8_t, 3> color{};
};
inline constexpr std::array<EdgeGlyphStyle, 5> kEdgeGlyphStyles{{
    {1, 1.6f, 9.0f, 0.52f, {70, 180, 255}},
    {1, 2.0f, 12.0f, 0.68f, {238, 90, 210}},
    {2, 1.9f, 8.0f, 0.34f, {255, 166, 54}},
    {2, 1.5f, 7.0f, 0.28f, {230, 205, 72}},
    {0, 2.1f, 1.0f, 1.0f, {80, 225, 205}},
}};

// Phase offset in pixels of row `row` for a pattern of `period` pixels: the
// top eight bits of a multiplicative hash, so neighbouring glyphs do not
// march in step.
float glyph_phase(std::uint32_t row, float period);

// Rebuilds `rows` and `ranges` from the store's interaction edges, then its
// guides, in slot order; vacant, hidden and unowned entries give no row.
// One kind-0 range covers every row when there are any. Fails on a slot
// index above the picking row limit; `rows` and `ranges` are then partial.
RenderResult<void> build_interaction_rows(const core::Scene& scene,
                                          std::span<const InteractionOwner> owners,
                                          std::vector<InteractionGpu>& rows,
                                          std::vector<RelationRowRange>& ranges);

// Duty and period (pixels) of a relation pattern 0..3 (solid, dashed,
// dotted, spring).
struct RelationPattern {
  float duty = 1.0f;
  float period = 1.0f;
};
inline constexpr std::array<RelationPattern, 4> kRelationPatterns{{
    {1.0f, 1.0f},
    {0.55f, 10.0f},
    {0.2f, 6.0f},
    {0.55f, 10.0f},
}};

// Appends the rows of the visible relation batches in slot order, each
// batch followed by its kind-1 range. A relation with two world endpoints
// holds both points; any other gets zero points and one resolver record in
// the list of its StreamKey. Fails when a batch has no Relation page, a
// template anchor does not resolve, or a count leaves u32.
RenderResult<void> build_relation_rows(const core::Scene& scene, const PickPages& pages,
                                       std::vector<InteractionGpu>& rows,
                                       std::vector<RelationRowRange>& ranges,
                                       StreamRecords& streams);

// The identity model block: the identity, an identity written with
// negative zeros off the diagonal, the identity again, 32 zero bytes, then
// the words 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF. The resolver reads only
// the first matrix.
std::array<std::byte, 240> identity_model_block();

// 64 rows per workgroup, split into rows of at most 65,535 workgroups:
// (x, y); (0, 0) for no rows.
std::array<std::uint32_t, 2> relation_dispatch(std::uint64_t count);

// Folds (handle, revision) of the GPU structure records in their order.
struct StructureStamp {
  core::StructureHandle structure{};
  std::uint64_t revision = 0;
};
std::uint64_t structure_hash(std::span<const StructureStamp> records);

// Folds the owners' Edge and Guide page tokens in their order. The picking
// pages are rebuilt every frame the chunk residency plans, so their epoch
// moves without any token changing; the tokens themselves are what the rows
// carry.
std::uint64_t owner_token_hash(std::span<const InteractionOwner> owners);

}  // namespace vexora::render
