/*
 * Checks how resident chunks, trajectory frames, bonds and instance batches become GPU placement
 * records, draw commands and pick pages. A typical test inserts ranges and placements into the
 * fixture's residency, raises the plan revision and calls sync, then looks at the resulting
 * batches or reads the buffers back from the device. The residency, pick pages, batches and ledger
 * live on in the fixture between syncs, so a second sync shows what a later frame keeps, rewrites
 * or drops. The write count of the queue tells whether a frame uploaded anything at all. The order
 * of calls matters: a plan already resolved does not take in a batch that becomes resident later
 * until the revision is raised again.
 */
#include "vexora/render/engine/chunk_residency.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "residency_test_support.hpp"

namespace vexora::render::chunk_residency_test {
namespace {

using core::EntityKind;
using core::PayloadKind;
using testing::chunk_key;
using testing::chunk_range;
using testing::CountingQueue;
using testing::Fixture;
using testing::kIdentity;
using testing::make_fixture;
using testing::placement;
using testing::residency_text;
using webgpu::WebGpuDevice;
using webgpu::testing::check_text;
using webgpu::testing::device;
using webgpu::testing::read_storage_buffer;

// Shaders index the arenas with u32 elements, so a byte offset must be a multiple of the element
// size and its quotient must fit in 32 bits. Coordinates count 4-byte words, clusters and bonds
// count 16-byte records.
TEST(PagedOffsets, AlignmentThenU32Range) {
  struct Case {
    const char* what;
    // The three index functions share one signature, so a plain function pointer lets a single
    // loop drive them all.
    RenderResult<std::uint32_t> (*index)(std::uint64_t);
    std::uint64_t offset;
    std::optional<std::uint32_t> index_value;
    const char* reason;
  };
  // The limits sit one element below 2^32: 17179869180 / 4 and 68719476720 / 16 both give
  // 0xFFFFFFFF, and one element more gives 2^32, which no longer fits. The misaligned offsets are
  // small on purpose, so that range cannot be the reason for the refusal: 6 is no multiple of 4,
  // while 4 and 8 are no multiples of 16.
  const Case cases[] = {
      {"coordinates at the limit", chunk_word_index, 17179869180ull, 0xFFFFFFFFu, ""},
      {"coordinates one word beyond", chunk_word_index, 17179869184ull, std::nullopt,
       "paged chunk arena offset exceeds local u32 addressing"},
      {"coordinates misaligned", chunk_word_index, 6, std::nullopt,
       "paged chunk arena offset is misaligned"},
      {"clusters at the limit", chunk_vector_index, 68719476720ull, 0xFFFFFFFFu, ""},
      {"clusters beyond", chunk_vector_index, 68719476736ull, std::nullopt,
       "paged chunk arena offset exceeds local u32 addressing"},
      {"clusters misaligned", chunk_vector_index, 4, std::nullopt,
       "paged chunk arena offset is misaligned"},
      {"bonds at the limit", bond_record_index, 68719476720ull, 0xFFFFFFFFu, ""},
      {"bonds beyond", bond_record_index, 68719476736ull, std::nullopt,
       "paged bond arena offset exceeds local u32 addressing"},
      {"bonds misaligned", bond_record_index, 8, std::nullopt,
       "paged bond arena offset is misaligned"},
      {"bonds second record", bond_record_index, 16, 1u, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = c.index(c.offset);
    if (c.index_value) {
      ASSERT_TRUE(result.ok()) << result.error().text();
      EXPECT_EQ(result.value(), *c.index_value);
    } else {
      // A refusal must carry the right reason as well: misalignment and overflow are separate
      // messages, and bonds name their own arena.
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().text(), residency_text(c.reason));
    }
  }
}

// The GPU reads these structs by raw byte offset, so moving or resizing a member shifts what the
// shaders see without a compile error. The read-back tests below lean on the same numbers: 112
// bytes make a chunk record 28 words long and 96 bytes make a bond record 24, with byte 64 at word
// 16 in both.
TEST(PagedRecords, FieldsSitAtTheirOffsets) {
  EXPECT_EQ(offsetof(PlacementGpu, coordinate_base), 64u);
  EXPECT_EQ(offsetof(PlacementGpu, radius_base), 68u);
  EXPECT_EQ(offsetof(PlacementGpu, cluster_base), 72u);
  EXPECT_EQ(offsetof(PlacementGpu, cluster_count), 76u);
  EXPECT_EQ(offsetof(PlacementGpu, local_rows), 80u);
  EXPECT_EQ(offsetof(PlacementGpu, pick_page), 84u);
  EXPECT_EQ(offsetof(PlacementGpu, color), 88u);
  EXPECT_EQ(offsetof(PlacementGpu, representation), 92u);
  EXPECT_EQ(offsetof(PlacementGpu, size), 96u);
  EXPECT_EQ(offsetof(PlacementGpu, cluster_padding), 100u);
  EXPECT_EQ(offsetof(PlacementGpu, dynamic_coordinates), 104u);
  EXPECT_EQ(offsetof(PlacementGpu, padding), 108u);
  EXPECT_EQ(sizeof(PlacementGpu), 112u);
  EXPECT_EQ(offsetof(BondPlacementGpu, bond_base), 64u);
  EXPECT_EQ(offsetof(BondPlacementGpu, bond_count), 68u);
  EXPECT_EQ(offsetof(BondPlacementGpu, pick_page), 72u);
  EXPECT_EQ(offsetof(BondPlacementGpu, color), 76u);
  EXPECT_EQ(offsetof(BondPlacementGpu, radius), 80u);
  EXPECT_EQ(offsetof(BondPlacementGpu, padding), 84u);
  EXPECT_EQ(sizeof(BondPlacementGpu), 96u);
  EXPECT_EQ(offsetof(TrajectoryWindowGpu, interpolation), 16u);
  EXPECT_EQ(sizeof(TrajectoryWindowGpu), 32u);
}

// A window record takes 32 bytes, and a count of zero is still sized as one record, so the buffer
// size is never zero.
TEST(PagedRecords, TrajectoryWindowBytes) {
  using paged_chunks::lowering::bytes_for;
  EXPECT_EQ(bytes_for(0).value(), 32u);
  EXPECT_EQ(bytes_for(1).value(), 32u);
  // The largest count that fits: 0x07FFFFFFFFFFFFFF * 32 is 2^64 - 32. One window more would be
  // exactly 2^64 and wrap to 0, so it has to be reported as an overflow rather than returned as a
  // tiny size.
  EXPECT_EQ(bytes_for(0x07FFFFFFFFFFFFFFull).value(), 0xFFFFFFFFFFFFFFE0ull);
  auto overflow = bytes_for(0x0800000000000000ull);
  ASSERT_FALSE(overflow.ok());
  EXPECT_EQ(overflow.error().text(), residency_text("paged chunk buffer size overflow"));
}

// Creation checks the upload ring and the arena pages up front, so a bad configuration fails here
// and not in a later frame. Each case changes one field of a default configuration, which ties the
// refusal to that field.
TEST(BondResidency, RefusesAnInvalidArenaOrRing) {
  struct Case {
    const char* what;
    EngineConfig config;
    std::string text;
  };
  EngineConfig in_flight;
  // One byte over the capacity is the smallest budget that breaks the rule.
  in_flight.upload_in_flight_budget = in_flight.upload_capacity + 1;
  EngineConfig alignment;
  alignment.upload_alignment = 3;
  EngineConfig pages;
  pages.arena_page_count = 0;
  const Case cases[] = {
      {"in-flight budget above the capacity", in_flight, "upload ring configuration is invalid"},
      {"alignment 3", alignment, "upload ring configuration is invalid"},
      {"no pages", pages, "page size and page count must both be non-zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto made = BondGpuResidency<WebGpuDevice>::create(device().device, c.config);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().kind(), RenderError::Kind::ChunkResidency);
    // These messages are compared as they stand, whereas the arena errors elsewhere in these tests
    // go through residency_text.
    EXPECT_EQ(made.error().text(), c.text);
  }
  // The default configuration must pass. The resolved revision starts at 0, before a plan has been
  // resolved, while the generation starts at 1.
  auto defaults = BondGpuResidency<WebGpuDevice>::create(device().device, EngineConfig{});
  ASSERT_TRUE(defaults.ok()) << defaults.error().text();
  EXPECT_EQ(defaults.value().placeholder().size(), 256u);
  EXPECT_EQ(defaults.value().generation(), 1u);
  EXPECT_EQ(defaults.value().resolved_revision(), 0u);
}

// The first sync rebuilds the pick pages even though the plans are empty, and the second finds
// nothing changed and leaves the epoch alone. Buffers and bind groups stay absent, so code that
// draws must cope with their being unset.
TEST(ChunkResidency, EmptyPlansUploadNothingAndRebuildPagesOnce) {
  Fixture f = make_fixture();
  CountingQueue queue{device().queue};
  const std::uint64_t before = f.scene.pick_pages.rebuild_epoch();
  ASSERT_TRUE(f.sync(queue).ok());
  const std::uint64_t after_first = f.scene.pick_pages.rebuild_epoch();
  EXPECT_EQ(after_first, before + 1);
  ASSERT_TRUE(f.sync(queue).ok());
  EXPECT_EQ(f.scene.pick_pages.rebuild_epoch(), after_first);
  EXPECT_EQ(queue.writes, 0);
  EXPECT_FALSE(f.scene.paged_chunks.buffers.has_value());
  EXPECT_FALSE(f.scene.paged_chunks.bind_group.has_value());
  EXPECT_FALSE(f.scene.paged_bonds.buffers.has_value());
  EXPECT_FALSE(f.scene.paged_bonds.bind_group.has_value());
  EXPECT_EQ(check_text(device().device), "ok");
}

// Calls the later steps directly, without the sync that would allocate the buffers. They must
// return an error instead of touching an absent buffer, and nothing may reach the queue.
TEST(ChunkResidency, CommandsAndBindRefuseMissingBuffers) {
  Fixture f = make_fixture();
  CountingQueue queue{device().queue};
  auto commands = f.scene.paged_chunks.sync_commands(queue);
  ASSERT_FALSE(commands.ok());
  EXPECT_EQ(commands.error().text(),
            residency_text("paged chunk buffers were not allocated for a non-empty plan"));
  auto chunk_bind =
      f.scene.paged_chunks.bind(device().device, f.scene.layout(kPagedChunksLayout),
                                f.scene.layout(kPagedChunkDrawingLayout), f.sources());
  ASSERT_FALSE(chunk_bind.ok());
  // Writing commands and binding share one precondition for chunks, so both report the same
  // message.
  EXPECT_EQ(chunk_bind.error().text(), commands.error().text());
  auto bond_bind = f.scene.paged_bonds.bind(device().device, f.scene.layout(kPagedBondsLayout),
                                            f.scene.layout(kPagedBondDrawingLayout), f.sources());
  ASSERT_FALSE(bond_bind.ok());
  EXPECT_EQ(bond_bind.error().text(),
            residency_text("paged bond buffers were not allocated for a non-empty plan"));
  EXPECT_EQ(queue.writes, 0);
}

TEST(ChunkResidency, PointsThenSpacefillShareTheVisibleRowArena) {
  // 130 rows is exactly the 100 of chunk 1 plus the 30 of chunk 2, so the plan fills the arena to
  // the last row.
  Fixture f = make_fixture(130);
  f.residency.insert_structure_chunk(chunk_range(1, 100));
  f.residency.insert_structure_chunk(chunk_range(2, 30));
  f.residency.add_chunk_placement(placement(1, PagedRepresentation::Points));
  // Chunk 3 is never resident: skipped, the others written.
  f.residency.add_chunk_placement(placement(3, PagedRepresentation::Points));
  f.residency.add_chunk_placement(placement(2, PagedRepresentation::Spacefill));
  f.residency.raise_plan_revision();
  CountingQueue queue{device().queue};
  auto done = f.sync(queue);
  ASSERT_TRUE(done.ok()) << done.error().text();

  const auto& batch = f.scene.paged_chunks;
  ASSERT_EQ(batch.placements.size(), 2u);
  // Rows are totalled per representation, points first and spacefill second. The absent chunk 3
  // adds nothing to the points.
  EXPECT_EQ(batch.representation_rows, (std::array<std::uint32_t, 2>{100, 30}));
  // This is a maximum over the placements, not a sum: chunk 1 has 2 clusters and chunk 2 has 1.
  EXPECT_EQ(batch.largest_cluster_count, 2u);
  ASSERT_TRUE(batch.buffers && batch.bind_group);
  auto& opened = device();
  const auto commands =
      testing::words(read_storage_buffer(opened, batch.buffers->commands, 32));
  // Two indirect draws of four words: vertex count, instance count, first vertex, first instance.
  // Both instance counts are uploaded as 0. The spacefill draw starts at instance 100 because the
  // points own rows 0 to 99 of the shared arena, and overlapping ranges would make one draw show
  // the rows of the other.
  EXPECT_EQ(commands, (std::vector<std::uint32_t>{6, 0, 0, 0, 6, 0, 0, 100}));

  // The second record as the GPU holds it: spacefill of chunk 2.
  const auto words =
      testing::words(read_storage_buffer(opened, batch.buffers->placements, 224));
  // One record is 112 bytes, or 28 words, so the second placement begins at word 28. An index
  // below is the field's byte offset divided by 4: coordinate_base at byte 64 is word 16.
  const std::uint32_t* second = words.data() + 28;
  // The arena offset in bytes, 12 * 64 * 2 = 1536, becomes the word index 384.
  EXPECT_EQ(second[16], 12u * 64 * 2 / 4);  // coordinate_base
  EXPECT_EQ(second[17], 128u);              // radius_base
  EXPECT_EQ(second[18], 2u);                // cluster_base
  EXPECT_EQ(second[19], 1u);                // cluster_count
  EXPECT_EQ(second[20], 30u);               // local_rows
  EXPECT_EQ(second[21], *f.scene.pick_pages.page_for_chunk(7, 2, EntityKind::Atom));
  EXPECT_EQ(second[22], 0xFF00FF00u);
  EXPECT_EQ(second[23], 1u);
  float size = 0;
  float padding = 0;
  // The buffer comes back as 32-bit words, so the two floats are recovered by copying their bits;
  // a cast would convert the integer value instead.
  std::memcpy(&size, &second[24], 4);
  std::memcpy(&padding, &second[25], 4);
  EXPECT_EQ(size, 2.0f);
  EXPECT_EQ(padding, 3.0f);
  // No trajectory window names chunk 2, so its coordinates count as static.
  EXPECT_EQ(second[26], 0u);
  EXPECT_EQ(batch.placements[0].cluster_padding, 0.0f);  // points carry no padding
  // Placements, windows untouched (none), commands.
  EXPECT_EQ(queue.writes, 2);
  EXPECT_EQ(check_text(opened.device), "ok");

  // Unchanged: nothing is written and the pages stay as they were.
  const std::uint64_t epoch = f.scene.pick_pages.rebuild_epoch();
  // The counter adds up over the life of the queue, so it is cleared to count the next sync alone.
  queue.writes = 0;
  ASSERT_TRUE(f.sync(queue).ok());
  EXPECT_EQ(queue.writes, 0);
  EXPECT_EQ(f.scene.pick_pages.rebuild_epoch(), epoch);
}

// The programs read the placement count as the length of the bound
// placements: a plan that shrinks without a residency change still binds
// anew, or the culls would keep reading the dropped placement.
TEST(ChunkResidency, APlanOfFewerPlacementsBindsFewerRecords) {
  Fixture f = make_fixture();
  f.residency.insert_structure_chunk(chunk_range(1, 10));
  f.residency.insert_structure_chunk(chunk_range(2, 10));
  f.residency.add_chunk_placement(placement(1, PagedRepresentation::Points));
  f.residency.add_chunk_placement(placement(2, PagedRepresentation::Spacefill));
  f.residency.raise_plan_revision();
  CountingQueue queue{device().queue};
  ASSERT_TRUE(f.sync(queue).ok());
  const auto& batch = f.scene.paged_chunks;
  // The first entry is the number of placements the bind group covers, here one for points and one
  // for spacefill.
  EXPECT_EQ(batch.bound_records, (std::array<std::size_t, 2>{2, 0}));

  // Clearing the plans drops the placements but not the resident data, so chunk 2 can be placed
  // again without a new insert. The set of resident chunks is therefore unchanged, and the shorter
  // plan alone has to cause the new binding.
  f.residency.clear_plans();
  f.residency.add_chunk_placement(placement(2, PagedRepresentation::Spacefill));
  f.residency.raise_plan_revision();
  ASSERT_TRUE(f.sync(queue).ok());
  ASSERT_EQ(batch.placements.size(), 1u);
  EXPECT_EQ(batch.bound_records, (std::array<std::size_t, 2>{1, 0}));
  ASSERT_TRUE(batch.bind_group && batch.draw_group);
  EXPECT_EQ(check_text(device().device), "ok");
}

// The two placements need 100 + 30 = 130 rows. A capacity of 130 is accepted and 129 is refused,
// so the limit is inclusive.
TEST(ChunkResidency, VisibleRowCapacityIsABoundary) {
  for (const std::uint32_t capacity : {130u, 129u}) {
    SCOPED_TRACE(capacity);
    Fixture f = make_fixture(capacity);
    f.residency.insert_structure_chunk(chunk_range(1, 100));
    f.residency.insert_structure_chunk(chunk_range(2, 30));
    f.residency.add_chunk_placement(placement(1, PagedRepresentation::Points));
    f.residency.add_chunk_placement(placement(2, PagedRepresentation::Spacefill));
    f.residency.raise_plan_revision();
    CountingQueue queue{device().queue};
    auto done = f.sync(queue);
    if (capacity == 130) {
      EXPECT_TRUE(done.ok()) << done.error().text();
    } else {
      ASSERT_FALSE(done.ok());
      EXPECT_EQ(done.error().text(),
                residency_text("paged placements exceed the bounded visible-row arena"));
      // The capacity is checked before the first upload, so a refused plan leaves no partly
      // written buffers.
      EXPECT_EQ(queue.writes, 0);
    }
  }
}

// Padding matters to spacefill, where an infinite value fails the frame. Points ignore the field
// and store 0, so the same infinity must not fail them or leak into the GPU record.
TEST(ChunkResidency, SpacefillPaddingMustBeFinite) {
  const float inf = std::numeric_limits<float>::infinity();
  for (const auto representation : {PagedRepresentation::Spacefill, PagedRepresentation::Points}) {
    Fixture f = make_fixture();
    f.residency.insert_structure_chunk(chunk_range(1, 10));
    f.residency.add_chunk_placement(placement(1, representation, inf));
    f.residency.raise_plan_revision();
    CountingQueue queue{device().queue};
    auto done = f.sync(queue);
    if (representation == PagedRepresentation::Spacefill) {
      ASSERT_FALSE(done.ok());
      EXPECT_EQ(done.error().text(),
                residency_text("paged spacefill radius exceeds finite GPU geometry"));
    } else {
      ASSERT_TRUE(done.ok()) << done.error().text();
      ASSERT_EQ(f.scene.paged_chunks.placements.size(), 1u);
      EXPECT_EQ(f.scene.paged_chunks.placements[0].cluster_padding, 0.0f);
    }
  }
}

TEST(ChunkResidency, MisalignedChunkOffsetFailsTheFrame) {
  Fixture f = make_fixture();
  ResidentRange range = chunk_range(1, 10);
  // Coordinates are addressed in 4-byte words and 6 is no multiple of 4. Rounding down would read
  // from the middle of other data, so the whole frame fails.
  range.coordinate_offset = 6;
  f.residency.insert_structure_chunk(range);
  f.residency.add_chunk_placement(placement(1, PagedRepresentation::Points));
  f.residency.raise_plan_revision();
  CountingQueue queue{device().queue};
  auto done = f.sync(queue);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().text(), residency_text("paged chunk arena offset is misaligned"));
}

// Eviction removes a chunk from the next resolved plan without an error, even with its placement
// still listed. The surviving chunk is the target of a trajectory window, which marks its
// coordinates as dynamic.
TEST(ChunkResidency, EvictedPayloadIsNotResidentAndTrajectoryMarksDynamic) {
  Fixture f = make_fixture();
  f.residency.insert_structure_chunk(chunk_range(1, 10));
  f.residency.insert_structure_chunk(chunk_range(2, 10));
  const ResidentPayloadKey start = chunk_key(50, PayloadKind::Trajectory);
  const ResidentPayloadKey end = chunk_key(51, PayloadKind::Trajectory);
  f.residency.insert_trajectory_frame({4096, 10, start});
  f.residency.insert_trajectory_frame({8192, 10, end});
  f.residency.add_chunk_placement(placement(1, PagedRepresentation::Points));
  f.residency.add_chunk_placement(placement(2, PagedRepresentation::Points));
  f.residency.add_trajectory_window({chunk_key(2), start, end, 0.25f});
  f.residency.raise_plan_revision();
  // The placement of chunk 1 stays in the plan; the sync below has to skip it because its key no
  // longer resolves.
  f.residency.evict(chunk_key(1));
  EXPECT_FALSE(f.residency.resident_range(chunk_key(1)));
  // The same chunk under another payload id is another key.
  ResidentPayloadKey other = chunk_key(2);
  // Lookups compare the payload id too, so data of an older or newer payload is not mistaken for
  // this one.
  other.payload += 1;
  EXPECT_FALSE(f.residency.resident_range(other));

  CountingQueue queue{device().queue};
  ASSERT_TRUE(f.sync(queue).ok());
  const auto& batch = f.scene.paged_chunks;
  ASSERT_EQ(batch.placements.size(), 1u);
  EXPECT_EQ(batch.placements[0].dynamic_coordinates, 1u);
  ASSERT_EQ(batch.windows.size(), 1u);
  // The window writes to 1536 / 4 = 384, the word where chunk 2 keeps its coordinates. The frames
  // are read from 4096 / 4 = 1024 and 8192 / 4 = 2048.
  EXPECT_EQ(batch.windows[0].output_base, 12u * 64 * 2 / 4);
  EXPECT_EQ(batch.windows[0].start_base, 1024u);
  EXPECT_EQ(batch.windows[0].end_base, 2048u);
  EXPECT_EQ(batch.windows[0].count, 10u);
  EXPECT_EQ(batch.largest_window_rows, 10u);
  EXPECT_EQ(queue.writes, 3);  // placements, windows, commands
}

// A window pairs frame rows with chunk rows one to one, so 9 rows against 10 must fail. The chunk
// has no placement here, which shows that windows are checked in their own right.
TEST(ChunkResidency, TrajectoryWindowRowsMustMatchTheChunk) {
  Fixture f = make_fixture();
  f.residency.insert_structure_chunk(chunk_range(1, 10));
  const ResidentPayloadKey start = chunk_key(50, PayloadKind::Trajectory);
  f.residency.insert_trajectory_frame({0, 9, start});
  f.residency.add_trajectory_window({chunk_key(1), start, start, 0.5f});
  f.residency.raise_plan_revision();
  CountingQueue queue{device().queue};
  auto done = f.sync(queue);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().kind(), RenderError::Kind::ChunkResidency);
  EXPECT_EQ(done.error().text(), "trajectory frame window is not aligned to its structure chunk");
}

// The steps of a sync run in order and stop at the first error. The bond plan here is valid, so
// its missing buffers can only come from the chunk step having failed before it.
TEST(ChunkResidency, AFailingStepEndsTheFrameBeforeTheBonds) {
  Fixture f = make_fixture();
  f.residency.insert_structure_chunk(chunk_range(1, 10));
  f.residency.add_chunk_placement(placement(1, PagedRepresentation::Points));
  const ResidentPayloadKey frame = chunk_key(50, PayloadKind::Trajectory);
  f.residency.insert_trajectory_frame({0, 9, frame});
  f.residency.add_trajectory_window({chunk_key(1), frame, frame, 0.5f});
  f.residency.raise_plan_revision();
  const ResidentPayloadKey bonds{7, 1, PayloadKind::BondTopology, 501};
  f.residency.bonds().insert_bond_payload(bonds, {0, 1000, 4});
  f.residency.bonds().add_placement(1, {bonds, kIdentity, 0xFFu, 0.2f});
  f.residency.bonds().raise_plan_revision();
  CountingQueue queue{device().queue};
  ASSERT_FALSE(f.sync(queue).ok());
  // The failed frame is not recorded as done, so a later sync does not take it for up to date.
  EXPECT_FALSE(f.scene.paged_chunks.recorded.has_value());
  EXPECT_FALSE(f.scene.paged_bonds.buffers.has_value());
  EXPECT_EQ(queue.writes, 0);

  // The frame aligned with the chunk: every step runs, the bonds last.
  f.residency.insert_trajectory_frame({0, 10, frame});
  // The second insert uses the same key and replaces the 9-row frame, so the window already in the
  // plan now matches the chunk's 10 rows.
  f.residency.raise_plan_revision();
  auto done = f.sync(queue);
  ASSERT_TRUE(done.ok()) << done.error().text();
  EXPECT_TRUE(f.scene.paged_chunks.bind_group.has_value());
  EXPECT_TRUE(f.scene.paged_bonds.bind_group.has_value());
}

// The payload id differs from chunk to chunk, which matters because the ledger and the drawn
// batches identify a batch by its payload alone.
ResidentPayloadKey instance_key(std::uint64_t chunk) {
  return ResidentPayloadKey{7, chunk, PayloadKind::InstanceBatch, 900 + chunk};
}

// A template page holds one row per part per instance, so two spheres and one capsule in four
// instances need (2 + 1) * 4 = 12 rows. Zero rows, counts beyond u32 and a full working set each
// fail the sync with their own message.
TEST(ChunkResidency, InstancePlacementsPlanTemplatePartPages) {
  struct Case {
    const char* what;
    AnalyticTemplateParts parts;
    std::uint32_t instances;
    std::uint32_t page_capacity;
    const char* text;  // empty: success with parts x instances rows
  };
  const Case cases[] = {
      {"two spheres and a capsule, four instances", {2, 1}, 4, 1024, ""},
      {"no instances", {2, 1}, 0, 1024, "chunk row span must not be empty"},
      {"template beyond u32", {0x100000000ull, 0}, 1, 1024,
       "picking resolver capacity exceeds the GPU page token space"},
      {"rows beyond u32", {0x10000, 0}, 0x10000, 1024,
       "picking resolver capacity exceeds the GPU page token space"},
      {"no instance plan capacity", {1, 0}, 1, 0, "picking resolver working set is full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f = make_fixture();
    // The page capacity is fixed at construction, so the fixture's residency is replaced as a
    // whole. This has to come before the inserts, which would otherwise be lost with the old
    // object.
    f.residency = ChunkGpuResidency<WebGpuDevice>(
        std::move(BondGpuResidency<WebGpuDevice>::create(device().device, f.config)).value(),
        c.page_capacity);
    f.residency.insert_instance_batch({3000, 8, instance_key(4)});
    f.residency.add_instance_placement({instance_key(4), c.parts, c.instances});
    f.residency.add_instance_placement({instance_key(5), c.parts, c.instances});  // absent
    f.residency.raise_plan_revision();
    CountingQueue queue{device().queue};
    auto done = f.sync(queue);
    if (*c.text != '\0') {
      ASSERT_FALSE(done.ok());
      EXPECT_EQ(done.error().text(), c.text);
      continue;
    }
    ASSERT_TRUE(done.ok()) << done.error().text();
    // The batch of key 5 was never inserted, so it is skipped and one resolved batch with one page
    // remains.
    ASSERT_EQ(f.residency.resolved_instances().size(), 1u);
    const auto pages = f.scene.pick_pages.chunk_pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].kind, EntityKind::TemplatePart);
    EXPECT_EQ(pages[0].rows, 12u);
    // The page takes its base from the inserted batch, so its rows continue the numbering that the
    // batch was stored with.
    EXPECT_EQ(pages[0].base, 3000u);
    EXPECT_TRUE(f.scene.pick_pages.page_for_chunk(7, 4, EntityKind::TemplatePart));
  }
}

