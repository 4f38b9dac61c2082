/*
 * Checks how relation lines with endpoints in resident buffers are prepared on the host. Each
 * resolved anchor splits into a key, which says where its data lives, and a payload, which belongs
 * to the single record; relations with equal key pairs share a stream. append_paged_rows turns
 * chunks and resolved relations into drawing rows, row ranges and, per key, resolver records that
 * name the row they fill. flatten_paged_streams then packs those records into one table. The last
 * tests cover the storage ranges, uniform blocks and timeline weight that go with the streams.
 */
#include "vexora/render/scene_gpu/paged_relation_streams.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace vexora::render::paged_relation_streams_test {
namespace {

constexpr Mat4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Matrices are column-major: elements 12 to 14 are the translation (5, 6, 7), and element 1 is a
// plain zero of the first column.
constexpr Mat4 kShifted = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};

ResidentRowLocation atoms_at(std::uint32_t row, std::uint64_t offset, const Mat4& placement) {
  return {ResidentRowKind::StructureAtoms, row, offset, 120, placement};
}
ResidentRowLocation points_at(std::uint32_t row, std::uint64_t offset) {
  return {ResidentRowKind::Points, row, offset, 60, kIdentity};
}
// Offsets, size and position are the same for each instance made here, so two of them can only
// differ in row and weight.
ResidentInstanceLocation instance_at(std::uint32_t row, float weight) {
  return {row, Vec3{1, 2, 3}, 8192, 12288, 128, weight};
}

// Drops the payloads and keeps the order of the endpoints, so swapping start and end gives another
// key.
PagedStreamKey key_of(const ResolvedAnchor& start, const ResolvedAnchor& end) {
  return {paged_endpoint(start).key, paged_endpoint(end).key};
}

TEST(PagedStreamKeys, GroupOnlyBitIdenticalSourcesAndFlagWhatMoves) {
  // -0 equals +0 as a float but not as bits: the placements differ.
  Mat4 negative_zero = kShifted;
  negative_zero[1] = -0.0f;
  struct Case {
    const char* what;
    PagedStreamKey a;
    PagedStreamKey b;
    bool shared;
  };
  const ResolvedAnchor world = Vec3{1, 1, 1};
  // The first case also changes the fixed point from (1, 1, 1) to (9, 9, 9). Coordinates and row
  // numbers travel in the payload, so neither may split a stream, while range, placement, row kind
  // and weight must.
  const Case cases[] = {
      {"same arena range and placement, other rows", key_of(world, atoms_at(1, 768, kShifted)),
       key_of(Vec3{9, 9, 9}, atoms_at(7, 768, kShifted)), true},
      {"another arena range", key_of(world, atoms_at(1, 768, kShifted)),
       key_of(world, atoms_at(1, 1536, kShifted)), false},
      {"placement differing only in the sign of a zero", key_of(world, atoms_at(1, 768, kShifted)),
       key_of(world, atoms_at(1, 768, negative_zero)), false},
      {"points and atoms of one range", key_of(world, atoms_at(1, 768, kIdentity)),
       key_of(world, points_at(1, 768)), false},
      {"instances of one timeline, other rows", key_of(instance_at(0, 0.25f), world),
       key_of(instance_at(3, 0.25f), world), true},
      {"instances at another weight", key_of(instance_at(0, 0.25f), world),
       key_of(instance_at(0, 0.5f), world), false},
      {"endpoints swapped", key_of(world, points_at(1, 768)), key_of(points_at(1, 768), world),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a == c.b, c.shared);
    // The order is strict and total: exactly one of <, ==, > holds.
    EXPECT_EQ((c.a < c.b) + (c.b < c.a) + (c.a == c.b), 1);
  }

  struct Motion {
    const char* what;
    PagedStreamKey key;
    bool dynamic;
    std::uint8_t pipeline;
  };
  // The pipeline depends on the two resolvers and not on motion: both world-to-row cases give 2,
  // one static and one dynamic. The numbers fit start * 4 + end with fixed point 0, resident row 2
  // and instance 3, so point row to instance is 2 * 4 + 3 = 11. An instance counts as dynamic even
  // at weight 0.
  const Motion motions[] = {
      {"world to a resident point row", key_of(world, points_at(1, 768)), false, 2},
      {"world to a resident atom row", key_of(world, atoms_at(1, 768, kShifted)), true, 2},
      {"instance to world", key_of(instance_at(0, 0.25f), world), true, 12},
      {"point row to instance", key_of(points_at(1, 768), instance_at(0, 0.0f)), true, 11},
      {"two point rows", key_of(points_at(1, 768), points_at(2, 768)), false, 10},
  };
  for (const Motion& m : motions) {
    SCOPED_TRACE(m.what);
    EXPECT_EQ(m.key.dynamic(), m.dynamic);
    EXPECT_EQ(relation_pipeline(m.key.start.resolver(), m.key.end.resolver()), m.pipeline);
  }
}

