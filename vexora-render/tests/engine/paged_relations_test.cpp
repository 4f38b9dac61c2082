/*
 * Exercises how chunks held on the GPU become drawable relations. A test registers payloads and
 * placements with the fixture's residency, raises the plan revision and syncs a frame. Only then
 * does it inspect what the sync left in the scene: relation rows, pick pages, streams and visual
 * arenas. The first tests cover what relations depend on, namely anchors that resolve to byte
 * ranges and timelines that pair two frames of an instance batch. The later ones cover grouping
 * into streams, rebuild counts, interned visual programs and refused input. The fixture and the
 * interaction table persist across syncs, so many checks compare one frame with the next.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "residency_test_support.hpp"
#include "vexora/core/representation/visual/builder.hpp"
#include "vexora/render/engine/chunk_residency.hpp"

namespace vexora::render::paged_relations_test {
namespace {

using core::EntityKind;
using core::PayloadKind;
using testing::chunk_key;
using testing::chunk_range;
using testing::CountingQueue;
using testing::Fixture;
using testing::make_fixture;
using testing::placement;
using testing::residency_text;
using webgpu::testing::device;
using webgpu::WebGpuDevice;

// An identity matrix with 5, 6 and 7 in elements 12 to 14. Chunk 1 is placed with it while the
// point chunk is expected to keep the identity, so a resolved row shows whether it carries its own
// placement's matrix.
constexpr Mat4 kShifted = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};

// Each key built here shares the leading 7, which is also the first field of the anchors below; an
// anchor that starts with 8 must therefore miss.
ResidentPayloadKey payload(std::uint64_t chunk, PayloadKind kind, std::uint64_t id) {
  return ResidentPayloadKey{7, chunk, kind, id};
}

// The batch and its two frames share chunk 3 and the payload kind, so the id alone tells 300, 301
// and 302 apart.
const ResidentPayloadKey kPoints = payload(2, PayloadKind::PointBatch, 200);
const ResidentPayloadKey kInstances = payload(3, PayloadKind::InstanceBatch, 300);
const ResidentPayloadKey kStartFrame = payload(3, PayloadKind::InstanceBatch, 301);
const ResidentPayloadKey kEndFrame = payload(3, PayloadKind::InstanceBatch, 302);
const ResidentPayloadKey kStill = payload(4, PayloadKind::InstanceBatch, 400);

// Chunk 1 (rows 1000-1009) placed as occurrence 11, point batch chunk 2
// (rows 2000-2004) as 12, instance batch chunk 3 (rows 500-503, with a
// timeline) as 13, and instance batch chunk 4 (no timeline) as 14.
void place_anchor_targets(Fixture& f) {
  // Residency and placement are registered separately: this makes the rows resident, and the
  // placement below gives them the occurrence that anchors name.
  f.residency.insert_structure_chunk(chunk_range(1, 10));
  ChunkPlacement atoms = placement(1, PagedRepresentation::Points);
  atoms.model_to_world = kShifted;
  atoms.occurrence = 11;
  f.residency.add_chunk_placement(atoms);

  ResidentRange points = chunk_range(2, 5);
  // The range and its placement are both given the point batch key; with different keys the
  // placement would not refer to these rows.
  points.key = kPoints;
  f.residency.insert_point_batch(points);
  ChunkPlacement point_placement = placement(2, PagedRepresentation::Points);
  point_placement.key = kPoints;
  point_placement.occurrence = 12;
  f.residency.add_point_placement(point_placement);

  auto geometry = std::make_shared<AnalyticTemplateGeometry>();
  // Template parts are numbered through the spheres first and then the capsules: parts 0 and 1 are
  // the spheres, part 2 is the capsule. The capsule is anchored at its midpoint, here (2, -1, 4).
  geometry->spheres = {{Vec3{0, 0, 0}, 0.5f}, {Vec3{1, 2, 3}, 0.5f}};
  geometry->capsules = {{Vec3{0, 0, 0}, 0.25f, Vec3{4, -2, 8}}};
  // The fields are first row, row count, key and byte offset. The frames have the same four rows
  // as the batch but their own offsets, 8192 and 12288, and those are what a resolved anchor
  // reports in place of 4096.
  f.residency.insert_instance_batch({500, 4, kInstances, 4096});
  f.residency.insert_instance_batch({0, 4, kStartFrame, 8192});
  f.residency.insert_instance_batch({0, 4, kEndFrame, 12288});
  f.residency.add_instance_timeline({kInstances, kStartFrame, kEndFrame, 0.25f});
  f.residency.add_instance_placement({kInstances, {2, 1}, 4, 13, geometry, std::nullopt});
  // With no timeline, start and end both fall back to the batch's own offset 256 and the weight to
  // 0.
  f.residency.insert_instance_batch({600, 2, kStill, 256});
  f.residency.add_instance_placement({kStill, {2, 1}, 2, 14, geometry, std::nullopt});
  // Announces the edits above. A test that adds relations afterwards raises the revision again
  // before it syncs.
  f.residency.raise_plan_revision();
}

// One sync prepares the residency, then a table of anchors is resolved against it. An anchor that
// cannot be resolved yields an empty optional, not an error.
TEST(SpatialAnchors, ResolveOnlyWhatIsResidentAndPlaced) {
  Fixture f = make_fixture();
  place_anchor_targets(f);
  CountingQueue queue{device().queue};
  auto done = f.sync(queue);
  ASSERT_TRUE(done.ok()) << done.error().text();

  using Row = ResidentRowLocation;
  using Instance = ResidentInstanceLocation;
  // Positions take 12 bytes a row. Chunk 1 starts at 12 * 64 * 1 = 768 and its ten rows fill 120
  // bytes; the point chunk starts at 12 * 64 * 2 = 1536 and its five rows fill 60.
  const std::uint64_t chunk_bytes = 12 * 64 * 1;
  struct Case {
    const char* what;
    SpatialAnchor anchor;
    // The whole location is compared, so a wrong offset, length, weight or matrix fails the case
    // just as a wrong row does.
    std::optional<ResolvedAnchor> expected;
  };
  // Source rows are turned into rows local to their batch: 1003 - 1000 = 3, 2004 - 2000 = 4, 502 -
  // 500 = 2. The end is exclusive, so 1009 resolves and 1010 does not. Dataset, chunk, occurrence
  // and target kind must agree as well: occurrence 12 exists but is refused as a chunk row.
  // Instances take 32 bytes each, which gives 128 for four rows and 64 for two.
  const Case cases[] = {
      {"explicit point", Vec3{1, 2, 3}, ResolvedAnchor{Vec3{1, 2, 3}}},
      {"chunk row", RowAnchor{7, 1, 11, 1003, AnchorTarget::ChunkRow},
       Row{ResidentRowKind::StructureAtoms, 3, chunk_bytes, 120, kShifted}},
      {"last chunk row", RowAnchor{7, 1, 11, 1009, AnchorTarget::ChunkRow},
       Row{ResidentRowKind::StructureAtoms, 9, chunk_bytes, 120, kShifted}},
      {"one past the chunk", RowAnchor{7, 1, 11, 1010, AnchorTarget::ChunkRow}, std::nullopt},
      {"before the chunk", RowAnchor{7, 1, 11, 999, AnchorTarget::ChunkRow}, std::nullopt},
      {"occurrence of another chunk", RowAnchor{7, 2, 11, 2000, AnchorTarget::ChunkRow},
       std::nullopt},
      {"another dataset", RowAnchor{8, 1, 11, 1003, AnchorTarget::ChunkRow}, std::nullopt},
      {"unplaced occurrence", RowAnchor{7, 1, 99, 1003, AnchorTarget::ChunkRow}, std::nullopt},
      {"point occurrence as a chunk row", RowAnchor{7, 2, 12, 2000, AnchorTarget::ChunkRow},
       std::nullopt},
      {"point row", RowAnchor{7, 2, 12, 2004, AnchorTarget::PointRow},
       Row{ResidentRowKind::Points, 4, 12 * 64 * 2, 60, testing::kIdentity}},
      {"instance row with a timeline", RowAnchor{7, 3, 13, 502, AnchorTarget::InstanceRow},
       Instance{2, Vec3{0, 0, 0}, 8192, 12288, 128, 0.25f}},
      {"instance row without a timeline", RowAnchor{7, 4, 14, 601, AnchorTarget::InstanceRow},
       Instance{1, Vec3{0, 0, 0}, 256, 256, 64, 0.0f}},
      {"instance row beyond the batch", RowAnchor{7, 3, 13, 504, AnchorTarget::InstanceRow},
       std::nullopt},
      {"template sphere", TemplatePartAnchor{7, 3, 13, 501, 1},
       Instance{1, Vec3{1, 2, 3}, 8192, 12288, 128, 0.25f}},
      {"template capsule midpoint", TemplatePartAnchor{7, 3, 13, 501, 2},
       Instance{1, Vec3{2, -1, 4}, 8192, 12288, 128, 0.25f}},
      {"template part beyond the template", TemplatePartAnchor{7, 3, 13, 501, 3}, std::nullopt},
      {"template part of a chunk occurrence", TemplatePartAnchor{7, 1, 11, 1003, 0},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(f.residency.resolve_spatial_anchor(c.anchor), c.expected);
  }

  // There is no sync between the eviction and the next lookup, so the resolver has to consult the
  // current residency and not the state of the last frame. The placement of occurrence 11 was not
  // withdrawn, yet the anchor no longer resolves.
  f.residency.evict(chunk_key(1));
  EXPECT_FALSE(f.residency.resolve_spatial_anchor(
      RowAnchor{7, 1, 11, 1003, AnchorTarget::ChunkRow}));
}

// Timelines are accepted as they are added and judged in the sync. A window whose batch is absent
// is skipped, whereas a resident batch with unusable frames fails the whole frame.
TEST(InstanceTimelines, FramesMustBeResidentUniqueAndOfTheBatchRows) {
  struct Case {
    const char* what;
    std::vector<InstanceTimelinePlan> timelines;
    bool fails;
    // Compared only for the cases that sync; a failed case stops at its error text.
    std::size_t resolved;
  };
  // This key is never inserted, so it can stand for a missing frame or a missing batch.
  const ResidentPayloadKey absent = payload(3, PayloadKind::InstanceBatch, 309);
  // Resident, but with five rows against the batch's four, so rows of the batch and the frame
  // cannot be paired one to one.
  const ResidentPayloadKey five_rows = payload(3, PayloadKind::InstanceBatch, 305);
  // The duplicated case swaps the frames of its second window, which shows that the batch key
  // alone makes a duplicate, not the whole window. The last case reuses the absent key as the
  // batch: its frames are resident, and still the window is left out without an error.
  const Case cases[] = {
      {"one window", {{kInstances, kStartFrame, kEndFrame, 0.5f}}, false, 1},
      {"duplicated",
       {{kInstances, kStartFrame, kEndFrame, 0.5f}, {kInstances, kEndFrame, kStartFrame, 0.5f}},
       true, 0},
      {"missing frame", {{kInstances, kStartFrame, absent, 0.5f}}, true, 0},
      {"row-incompatible", {{kInstances, kStartFrame, five_rows, 0.5f}}, true, 0},
      {"batch not resident: left out", {{absent, kStartFrame, kEndFrame, 0.5f}}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh fixture for each case keeps the windows of earlier cases from counting as
    // duplicates.
    Fixture f = make_fixture();
    f.residency.insert_instance_batch({500, 4, kInstances, 4096});
    f.residency.insert_instance_batch({0, 4, kStartFrame, 8192});
    f.residency.insert_instance_batch({0, 4, kEndFrame, 12288});
    f.residency.insert_instance_batch({0, 5, five_rows, 16384});
    for (const InstanceTimelinePlan& timeline : c.timelines) {
      f.residency.add_instance_timeline(timeline);
    }
    f.residency.raise_plan_revision();
    CountingQueue queue{device().queue};
    auto done = f.sync(queue);
    if (c.fails) {
      ASSERT_FALSE(done.ok());
      // All three kinds of failure share one error kind and one text, so the case name in the
      // trace is what tells them apart.
      EXPECT_EQ(done.error().kind(), RenderError::Kind::ChunkResidency);
      EXPECT_EQ(done.error().text(),
                "instance timeline window is duplicated, missing, or row-incompatible");
      continue;
    }
    ASSERT_TRUE(done.ok()) << done.error().text();
    EXPECT_EQ(f.residency.resolved_instance_timelines().size(), c.resolved);
  }
}

// The column lives in the same chunk as the relation batch and is told apart by payload kind and
// id.
const ResidentPayloadKey kRelations = payload(5, PayloadKind::RelationBatch, 700);
const ResidentPayloadKey kColumn = payload(5, PayloadKind::Attribute, 800);

// The first relation joins two world points and depends on no chunk. The second joins point row
// 2001 to chunk row 1004 of the given occurrence: 11 is placed by place_anchor_targets, while 99
// is not and leaves the second endpoint unresolvable.
std::shared_ptr<const std::vector<PagedRelation>> relations(std::uint64_t occurrence) {
  return std::make_shared<const std::vector<PagedRelation>>(std::vector<PagedRelation>{
      {Vec3{1, 1, 1}, Vec3{2, 2, 2}},
      {RowAnchor{7, 2, 12, 2001, AnchorTarget::PointRow},
       RowAnchor{7, 1, occurrence, 1004, AnchorTarget::ChunkRow}},
  });
}

// Asks for one column of the given width. The tests insert kColumn with width 4, so a request for
// 8 finds the column resident but does not match it.
std::shared_ptr<const ChunkVisualDescriptor> reads_column(std::uint32_t width) {
  return std::make_shared<const ChunkVisualDescriptor>(
      ChunkVisualDescriptor{{VisualColumnRef{kColumn, width}}});
}

// A placement that misses something it reads is left out whole and the frame still succeeds, so
// each case expects either everything or nothing of its two rows. This differs from a placement
// that was resolved earlier and then lost an anchor, which fails the sync.
TEST(PagedRelations, PlacementIsResolvedOnlyWhenEverythingItReadsIsResident) {
  struct Case {
    const char* what;
    RelationChunkPlacement placement;
    bool batch_resident;
    bool column_resident;
    bool resolved;
  };
  // Each refused case withholds a single requirement. Without a descriptor no column is read, so
  // the second case resolves although the column is not resident.
  const Case cases[] = {
      {"all resident", {kRelations, 21, relations(11), {}, reads_column(4)}, true, true, true},
      {"no visual descriptor", {kRelations, 21, relations(11), {}, nullptr}, true, false, true},
      {"column of another width", {kRelations, 21, relations(11), {}, reads_column(8)}, true,
       true, false},
      {"column not resident", {kRelations, 21, relations(11), {}, reads_column(4)}, true, false,
       false},
      {"anchor not resident", {kRelations, 21, relations(99), {}, reads_column(4)}, true, true,
       false},
      {"batch not resident", {kRelations, 21, relations(11), {}, reads_column(4)}, false, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f = make_fixture();
    place_anchor_targets(f);
    // Two rows from source row 3000 on, as many as relations() lists.
    if (c.batch_resident) f.residency.insert_relation_batch({3000, 2, kRelations});
    if (c.column_resident) {
      // Ten rows of 4 bytes fill the 40 bytes that start at offset 0.
      f.residency.insert_attribute_column({0, 40, 4, 10, AttributeLayout::Dense, kColumn});
    }
    f.residency.add_relation_placement(c.placement);
    f.residency.raise_plan_revision();
    CountingQueue queue{device().queue};
    auto done = f.sync(queue);
    ASSERT_TRUE(done.ok()) << done.error().text();
    // Three results must agree: the residency's resolved list, the rows built for the scene and
    // the pick page of chunk 5. A page without rows, or rows without a page, would show here.
    EXPECT_EQ(f.residency.resolved_relations().size(), c.resolved ? 1u : 0u);
    EXPECT_EQ(f.scene.paged_relations.rows.size(), c.resolved ? 2u : 0u);
    EXPECT_EQ(f.scene.pick_pages.page_for_chunk(7, 5, EntityKind::Relation).has_value(),
              c.resolved);
  }
}

// Follows one placement through three frames: built, unchanged, and with an anchor evicted.
TEST(PagedRelations, RowsCarryTheirPageAndEndpointsUntilAnAnchorIsEvicted) {
  Fixture f = make_fixture();
  place_anchor_targets(f);
  f.residency.insert_relation_batch({3000, 2, kRelations});
  f.residency.add_relation_placement({kRelations, 21, relations(11), {}, nullptr});
  f.residency.raise_plan_revision();
  CountingQueue queue{device().queue};
  auto done = f.sync(queue);
  ASSERT_TRUE(done.ok()) << done.error().text();

  std::size_t relation_pages = 0;
  for (const PagePlan& plan : f.scene.pick_pages.chunk_pages()) {
    // The atoms, points and instances placed as anchors may have pages of their own; only relation
    // pages are counted.
    if (plan.kind != EntityKind::Relation) continue;
    ++relation_pages;
    // The page keeps the batch's first source row, so local row 1 stands for source row 3001.
    EXPECT_EQ(plan.base, 3000u);
    EXPECT_EQ(plan.rows, 2u);
  }
  EXPECT_EQ(relation_pages, 1u);
  const auto& rows = f.scene.paged_relations.rows;
  ASSERT_EQ(rows.size(), 2u);
  const std::uint32_t page = *f.scene.pick_pages.page_for_chunk(7, 5, EntityKind::Relation);
  // The id packs 12 into the top four bits and the row within the page into the lower 28: row 0 is
  // 0xC0000000 and row 1 is 0xC0000001.
  EXPECT_EQ(rows[0].entity_id, 12u << 28);
  EXPECT_EQ(rows[1].entity_id, (12u << 28) | 1u);
  EXPECT_EQ(rows[1].page, page);
  // A world point passes through resolution unchanged, while the chunk anchor below becomes local
  // row 1004 - 1000 = 4 with the range and matrix of its placement.
  EXPECT_EQ(rows[0].start, ResolvedAnchor{(Vec3{1, 1, 1})});
  EXPECT_EQ(rows[1].end, ResolvedAnchor{(ResidentRowLocation{ResidentRowKind::StructureAtoms, 4,
                                                             12 * 64, 120, kShifted})});
  // The atom page was planned before the relation page rebuilt the pages:
  // the placement record still carries the token the frame ends with.
  EXPECT_EQ(f.scene.paged_chunks.placements.at(0).pick_page,
            *f.scene.pick_pages.page_for_chunk(7, 1, EntityKind::Atom));

  // An unchanged plan must cost nothing: the pages are not planned again and the queue sees no
  // write. The count is reset first, because the frame above did upload.
  const std::uint64_t epoch = f.scene.pick_pages.rebuild_epoch();
  queue.writes = 0;
  ASSERT_TRUE(f.sync(queue).ok());
  EXPECT_EQ(f.scene.pick_pages.rebuild_epoch(), epoch);
  EXPECT_EQ(queue.writes, 0);

  // The placement stays resolved, but its anchor's chunk is gone.
  f.residency.evict(chunk_key(1));
  // No plan revision is raised for the eviction, so the sync has to notice by itself that a
  // relation it already resolved points at rows that are gone.
  auto evicted = f.sync(queue);
  ASSERT_FALSE(evicted.ok());
  EXPECT_EQ(evicted.error().text(),
            residency_text("paged relation source occurrence is not resident"));
}

const ResidentPayloadKey kMoreRelations = payload(6, PayloadKind::RelationBatch, 701);

// World to point row 2001 and world to chunk row 1004, both of occurrences
// 12 and 11.
std::shared_ptr<const std::vector<PagedRelation>> world_anchored() {
  // Both relations start at a world point, so the kind of their end alone decides which stream
  // they join.
  return std::make_shared<const std::vector<PagedRelation>>(std::vector<PagedRelation>{
      {Vec3{1, 1, 1}, RowAnchor{7, 2, 12, 2001, AnchorTarget::PointRow}},
      {Vec3{2, 2, 2}, RowAnchor{7, 1, 11, 1004, AnchorTarget::ChunkRow}},
  });
}

// The first frame builds the table from a resident chunk, the second withdraws that chunk and
// expects the table to shrink back.
TEST(PagedRelations, RowsFollowTheResidentChunksAndFallBackToTheSceneRows) {
  Fixture f = make_fixture();
  place_anchor_targets(f);
  f.residency.insert_relation_batch({3000, 2, kRelations});
  // The column this placement reads is inserted one line later; the order does not matter, since
  // placements are resolved in the sync.
  f.residency.add_relation_placement({kRelations, 21, relations(11), {}, reads_column(4)});
  f.residency.insert_attribute_column({0, 40, 4, 10, AttributeLayout::Dense, kColumn});
  f.residency.raise_plan_revision();
  CountingQueue queue{device().queue};
  ASSERT_TRUE(f.sync(queue).ok());
  // A reference into the scene, so the checks after the second sync see the table as that sync
  // left it.
  const GpuInteractions<WebGpuDevice>& table = f.scene.semantic.interactions;
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[0].start_width[0], 1.0f);  // world to world: points kept
  ASSERT_EQ(table.ranges.size(), 1u);
  EXPECT_EQ(table.ranges[0].kind, 2u);  // the chunk has a visual descriptor
  EXPECT_EQ(table.ranges[0].key, 21u);
  // Two rows but one plan: the relation between two world points has nothing to fetch from an
  // arena, and only the anchored one needs a stream.
  ASSERT_EQ(table.paged_plans.size(), 1u);
  ASSERT_EQ(table.relation_streams.size(), 1u);
  EXPECT_TRUE(table.relation_streams[0].dynamic);  // ends on a structure row
  // The index is four times the class of the start plus the class of the end. A resident row
  // counts as 2, giving 10 here; a world point counts as 0 and an instance as 3.
  EXPECT_EQ(table.relation_streams[0].pipeline, 2 * 4 + 2);
  EXPECT_EQ(table.cull_streams.size(), 1u);
  EXPECT_EQ(table.glyph_count, 2u);

  // The relation chunk leaves the plan: back to the scene's own (empty) tables.
  f.residency.clear_plans();
  place_anchor_targets(f);
  ASSERT_TRUE(f.sync(queue).ok());
  EXPECT_EQ(f.residency.resolved_relations().size(), 0u);
  // The built counts describe the scene's own rows, so each vector must end exactly where those
  // end. This scene has no interactions of its own, which is why several checks also expect
  // emptiness.
  EXPECT_EQ(table.rows.size(), table.built_rows);
  EXPECT_EQ(table.ranges.size(), table.range_count);
  EXPECT_EQ(table.resolver_records.size(), table.built_records);
  EXPECT_EQ(table.relation_streams.size(), table.built_streams);
  EXPECT_TRUE(table.rows.empty());
  EXPECT_TRUE(table.paged_plans.empty());
  EXPECT_TRUE(table.cull_streams.empty());
  EXPECT_EQ(table.glyph_count, 0u);
}

// Two chunks list the same endpoints, so their rows can be fetched together: streams are grouped
// by source and not by chunk, while each chunk keeps its own range.
TEST(PagedRelations, ChunksWithIdenticalSourcesShareStreamsAndPointRowsStayStatic) {
  Fixture f = make_fixture();
  place_anchor_targets(f);
  f.residency.insert_relation_batch({3000, 2, kRelations});
  f.residency.insert_relation_batch({4000, 2, kMoreRelations});
  f.residency.add_relation_placement({kRelations, 21, world_anchored(), {}, nullptr});
  f.residency.add_relation_placement({kMoreRelations, 22, world_anchored(), {}, nullptr});
  f.residency.raise_plan_revision();
  CountingQueue queue{device().queue};
  auto done = f.sync(queue);
  ASSERT_TRUE(done.ok()) << done.error().text();
  const GpuInteractions<WebGpuDevice>& table = f.scene.semantic.interactions;
  ASSERT_EQ(table.rows.size(), 4u);
  ASSERT_EQ(table.ranges.size(), 2u);
  // The second chunk's rows follow the two of the first.
  EXPECT_EQ(table.ranges[1].first_row, 2u);
  // One stream per arena range and placement, holding the rows of both chunks.
  ASSERT_EQ(table.paged_plans.size(), 2u);
  ASSERT_EQ(table.relation_streams.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const PagedStreamPlan& plan = table.paged_plans[i];
    EXPECT_EQ(plan.count, 2u);
    // The order of the two plans is not relied on; the kind of the end tells which one is being
    // looked at.
    const bool points = plan.key.end.sub_kind == static_cast<std::uint8_t>(ResidentRowKind::Points);
    EXPECT_EQ(table.relation_streams[i].dynamic, !points) << i;
    // Each record names the table row it writes. Each chunk lists its point relation first, so the
    // four rows alternate: the point stream writes rows 0 and 2, the atom stream rows 1 and 3.
    EXPECT_EQ(table.resolver_records[plan.first].output[0], points ? 0u : 1u);
    EXPECT_EQ(table.resolver_records[plan.first + 1].output[0], points ? 2u : 3u);
  }
}

// A timeline weight can change every frame, so it has to reach the rows without the cost of a
// rebuild. Rebuilds and weight writes are counted separately to tell the two paths apart.
TEST(PagedRelations, AWeightChangeAloneRewritesInstanceWeightsWithoutRebuildingRows) {
  Fixture f = make_fixture();
  place_anchor_targets(f);
  f.residency.insert_relation_batch({3000, 1, kRelations});
  f.residency.add_relation_placement(
      {kRelations,
       21,
       std::make_shared<const std::vector<PagedRelation>>(std::vector<PagedRelation>{
           {RowAnchor{7, 3, 13, 502, AnchorTarget::InstanceRow}, Vec3{0, 0, 0}}}),
       {},
       nullptr});
  f.residency.raise_plan_revision();
  // Without an instance arena no instance endpoint can be bound.
  CountingQueue queue{device().queue};
  auto refused = f.sync(queue);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(),
            residency_text("paged relation source occurrence is not resident"));

  // Large enough for both frames: the later one ends at 12288 + 128 = 12416 bytes. The sources
  // below keep a pointer to this buffer, so it has to outlive the syncs.
  auto arena =
      device().device.create_buffer({"test instance transforms", 16384,
                                     webgpu::BufferUsage::STORAGE | webgpu::BufferUsage::COPY_DST});
  ASSERT_TRUE(arena.ok());
  PagedSources<WebGpuDevice> sources = f.sources();
  sources.instance_transforms = &arena.value();
  // Advances the frame number with each call and passes the sources that include the instance
  // arena.
  const auto sync = [&] {
    return f.residency.sync_scene(f.scene, device().device, queue, f.ledger, f.frame++, sources);
  };
  auto done = sync();
  ASSERT_TRUE(done.ok()) << done.error().text();
  GpuInteractions<WebGpuDevice>& table = f.scene.semantic.interactions;
  ASSERT_EQ(table.relation_streams.size(), 1u);
  // An instance start counts as 3 and a world end as 0, hence 12.
  EXPECT_EQ(table.relation_streams[0].pipeline, 3 * 4 + 0);
  // The refused sync above does not count as a rebuild.
  EXPECT_EQ(table.paged_rebuilds, 1u);
  // Cleared by hand, so that finding it set later can only be the work of the weight change.
  table.dynamic_dirty = false;
  const std::uint64_t writes = table.paged_weight_writes;

  // Moves the weight from 0.25 to 0.75 without raising the plan revision; the single relation with
  // an instance endpoint then accounts for one more write.
  f.residency.set_instance_timeline_weight(kInstances, 0.75f);
  ASSERT_TRUE(sync().ok());
  EXPECT_EQ(table.paged_rebuilds, 1u);
  EXPECT_EQ(table.paged_weight_writes, writes + 1);
  EXPECT_TRUE(table.dynamic_dirty);
  EXPECT_EQ(f.residency.resolved_instance_timelines()[0].weight, 0.75f);
}

// The scene's own rows and the paged rows share one table. Once the scene part replaces it, the
// residency must add its rows again although nothing in its own plan has changed.
TEST(PagedRelations, ASceneRowRebuildForcesAPagedRebuildInTheSameFrame) {
  Fixture f = make_fixture();
  place_anchor_targets(f);
  f.residency.insert_relation_batch({3000, 2, kRelations});
  f.residency.add_relation_placement({kRelations, 21, world_anchored(), {}, nullptr});
  f.residency.raise_plan_revision();
  CountingQueue queue{device().queue};
  ASSERT_TRUE(f.sync(queue).ok());
  // The second sync finds the keys unchanged, so the count below stays at one.
  ASSERT_TRUE(f.sync(queue).ok());
  GpuInteractions<WebGpuDevice>& table = f.scene.semantic.interactions;
  EXPECT_EQ(table.paged_rebuilds, 1u);

  // The scene's own rows are rebuilt (an empty scene): they replace the
  // whole table, and the paged keys go with them.
  const core::Scene scene;
  const VisualFallback<WebGpuDevice>& fb = f.scene.fallback;
  const InteractionSyncInputs<WebGpuDevice> inputs{
      scene,
      {},
      {},
      0,
      0,
      {},
      {&fb.instructions, &fb.parameters, &fb.properties, &fb.results, &fb.configuration},
      false,
      f.scene.layout(kInteractionGlyphTableLayout),
      f.scene.layout(kRelationCullingLayout)};
  // Called on the table directly and not through the residency, which therefore learns of the
  // replacement only from the lost keys.
  ASSERT_TRUE(table.sync(device().device, queue, inputs).ok());
  EXPECT_TRUE(table.rows.empty());
  // No plan revision is raised before this sync; the second rebuild comes from the table's state
  // alone.
  ASSERT_TRUE(f.sync(queue).ok());
  EXPECT_EQ(table.paged_rebuilds, 2u);
  EXPECT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.relation_streams.size(), 2u);
}

// Row 0 takes parameter 0's colour, later rows blue.
std::shared_ptr<const core::visual::VisualProgram> first_row_in(std::array<float, 4> colour) {
  namespace cv = core::visual;
  cv::VisualProgramBuilder b;
  auto parameter = b.declare_parameter(cv::ValueKind::Color, colour);
  auto row = b.entity_index();
  auto half = b.scalar(0.5f);
  auto blue = b.color(0.1f, 0.1f, 0.9f, 1.0f);
  EXPECT_TRUE(parameter.ok() && row.ok() && half.ok() && blue.ok());
  // Of the row numbers 0, 1, 2 and so on, only 0 is less than 0.5, so the comparison picks out the
  // first row.
  auto first = b.less(row.value(), half.value());
  auto colour_of = b.select_color(
      first.value(), b.handle_at<cv::ValueKind::Color>(parameter.value()), blue.value());
  EXPECT_TRUE(first.ok() && colour_of.ok());
  EXPECT_TRUE(b.set_output(cv::VisualOutput::BaseColor, colour_of.value()).ok());
  // Finishing consumes the builder, hence the move; nothing is added after this.
  auto program = std::move(b).finish();
  EXPECT_TRUE(program.ok());
  return std::make_shared<const cv::VisualProgram>(std::move(program).value());
}

// Repeats the same column reference the given number of times. The count serves to reach the limit
// on columns, and 0 describes visuals that read none.
std::shared_ptr<const ChunkVisualDescriptor> described(
    std::shared_ptr<const core::visual::VisualProgram> program,
    std::vector<core::visual::ParameterValue4> parameters, std::size_t columns) {
  auto d = std::make_shared<ChunkVisualDescriptor>();
  d->columns.assign(columns, VisualColumnRef{kColumn, 4});
  d->program = std::move(program);
  d->parameters = std::move(parameters);
  return d;
}

const ResidentPayloadKey kThirdRelations = payload(8, PayloadKind::RelationBatch, 702);

// Programs and parameter sets are stored once and shared, while each occurrence has a state of its
// own that points into them. The frames then check what a missing arena, a style change and a
// departing chunk do to those states.
TEST(PagedRelations, ChunkProgramsAreInternedOnceAndTheirStatesAddressArenasAndColumns) {
  // Occurrences 21 and 22 run one program with one value, 23 the same
  // program with another; 21 also reads a column at byte 40.
  Fixture f = make_fixture();
  place_anchor_targets(f);
  const auto program = first_row_in({1, 0, 0, 1});
  // An equal program built apart: interned as the same one.
  const auto twin = first_row_in({1, 0, 0, 1});
  f.residency.insert_relation_batch({3000, 2, kRelations});
  f.residency.insert_relation_batch({4000, 2, kMoreRelations});
  f.residency.insert_relation_batch({5000, 2, kThirdRelations});
  // Starts at byte 40, which the state must report as word 40 / 4 = 10.
  f.residency.insert_attribute_column({40, 40, 4, 10, AttributeLayout::Dense, kColumn});
  f.residency.add_relation_placement(
      {kRelations, 21, world_anchored(), {}, described(program, {{1, 0, 0, 1}}, 1)});
  f.residency.add_relation_placement(
      {kMoreRelations, 22, world_anchored(), {}, described(twin, {{1, 0, 0, 1}}, 0)});
  f.residency.add_relation_placement(
      {kThirdRelations, 23, world_anchored(), {}, described(program, {{0, 1, 0, 1}}, 0)});
  f.residency.raise_plan_revision();
  auto attributes = device().device.create_buffer(
      {"test attribute arena", 256, webgpu::BufferUsage::STORAGE | webgpu::BufferUsage::COPY_DST});
  ASSERT_TRUE(attributes.ok());
  PagedSources<WebGpuDevice> sources = f.sources();
  // Captures the sources by reference, so the attribute arena set further down reaches the later
  // calls.
  const auto sync = [&](CountingQueue& queue) {
    return f.residency.sync_scene(f.scene, device().device, queue, f.ledger, f.frame++, sources);
  };
  CountingQueue queue{device().queue};
  // Without the arena its columns lie in, 21 binds the disabled visuals.
  auto done = sync(queue);
  ASSERT_TRUE(done.ok()) << done.error().text();
  const GpuInteractions<WebGpuDevice>& table = f.scene.semantic.interactions;
  const PagedRelationVisualArenas<WebGpuDevice>& arenas = table.paged_visual_arenas;
  // Three placements reduce to one program and two entries, one entry for each distinct pair of
  // program and parameter values. The twin shows that programs are compared by content and not by
  // pointer.
  ASSERT_EQ(arenas.programs.size(), 1u);
  EXPECT_EQ(arenas.instructions.size(), program->instructions().size());
  ASSERT_EQ(arenas.entries.size(), 2u);
  EXPECT_EQ(arenas.parameters,
            (std::vector<core::visual::ParameterValue4>{{1, 0, 0, 1}, {0, 1, 0, 1}}));
  ASSERT_EQ(table.paged_visuals.size(), 3u);
  const VisualConfig& first = table.paged_visuals.at(21).slot.config;
  // Element 0 locates the instructions and element 1 the parameters. Occurrences 21 and 22 share
  // parameter 0, while 23 uses the value stored after it.
  EXPECT_EQ(first.arena_offsets[0], 0u);
  EXPECT_EQ(first.arena_offsets[1], 0u);
  EXPECT_EQ(table.paged_visuals.at(22).slot.config.arena_offsets[1], 0u);
  EXPECT_EQ(table.paged_visuals.at(23).slot.config.arena_offsets[1], 1u);
  EXPECT_EQ(first.property_offsets[0], 10u);  // words
  EXPECT_EQ(first.attribute_layouts[0], 1u);  // one f32 a row
  EXPECT_EQ(table.paged_visuals.at(21).properties, PagedPropertySource::Resident);
  EXPECT_EQ(table.paged_visuals.at(22).properties, PagedPropertySource::None);
  ASSERT_EQ(table.cull_streams.size(), 3u);
  // A zero here marks the stream that runs with disabled visuals; the streams of 22 and 23 read no
  // column and already carry the revision of their own state.
  EXPECT_EQ(table.cull_streams[0].change_key[3], 0u);
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(table.cull_streams[i].change_key,
              (std::array<std::uint64_t, 4>{arenas.revision, 0, 0,
                                            table.paged_visuals.at(21 + i).revision}))
        << i;
  }

  // Unchanged: nothing written, nothing rebuilt.
  const std::uint64_t builds = table.cull_stream_builds;
  queue.writes = 0;
  ASSERT_TRUE(sync(queue).ok());
  EXPECT_EQ(queue.writes, 0);

  // With the arena, a style-only change (a scene visual table moved): 21
  // binds its state, the other two streams are kept.
  sources.attributes = &attributes.value();
  // This counter makes the sync look at the styles again; the plan revision stays as it was.
  ++f.scene.visual_programs.generation;
  ASSERT_TRUE(sync(queue).ok());
  EXPECT_EQ(table.cull_streams[0].change_key[3], table.paged_visuals.at(21).revision);
  EXPECT_NE(table.cull_streams[0].change_key[3], 0u);
  // Exactly one more stream is built, so those of 22 and 23 were reused.
  EXPECT_EQ(table.cull_stream_builds, builds + 1);

  // 22 leaves: its state goes, the interned entries stay where they are.
  f.residency.clear_plans();
  place_anchor_targets(f);
  f.residency.add_relation_placement(
      {kRelations, 21, world_anchored(), {}, described(program, {{1, 0, 0, 1}}, 1)});
  f.residency.add_relation_placement(
      {kThirdRelations, 23, world_anchored(), {}, described(program, {{0, 1, 0, 1}}, 0)});
  f.residency.raise_plan_revision();
  ASSERT_TRUE(sync(queue).ok());
  EXPECT_EQ(table.paged_visuals.size(), 2u);
  EXPECT_FALSE(table.paged_visuals.contains(22));
  // Offsets must not move when a neighbour leaves, since the state of 23 was built with them.
  EXPECT_EQ(table.paged_visuals.at(23).slot.config.arena_offsets[1], 1u);
  EXPECT_EQ(arenas.entries.size(), 2u);
}

// Covers both limits of a descriptor from either side: the number of columns and the highest
// offset a column may start at.
TEST(PagedRelations, ADescriptorBeyondWhatTheArenaAddressesFailsTheFrame) {
  // Offsets travel as u32 words: a column must start below 2^34 bytes.
  constexpr std::uint64_t kWordLimit = std::uint64_t{1} << 34;
  struct Case {
    const char* what;
    std::size_t columns;
    std::uint64_t offset;
    bool fails;
  };
  // The last accepted offset is 2^34 - 4 bytes, word 4294967295, the largest a u32 holds. At 2^34
  // the word would be 2^32, which no longer fits.
  const Case cases[] = {
      {"four columns", 4, 0, false},
      {"five columns", 5, 0, true},
      {"the last word below the limit", 1, kWordLimit - 4, false},
      {"at the limit", 1, kWordLimit, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f = make_fixture();
    place_anchor_targets(f);
    f.residency.insert_relation_batch({3000, 2, kRelations});
    // No attribute arena is passed to these syncs, so the column can claim an offset far beyond
    // any real buffer.
    f.residency.insert_attribute_column({c.offset, 40, 4, 10, AttributeLayout::Dense, kColumn});
    f.residency.add_relation_placement({kRelations,
                                        21,
                                        world_anchored(),
                                        {},
                                        described(first_row_in({1, 0, 0, 1}), {}, c.columns)});
    f.residency.raise_plan_revision();
    CountingQueue queue{device().queue};
    auto done = f.sync(queue);
    if (!c.fails) {
      ASSERT_TRUE(done.ok()) << done.error().text();
      EXPECT_EQ(f.scene.semantic.interactions.paged_visuals.at(21).slot.config.property_offsets[0],
                static_cast<std::uint32_t>(c.offset / 4));
      continue;
    }
    ASSERT_FALSE(done.ok());
    // Too many columns and too large an offset are reported with the same text.
    EXPECT_EQ(done.error().text(),
              "resource \"paged relation visual arena\" exceeds device limit 256");
    // The keys stay unstored: the next frame fails alike.
    EXPECT_FALSE(f.sync(queue).ok());
  }
}

}  // namespace
}  // namespace vexora::render::paged_relations_test