// A placement record stores the token of its pick page, and a rebuild may hand out new tokens
// after the chunk step has filled the record. The sync must then update the record and upload it
// again, or picks would go to the wrong page.
TEST(ChunkResidency, PlacementTokensFollowALaterRebuildOfTheFrame) {
  Fixture f = make_fixture();
  CountingQueue queue{device().queue};
  f.residency.insert_instance_batch({0, 8, instance_key(4)});
  f.residency.add_instance_placement({instance_key(4), {1, 0}, 2});
  f.residency.raise_plan_revision();
  ASSERT_TRUE(f.sync(queue).ok());
  // The atom page is planned after the template page...
  f.residency.insert_structure_chunk(chunk_range(1, 10));
  f.residency.add_chunk_placement(placement(1, PagedRepresentation::Points));
  f.residency.raise_plan_revision();
  ASSERT_TRUE(f.sync(queue).ok());
  const std::uint32_t first = f.scene.paged_chunks.placements.at(0).pick_page;
  EXPECT_EQ(first, *f.scene.pick_pages.page_for_chunk(7, 1, EntityKind::Atom));
  // ...so re-planning the template page renumbers it after the chunk step.
  f.residency.clear_plans();
  // Three instances instead of two change the row count of the template page from 2 to 3, which
  // forces it to be planned anew.
  f.residency.add_instance_placement({instance_key(4), {1, 0}, 3});
  f.residency.add_chunk_placement(placement(1, PagedRepresentation::Points));
  f.residency.raise_plan_revision();
  queue.writes = 0;
  ASSERT_TRUE(f.sync(queue).ok());
  const std::uint32_t now = *f.scene.pick_pages.page_for_chunk(7, 1, EntityKind::Atom);
  EXPECT_NE(now, first);
  EXPECT_EQ(f.scene.paged_chunks.placements.at(0).pick_page, now);
  const auto words = testing::words(
      read_storage_buffer(device(), f.scene.paged_chunks.buffers->placements, 112));
  // Word 21 is pick_page, at byte 84. Reading the buffer back proves that the new token reached
  // the GPU and not just the CPU copy.
  EXPECT_EQ(words[21], now);
  queue.writes = 0;
  ASSERT_TRUE(f.sync(queue).ok());
  EXPECT_EQ(queue.writes, 0);
}