TEST(PagedStreamKeys, PayloadsCarryThePointOrTheRowBits) {
  EXPECT_EQ(paged_endpoint(ResolvedAnchor{Vec3{1, -2, 3}}).payload,
            (std::array<float, 4>{1, -2, 3, 0}));
  const auto row = paged_endpoint(atoms_at(9, 768, kShifted)).payload;
  // The row number is stored as raw bits in a float lane. It has to be read with bit_cast, because
  // the bits of 9 form a tiny denormal that a numeric conversion would turn into 0.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(row[3]), 9u);
  EXPECT_EQ(row[0], 0.0f);
  const auto instance = paged_endpoint(instance_at(3, 0.5f)).payload;
  // An instance needs both parts: its own point in the first three lanes and its row bits in the
  // fourth.
  EXPECT_EQ(instance[0], 1.0f);
  EXPECT_EQ(instance[2], 3.0f);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(instance[3]), 3u);
}

using Relations = std::vector<PagedRelation>;

ResidentRelationChunkPlacement chunk(std::uint64_t occurrence, std::size_t relations, bool visual,
                                     std::uint32_t pattern = 1) {
  ResidentRelationChunkPlacement out;
  out.occurrence = occurrence;
  // Only the number of relations counts here: the vector holds that many default ones, and the
  // endpoints come from the resolved rows passed beside the chunks.
  out.relations = std::make_shared<const Relations>(relations);
  out.style.pattern = pattern;
  out.style.width = 3.0f;
  out.style.color = 0x80FF4020u;  // r 0x20, g 0x40, b 0xFF, a 0x80
  out.style.opacity = 0.75f;
  out.style.start_inset = 2.0f;
  out.style.end_inset = 4.0f;
  out.style.depth_mode = -1;
  if (visual) out.visual = std::make_shared<const ChunkVisualDescriptor>();
  return out;
}

// The index is the relation's position within its chunk. It sits in the low 28 bits, so it must
// stay below 1 << 28 or it would change the 12 above it.
PagedRelationRow resolved(std::uint32_t index, ResolvedAnchor start, ResolvedAnchor end) {
  return {0, (12u << 28) | index, 77, start, end};
}

