// Host rows of the interaction glyph table: edge styles, direction, guide
// defaults and clamps, skipped entries, the picking row limit, the kind-0
// range, dispatch sizes and the structure hash.
#include "vexora/render/scene_gpu/interaction_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "vexora/core/scene/state.hpp"

namespace vexora::render::interaction_rows_test {
namespace {

// Builds small core scenes on the CPU, turns them into GPU glyph rows and compares the packed
// fields with hand-computed values. Most tests go through one helper, which passes a fixed owner
// table to the row builder and returns the rows with their ranges. The slot limit test calls the
// builder itself because it needs the error. The last tests check the helpers beside it, for
// dispatch sizes and for the hashes of structures and owner tokens. Rows record their entry's
// slot, so the order in which a test inserts entries is part of what it expects.
const core::StructureHandle kOwner{core::RawHandle{0, 0}};
const core::StructureHandle kStranger{core::RawHandle{5, 1}};
// The two tokens differ so that a test can tell which one a row took: 0x11 goes to edge rows, 0x22
// to guide rows. kStranger is left out on purpose, which makes its entries unowned.
const InteractionOwner kOwners[] = {{kOwner, 0x11, 0x22}};

// The six end coordinates are all different, so swapped ends or mixed-up components show in the
// comparisons.
core::InteractionEdge edge(std::uint32_t style, core::StructureHandle owner = kOwner) {
  core::InteractionEdge e;
  e.structure = owner;
  e.a = {1, 2, 3};
  e.b = {4, 5, 6};
  e.style = style;
  return e;
}

struct Built {
  std::vector<InteractionGpu> rows;
  std::vector<RelationRowRange> ranges;
};

// Starts from empty vectors on each call, so no rows carry over between scenes. It uses EXPECT
// because the fatal ASSERT macros cannot be used in a function that returns a value.
Built build(const core::Scene& scene) {
  Built out;
  auto done = build_interaction_rows(scene, kOwners, out.rows, out.ranges);
  EXPECT_TRUE(done.ok()) << (done.ok() ? "" : done.error().text());
  return out;
}

TEST(InteractionRows, HydrogenBondIsDashedWithItsStyleAndNoArrowOrAnimation) {
  core::Scene scene;
  scene.interactions.insert(edge(0));
  const Built built = build(scene);
  ASSERT_EQ(built.rows.size(), 1u);
  const InteractionGpu& row = built.rows[0];
  EXPECT_EQ(row.metadata[2], 1u);  // dashed
  EXPECT_FLOAT_EQ(row.start_width[3], 1.6f);
  EXPECT_FLOAT_EQ(row.end_period[3], 9.0f);
  EXPECT_FLOAT_EQ(row.style[1], 0.52f);
  EXPECT_FLOAT_EQ(row.color[0], 70.0f / 255.0f);
  EXPECT_FLOAT_EQ(row.color[1], 180.0f / 255.0f);
  EXPECT_FLOAT_EQ(row.color[2], 1.0f);
  EXPECT_FLOAT_EQ(row.color[3], 1.0f);
  EXPECT_FLOAT_EQ(row.style[0], 0.85f);
  EXPECT_EQ(row.metadata[3], 0u);  // no arrow
  EXPECT_EQ(row.animation, (std::array<float, 4>{0, 0, 0, 0}));
  // The top four bits hold the entity kind and the low 28 the slot, so edges (2) and guides (7) in
  // the same slot still get different words.
  EXPECT_EQ(row.metadata[0], (2u << 28) | 0u);  // Edge, slot 0
  EXPECT_EQ(row.metadata[1], 0x11u);            // the owner's Edge token
  EXPECT_EQ((std::array<float, 3>{row.start_width[0], row.start_width[1], row.start_width[2]}),
            (std::array<float, 3>{1, 2, 3}));
  EXPECT_EQ((std::array<float, 3>{row.end_period[0], row.end_period[1], row.end_period[2]}),
            (std::array<float, 3>{4, 5, 6}));
  ASSERT_EQ(built.ranges.size(), 1u);
  EXPECT_EQ(built.ranges[0], (RelationRowRange{0, 0, 0, 1, 0xFFFFFFFFu, 1.0f}));
}

TEST(InteractionRows, EdgeStylesFollowTheirTable) {
  core::Scene scene;
  for (std::uint32_t s = 0; s < 5; ++s) scene.interactions.insert(edge(s));
  const Built built = build(scene);
  ASSERT_EQ(built.rows.size(), 5u);
  // These three tables are indexed by style. Each style is inserted once in order, so s is also
  // the slot and the row number.
  const std::uint32_t patterns[] = {1, 1, 2, 2, 0};
  const float widths[] = {1.6f, 2.0f, 1.9f, 1.5f, 2.1f};
  const float periods[] = {9, 12, 8, 7, 1};
  for (std::uint32_t s = 0; s < 5; ++s) {
    EXPECT_EQ(built.rows[s].metadata[2], patterns[s]) << s;
    EXPECT_FLOAT_EQ(built.rows[s].start_width[3], widths[s]) << s;
    EXPECT_FLOAT_EQ(built.rows[s].end_period[3], periods[s]) << s;
    // The phase is the row's hash spread over one period.
    const float h = static_cast<float>((s * 0x9E3779B1u) >> 24);
    // For s = 1 the top hash byte is 0x9E = 158, giving 158 / 255 x 12, about 7.44. For s = 2 the
    // product wraps at 32 bits to a top byte of 0x3C = 60, giving about 1.88. Row 0 has phase 0.
    EXPECT_FLOAT_EQ(built.rows[s].style[2], h / 255.0f * periods[s]) << s;
  }
  EXPECT_FLOAT_EQ(built.rows[4].color[1], 225.0f / 255.0f);
}

TEST(InteractionRows, DirectionStrengthFadeAndExtraWidth) {
  core::Scene scene;
  core::InteractionEdge forward = edge(1);
  forward.direction = 1;
  forward.strength = 0.5f;
  forward.extra_width = 2.0f;
  forward.phase_speed = 3.0f;
  core::InteractionEdge backward = edge(1);
  backward.direction = 2;
  backward.age = 2;
  backward.half_life = 1.0f;
  scene.interactions.insert(forward);
  scene.interactions.insert(backward);
  const Built built = build(scene);
  ASSERT_EQ(built.rows.size(), 2u);
  const InteractionGpu& f = built.rows[0];
  EXPECT_EQ(f.metadata[3], 1u);
  EXPECT_FLOAT_EQ(f.start_width[0], 1.0f);
  // Strength scales only part of the opacity: 0.5 gives 0.325 + 0.35 = 0.675, and the 0.35 remains
  // even at strength 0.
  EXPECT_FLOAT_EQ(f.style[0], 0.65f * 0.5f + 0.35f);
  EXPECT_FLOAT_EQ(f.start_width[3], 2.0f + 3.0f);
  // The arrow size follows the widened line, not the table's width: 2 x 5 + 8 = 18.
  EXPECT_FLOAT_EQ(f.style[3], 2.0f * 5.0f + 8.0f);
  EXPECT_FLOAT_EQ(f.animation[0], 3.0f);
  const InteractionGpu& b = built.rows[1];
  EXPECT_EQ(b.metadata[3], 1u);  // direction 2 swaps the ends and sets flag 1
  EXPECT_EQ((std::array<float, 3>{b.start_width[0], b.start_width[1], b.start_width[2]}),
            (std::array<float, 3>{4, 5, 6}));
  EXPECT_EQ((std::array<float, 3>{b.end_period[0], b.end_period[1], b.end_period[2]}),
            (std::array<float, 3>{1, 2, 3}));
  // An age of two half-lives leaves 0.5 squared, a quarter of the 0.85 opacity.
  EXPECT_FLOAT_EQ(b.style[0], 0.85f * 0.25f);
}

TEST(InteractionRows, GuidesTakeDefaultsForNonFiniteValuesAndClampTheRest) {
  core::Scene scene;
  core::AnchoredSegment guide{kOwner, {0, 0, 0}, {1, 0, 0}};
  // Only NaN and infinity fall back to a default. Finite values out of range go to the nearest
  // bound, as the period 1000 becomes 256 and the duty 0 becomes 0.05.
  guide.width = std::numeric_limits<float>::quiet_NaN();
  guide.period = 1000.0f;
  guide.opacity = std::numeric_limits<float>::infinity();
  guide.duty = 0.0f;
  guide.arrow_size = 100.0f;
  // Red is the lowest byte and alpha the highest, so this reads as red 0x20, green 0x40, blue
  // 0xFF, alpha 0x80.
  guide.color = 0x80FF4020u;
  guide.pattern = 3;
  guide.direction = 2;
  scene.segments.insert(guide);
  const Built built = build(scene);
  ASSERT_EQ(built.rows.size(), 1u);
  const InteractionGpu& row = built.rows[0];
  EXPECT_FLOAT_EQ(row.start_width[3], 1.6f);
  EXPECT_FLOAT_EQ(row.end_period[3], 256.0f);
  EXPECT_FLOAT_EQ(row.style[0], 1.0f);
  EXPECT_FLOAT_EQ(row.style[1], 0.05f);
  EXPECT_FLOAT_EQ(row.style[3], 64.0f);
  EXPECT_FLOAT_EQ(row.color[0], 0x20 / 255.0f);
  EXPECT_FLOAT_EQ(row.color[1], 0x40 / 255.0f);
  EXPECT_FLOAT_EQ(row.color[3], 0x80 / 255.0f);
  EXPECT_EQ(row.metadata[2], 3u);
  EXPECT_EQ(row.metadata[3], 2u);  // flags as stored, no swap
  EXPECT_FLOAT_EQ(row.start_width[0], 0.0f);
  EXPECT_EQ(row.metadata[0], (7u << 28) | 0u);
  EXPECT_EQ(row.metadata[1], 0x22u);
}

TEST(InteractionRows, HiddenAndUnownedEntriesGiveNoRowEdgesComeBeforeGuides) {
  core::Scene scene;
  // Inserted first but expected last, since edges precede guides whatever the insertion order.
  scene.segments.insert(core::AnchoredSegment{kOwner, {0, 0, 0}, {1, 0, 0}});
  scene.interactions.insert(edge(0, kStranger));  // no GPU record: no row, no error
  core::InteractionEdge hidden = edge(0);
  hidden.visible = false;
  scene.interactions.insert(hidden);
  scene.interactions.insert(edge(2));
  const Built built = build(scene);
  ASSERT_EQ(built.rows.size(), 2u);
  // The slot stays 2 although this is row 0: the skipped entries still occupy slots 0 and 1, and
  // picking needs the slot, not the row number.
  EXPECT_EQ(built.rows[0].metadata[0], (2u << 28) | 2u);
  EXPECT_EQ(built.rows[1].metadata[0], (7u << 28) | 0u);
  ASSERT_EQ(built.ranges.size(), 1u);
  // One range spans the edge and the guide together; a scene without rows gets no range at all.
  EXPECT_EQ(built.ranges[0].row_count, 2u);

  core::Scene empty;
  const Built none = build(empty);
  EXPECT_TRUE(none.rows.empty());
  EXPECT_TRUE(none.ranges.empty());
}

TEST(InteractionRows, SlotAboveThePickingLimitFails) {
  core::Scene scene;
  std::vector<core::SparseSlot<core::InteractionEdge>> sparse;
  // Placing one sparse entry straight at slot 2^28 - 1 reaches the limit without filling the slots
  // below it. That value would set all 28 slot bits, one more than the highest slot accepted.
  sparse.push_back({core::Slot<core::InteractionEdge>{edge(0), 0}, 268'435'455u});
  auto map = core::SlotMap<core::InteractionEdge>::from_parts({}, std::move(sparse), {}, 1);
  ASSERT_TRUE(map.has_value());
  scene.interactions = std::move(*map);
  std::vector<InteractionGpu> rows;
  std::vector<RelationRowRange> ranges;
  auto done = build_interaction_rows(scene, kOwners, rows, ranges);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().text(), "entity row 268435455 exceeds the GPU picking limit 268435454");
}

TEST(InteractionRows, DispatchSplitsAbove65535Workgroups) {
  struct Case {
    std::uint64_t rows;
    std::array<std::uint32_t, 2> dispatch;
  };
  // A workgroup takes 64 rows, so 65 rows need two. 4,194,241 is 65535 x 64 + 1 and needs 65536
  // groups, one too many for a single dimension, hence 32768 x 2.
  const Case cases[] = {
      {0, {0, 0}}, {1, {1, 1}}, {64, {1, 1}}, {65, {2, 1}}, {4'194'241, {32768, 2}}};
  for (const Case& c : cases) EXPECT_EQ(relation_dispatch(c.rows), c.dispatch) << c.rows;
}

TEST(InteractionRows, StructureHashFoldsHandlesAndRevisionsInOrder) {
  const StructureStamp a{core::StructureHandle{core::RawHandle{1, 2}}, 7};
  const StructureStamp b{core::StructureHandle{core::RawHandle{3, 0}}, 9};
  // One folding step: multiply the running hash by the prime, then XOR in the handle, with its
  // first number in the low 32 bits and its second in the high, and the revision.
  const std::uint64_t expected_a =
      (0xCBF29CE484222325ull * 0x100000001B3ull) ^ (1ull | (2ull << 32)) ^ 7ull;
  EXPECT_EQ(structure_hash(std::span(&a, 1)), expected_a);
  const StructureStamp ab[] = {a, b};
  const StructureStamp ba[] = {b, a};
  EXPECT_NE(structure_hash(ab), structure_hash(ba));
  StructureStamp moved[] = {a, b};
  moved[1].revision = 10;
  EXPECT_NE(structure_hash(ab), structure_hash(moved));
}

TEST(InteractionRows, OwnerTokenHashMovesWithEitherToken) {
  const InteractionOwner base[] = {{kOwner, 1, 2}};
  const InteractionOwner edge_moved[] = {{kOwner, 3, 2}};
  const InteractionOwner guide_moved[] = {{kOwner, 1, 3}};
  EXPECT_EQ(owner_token_hash(base), owner_token_hash(base));
  EXPECT_NE(owner_token_hash(base), owner_token_hash(edge_moved));
  EXPECT_NE(owner_token_hash(base), owner_token_hash(guide_moved));
}

}  // namespace
}  // namespace vexora::render::interaction_rows_test