// The ledger follows the plan: a planned batch with GPU data is booked and drawn, one without data
// is neither, and a batch that leaves the plan is released.
TEST(ChunkResidency, PlannedInstanceBatchesAreBookedAndDrawnWhileBooked) {
  Fixture f = make_fixture();
  const auto key_of = [](std::uint64_t identity) {
    return DerivedCacheKey{PagedInstanceBatchKey{identity}};
  };
  f.residency.insert_instance_batch({0, 8, instance_key(4)});
  f.residency.add_instance_placement({instance_key(4), {1, 1}, 5});
  f.residency.add_instance_placement({instance_key(6), {1, 1}, 5});  // no GPU data
  // Batch 6 gets a booking by hand before the sync. It has no GPU data, so the sync must take that
  // stale entry out again.
  f.ledger.retain(key_of(instance_key(6).payload), 4, 64, 0);
  f.residency.raise_plan_revision();
  CountingQueue queue{device().queue};
  ASSERT_TRUE(f.sync(queue).ok());
  ASSERT_EQ(f.ledger.entries().size(), 1u);
  EXPECT_EQ(f.ledger.entries()[0].key, key_of(instance_key(4).payload));
  // The booking counts 32 bytes per instance, 5 * 32 = 160; the two template parts do not multiply
  // it.
  EXPECT_EQ(f.ledger.bytes_in_use(), 5u * 32);
  ASSERT_EQ(f.residency.drawn_instance_batches().size(), 1u);
  const DrawnInstanceBatch& drawn = f.residency.drawn_instance_batches()[0];
  EXPECT_EQ(drawn.identity, instance_key(4).payload);
  EXPECT_EQ(drawn.pick_page,
            *f.scene.pick_pages.page_for_chunk(7, 4, EntityKind::TemplatePart));

  // Leaving the plan gives the booking back.
  f.residency.clear_plans();
  f.residency.raise_plan_revision();
  ASSERT_TRUE(f.sync(queue).ok());
  EXPECT_TRUE(f.ledger.entries().empty());
  EXPECT_TRUE(f.residency.drawn_instance_batches().empty());

  // A ledger that cannot hold the batch leaves it undrawn.
  Fixture small = make_fixture();
  // The batch needs 160 bytes and this ledger holds 100. Running out of room is no error: the sync
  // succeeds and the batch is simply not drawn.
  small.ledger = DerivedCache(100);
  small.residency.insert_instance_batch({0, 8, instance_key(4)});
  small.residency.add_instance_placement({instance_key(4), {1, 1}, 5});
  small.residency.raise_plan_revision();
  ASSERT_TRUE(small.sync(queue).ok());
  EXPECT_TRUE(small.residency.drawn_instance_batches().empty());
}