TEST(PagedRows, AppendBehindTheSceneRowsWithRangesAndRecordsPerStream) {
  // Two scene rows and one scene range are already in the table.
  std::vector<InteractionGpu> rows(2);
  std::vector<RelationRowRange> ranges(1);
  const std::vector<ResidentRelationChunkPlacement> chunks{chunk(21, 2, false), chunk(22, 0, true),
                                                           chunk(23, 2, true, 0)};
  // One flat list for all chunks, divided by their relation counts: chunk 21 takes the first two,
  // chunk 22 none and chunk 23 the last two. The order must therefore match the chunk order.
  const std::vector<PagedRelationRow> relations{
      resolved(0, Vec3{1, 2, 3}, Vec3{4, 5, 6}),
      resolved(1, Vec3{1, 2, 3}, atoms_at(4, 768, kShifted)),
      resolved(0, points_at(2, 1536), atoms_at(5, 768, kShifted)),
      resolved(1, Vec3{7, 8, 9}, atoms_at(6, 768, kShifted)),
  };
  PagedStreamRecords streams;
  ASSERT_TRUE(append_paged_rows(chunks, relations, rows, ranges, streams).ok());

  ASSERT_EQ(rows.size(), 6u);
  // Both endpoints fixed: the row holds the points, no record.
  EXPECT_EQ(rows[2].start_width, (std::array<float, 4>{1, 2, 3, 3}));
  EXPECT_EQ(rows[2].end_period, (std::array<float, 4>{4, 5, 6, 10}));
  EXPECT_EQ(rows[2].metadata, (std::array<std::uint32_t, 4>{12u << 28, 77, 1, 0}));
  // The packed colour has red in its lowest byte. Its alpha 0x80 stays in the colour and is not
  // multiplied by the opacity 0.75, which goes to style[0].
  EXPECT_EQ(rows[2].color,
            (std::array<float, 4>{0x20 / 255.0f, 0x40 / 255.0f, 1.0f, 0x80 / 255.0f}));
  EXPECT_EQ(rows[2].style[0], 0.75f);
  EXPECT_EQ(rows[2].style[1], 0.55f);
  // The phase uses the position within the chunk, 0 and 1 for the first two relations, and not
  // their table rows 2 and 3.
  EXPECT_EQ(rows[2].style[2], glyph_phase(0, 10.0f));
  // Lanes 1 to 3 carry the start inset, end inset and depth mode of the chunk's style.
  EXPECT_EQ(rows[2].animation, (std::array<float, 4>{0, 2, 4, -1}));
  // A dynamic endpoint leaves both points at 0 for the resolver.
  EXPECT_EQ(rows[3].start_width, (std::array<float, 4>{0, 0, 0, 3}));
  EXPECT_EQ(rows[3].style[2], glyph_phase(1, 10.0f));
  EXPECT_EQ(rows[4].end_period, (std::array<float, 4>{0, 0, 0, 1}));  // solid: period 1
  EXPECT_EQ(rows[4].style[1], 1.0f);

  ASSERT_EQ(ranges.size(), 3u);
  // After kind and occurrence come the first row and the row count. The first row counts from the
  // start of the table, so the two scene rows push this range to row 2 and the next one to row 4.
  EXPECT_EQ(ranges[1], (RelationRowRange{0, 21, 2, 2, 0x80FF4020u, 0.75f}));
  // The chunk without relations adds no range; a visual descriptor makes kind 2.
  EXPECT_EQ(ranges[2], (RelationRowRange{2, 23, 4, 2, 0x80FF4020u, 0.75f}));

  // Rows 3 and 5 share one stream (world to one atom range); row 4 has its own.
  ASSERT_EQ(streams.size(), 2u);
  // The point (0, 0, 0) and row 0 occur in none of the relations. The lookup still finds the
  // stream because the key holds neither.
  const auto& shared = streams.at(key_of(Vec3{0, 0, 0}, atoms_at(0, 768, kShifted)));
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_EQ(shared[0].start, (std::array<float, 4>{1, 2, 3, 0}));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(shared[0].end[3]), 4u);
  // The first output word is the table row to fill. Records keep the order of the relations, so
  // row 3 comes before row 5.
  EXPECT_EQ(shared[0].output, (std::array<std::uint32_t, 4>{3, 1, 0, 0}));
  EXPECT_EQ(shared[1].output, (std::array<std::uint32_t, 4>{5, 1, 0, 0}));
  const auto& own = streams.at(key_of(points_at(0, 1536), atoms_at(0, 768, kShifted)));
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].output, (std::array<std::uint32_t, 4>{4, 0, 0, 0}));
}

TEST(PagedRows, StreamsStartOnBlockBoundariesBehindTheSceneRecords) {
  // Five scene records; paged streams of 3, 1 and 5 records follow.
  std::vector<RelationResolverGpu> table(5);
  table[4].output[0] = 99;
  PagedStreamRecords streams;
  const ResolvedAnchor world = Vec3{0, 0, 0};
  // The first output word tags the records by stream, 1 to 3, then 10, then 20 to 24, so the table
  // checks below can tell which record landed where.
  for (std::uint32_t i = 0; i < 3; ++i) {
    streams[key_of(world, atoms_at(0, 0, kIdentity))].push_back({{}, {}, {i + 1, 0, 0, 0}, {}});
  }
  streams[key_of(world, atoms_at(0, 12, kIdentity))].push_back({{}, {}, {10, 0, 0, 0}, {}});
  for (std::uint32_t i = 0; i < 5; ++i) {
    streams[key_of(world, instance_at(0, 0.0f))].push_back({{}, {}, {20 + i, 0, 0, 0}, {}});
  }
  auto plans = flatten_paged_streams(streams, table);
  ASSERT_TRUE(plans.ok());
  ASSERT_EQ(plans.value().size(), 3u);
  // Each stream starts at the next multiple of 4: 5 goes up to 8, 8 + 3 = 11 to 12, and 12 + 1 =
  // 13 to 16. Nothing is padded after the last stream, so the table ends at 16 + 5 = 21.
  const std::uint32_t firsts[] = {8, 12, 16};
  const std::uint32_t counts[] = {3, 1, 5};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(plans.value()[i].first, firsts[i]);
    EXPECT_EQ(plans.value()[i].count, counts[i]);
  }
  ASSERT_EQ(table.size(), 21u);
  EXPECT_EQ(table[4].output[0], 99u);  // the scene's records stay
  for (std::size_t pad : {5, 6, 7, 11, 15}) {
    EXPECT_EQ(table[pad], RelationResolverGpu{}) << pad;
  }
  EXPECT_EQ(table[8].output[0], 1u);
  EXPECT_EQ(table[12].output[0], 10u);
  EXPECT_EQ(table[20].output[0], 24u);
}

TEST(PagedSourceUniforms, RangesBindFromAlignedOffsetsAndCarryTheSkip) {
  struct Case {
    std::uint64_t offset;
    std::uint64_t size;
    AlignedRange expected;
  };
  // The offset is rounded down to a multiple of 256 and the skipped bytes are added to the size,
  // so the end of the range stays put. For 255 * 4 = 1020 the range starts at 768, skips 252 and
  // spans 12 + 252 = 264 bytes; both forms end at 1032.
  const Case cases[] = {
      {0, 120, {0, 120, 0}},          {12, 120, {0, 132, 12}},   {32, 64, {0, 96, 32}},
      {255 * 4, 12, {768, 264, 252}}, {256, 120, {256, 120, 0}}, {8224, 128, {8192, 160, 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const AlignedRange got = aligned_storage_range(c.offset, c.size);
    EXPECT_EQ(got.offset, c.expected.offset);
    EXPECT_EQ(got.size, c.expected.size);
    EXPECT_EQ(got.skipped, c.expected.skipped);
  }

  const RigidSourceConfig timeline = paged_rigid_timeline(0.375f, 1, 7);
  // The weight is read back by byte offset and not by field, so a changed struct layout fails here
  // if the constant does not follow. The buffer must be at least as large as the struct.
  std::array<std::byte, 48> bytes{};
  std::memcpy(bytes.data(), &timeline, sizeof(timeline));
  float weight = 0.0f;
  std::memcpy(&weight, bytes.data() + kRigidTimelineWeightByte, 4);
  EXPECT_EQ(weight, 0.375f);
  EXPECT_EQ(timeline.bounds[2], 1.0f);
  EXPECT_EQ(timeline.picking_style[3], 1u);
  // The neighbouring lane holds 1 as a float value, but this one holds the bits of the integer 7.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(timeline.bounds[3]), 7u);
  EXPECT_EQ(paged_row_window(3).picking_style, (std::array<std::uint32_t, 4>{0, 0, 0, 3}));
  EXPECT_EQ(paged_row_window(3).bounds, (std::array<float, 4>{}));
}

TEST(PagedSourceUniforms, SourceModelHoldsThePlacementItsInverseAndAnOpenTail) {
  // Turns y to z and z to -y, with scales 2 and 3 and a shift. With unequal scales the transpose
  // is not the inverse, so a shortcut for pure rotations would fail the product below.
  Mat4 placement = {2, 0, 0, 0, 0, 0, 3, 0, 0, -1, 0, 0, 5, 6, 7, 1};
  const ModelUniforms block = paged_source_model(placement);
  EXPECT_EQ(block.model_to_world, placement);
  EXPECT_EQ(block.previous_model_to_world, placement);
  // inverse x placement = identity
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      float sum = 0.0f;
      // Row r of the inverse times column c of the placement, both column-major.
      for (int k = 0; k < 4; ++k) sum += block.world_to_model[k * 4 + r] * placement[c * 4 + k];
      EXPECT_NEAR(sum, r == c ? 1.0f : 0.0f, 1e-6f) << r << "," << c;
    }
  }
  // Value initialisation would leave these words at 0, so the all-ones pattern has to be written
  // explicitly.
  for (std::uint32_t word : block.pick_pages_a) EXPECT_EQ(word, 0xFFFFFFFFu);
  for (std::uint32_t word : block.pick_pages_c) EXPECT_EQ(word, 0xFFFFFFFFu);
}

TEST(PagedSourceUniforms, TimelineWeightComesFromTheFirstTimelineOfBothFrames) {
  struct Timeline {
    std::uint64_t start_offset;
    std::uint64_t end_offset;
    float weight;
  };
  // The first entry shares only the start offset and must be passed over. The last two match both
  // offsets, and the earlier one, 0.6, wins over 0.9. Reversed offsets match nothing, so the order
  // of the frames matters.
  const std::vector<Timeline> timelines{
      {8192, 4096, 0.1f}, {8192, 12288, 0.6f}, {8192, 12288, 0.9f}};
  EXPECT_EQ(paged_timeline_weight(timelines, 8192, 12288), 0.6f);
  EXPECT_EQ(paged_timeline_weight(timelines, 12288, 8192), std::nullopt);
}

}  // namespace
}  // namespace vexora::render::paged_relation_streams_test