// Pick pages are planned when a plan is resolved, so a batch that turns up afterwards has no page.
// Drawing it would produce picks without an owner, hence the error; raising the revision after the
// insert, as the other tests do, avoids it.
TEST(ChunkResidency, InstanceBatchWithoutItsPageFailsTheFrame) {
  Fixture f = make_fixture();
  f.residency.add_instance_placement({instance_key(4), {1, 1}, 5});
  f.residency.raise_plan_revision();
  CountingQueue queue{device().queue};
  // This sync succeeds because a placement whose batch is absent is skipped.
  ASSERT_TRUE(f.sync(queue).ok());
  // Resident now, but the plan was resolved (and its pages planned) without it.
  f.residency.insert_instance_batch({0, 8, instance_key(4)});
  auto done = f.sync(queue);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().kind(), RenderError::Kind::PickingOwnerNotResident);
  EXPECT_EQ(done.error().text(), "picking entity owner is not resident");
}

ResidentPayloadKey bond_key(std::uint64_t chunk) {
  return ResidentPayloadKey{7, chunk, PayloadKind::BondTopology, 500 + chunk};
}

// Pick pages belong to the payload and not to the placement, so both placements carry the same
// token. Their bonds are still counted twice, 40 + 40 = 80, since each placement draws its own
// copy.
TEST(BondResidency, TwoPlacementsOfOnePayloadPlanOnePage) {
  Fixture f = make_fixture();
  auto& bonds = f.residency.bonds();
  bonds.insert_bond_payload(bond_key(1), {32, 5000, 40});
  bonds.add_placement(1, {bond_key(1), kIdentity, 0xFFu, 0.2f});
  bonds.add_placement(2, {bond_key(1), kIdentity, 0xFF00u, 0.3f});
  bonds.add_placement(3, {bond_key(9), kIdentity, 0xFF00u, 0.3f});  // not resident
  bonds.raise_plan_revision();
  CountingQueue queue{device().queue};
  auto done = f.sync(queue);
  ASSERT_TRUE(done.ok()) << done.error().text();
  std::size_t bond_pages = 0;
  for (const PagePlan& plan : f.scene.pick_pages.chunk_pages()) {
    bond_pages += plan.kind == EntityKind::Bond ? 1 : 0;
  }
  EXPECT_EQ(bond_pages, 1u);
  const auto& batch = f.scene.paged_bonds;
  ASSERT_EQ(batch.placements.size(), 2u);
  EXPECT_EQ(batch.bond_total, 80u);
  // The maximum over single placements, so it stays at 40 while the total is 80.
  EXPECT_EQ(batch.largest_bond_count, 40u);
  ASSERT_TRUE(batch.buffers && batch.bind_group);
  auto& opened = device();
  const auto words = testing::words(read_storage_buffer(opened, batch.buffers->placements, 192));
  // A bond record is 96 bytes, or 24 words, so the second one starts at word 24 of the 48 read
  // back.
  const std::uint32_t* second = words.data() + 24;
  EXPECT_EQ(second[16], 2u);   // bond_base = 32 / 16
  EXPECT_EQ(second[17], 40u);  // bond_count
  EXPECT_EQ(second[18], *f.scene.pick_pages.page_for_chunk(7, 1, EntityKind::Bond));
  EXPECT_EQ(second[19], 0xFF00u);
  // Bonds have a single indirect draw that starts at instance 0, because they do not share their
  // rows with a second representation.
  EXPECT_EQ(testing::words(read_storage_buffer(opened, batch.buffers->command, 16)),
            (std::vector<std::uint32_t>{6, 0, 0, 0}));
  EXPECT_EQ(queue.writes, 2);  // placements, command
  EXPECT_EQ(check_text(opened.device), "ok");

  queue.writes = 0;
  ASSERT_TRUE(f.sync(queue).ok());
  EXPECT_EQ(queue.writes, 0);
}

// Two placements of 40 bonds fill a capacity of 80 exactly and overrun 79 by one.
TEST(BondResidency, VisibleBondCapacityIsABoundary) {
  for (const std::uint32_t capacity : {80u, 79u}) {
    SCOPED_TRACE(capacity);
    Fixture f = make_fixture(1024, capacity);
    auto& bonds = f.residency.bonds();
    bonds.insert_bond_payload(bond_key(1), {0, 0, 40});
    // The second payload starts right behind the 40 records of the first, at byte 40 * 16 = 640,
    // so its alignment is valid and capacity remains the sole reason to fail.
    bonds.insert_bond_payload(bond_key(2), {640, 40, 40});
    bonds.add_placement(1, {bond_key(1), kIdentity, 0xFFu, 0.2f});
    bonds.add_placement(2, {bond_key(2), kIdentity, 0xFFu, 0.2f});
    bonds.raise_plan_revision();
    CountingQueue queue{device().queue};
    auto done = f.sync(queue);
    if (capacity == 80) {
      EXPECT_TRUE(done.ok()) << done.error().text();
    } else {
      ASSERT_FALSE(done.ok());
      EXPECT_EQ(done.error().text(),
                residency_text("paged bonds exceed the bounded visible-row arena"));
    }
  }
}

TEST(BondResidency, MisalignedBondOffsetFailsTheFrame) {
  Fixture f = make_fixture();
  auto& bonds = f.residency.bonds();
  // Bond records are 16 bytes long, so byte 8 lies in the middle of one and has no valid index.
  bonds.insert_bond_payload(bond_key(1), {8, 0, 4});
  bonds.add_placement(1, {bond_key(1), kIdentity, 0xFFu, 0.2f});
  bonds.raise_plan_revision();
  CountingQueue queue{device().queue};
  auto done = f.sync(queue);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().text(), residency_text("paged bond arena offset is misaligned"));
}

}  // namespace
}  // namespace vexora::render::chunk_residency_test
