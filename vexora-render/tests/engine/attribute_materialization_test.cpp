/*
 * Tests how the residency blends two frames of an attribute into a range of its own, on a real
 * WebGPU device. A fixture is given columns, a planned blend and instance batches that read the
 * result; sync then does the work. The tests compare the outcome in several places: the booking in
 * the ledger, the list of resolved blends, the arena's bytes in use and the column that readers
 * are given. Columns are identified by number: 800 is the blended one, 801 and 802 its start and
 * end frames.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "residency_test_support.hpp"
#include "vexora/render/engine/chunk_residency.hpp"

namespace vexora::render::attribute_materialization_test {
namespace {

using core::PayloadKind;
using testing::CountingQueue;
using testing::Fixture;
using testing::make_fixture;
using webgpu::WebGpuDevice;
using webgpu::testing::check_text;
using webgpu::testing::device;
using webgpu::testing::read_storage_buffer;

// Attributes share one dataset and chunk, so the payload id alone tells them apart.
ResidentPayloadKey attribute(std::uint64_t id) {
  return ResidentPayloadKey{7, 5, PayloadKind::Attribute, id};
}

ResidentPayloadKey batch(std::uint64_t id) {
  return ResidentPayloadKey{7, id, PayloadKind::InstanceBatch, id};  // one chunk each
}

// The ledger key under which a column's blend is expected to be booked, built from the same four
// parts as the payload key.
DerivedCacheKey booking(const ResidentPayloadKey& key) {
  return DerivedCacheKey{PagedAttributeKey{key.dataset, key.chunk,
                                           static_cast<std::uint8_t>(key.kind), key.payload}};
}

// 100 rows of one word: the column, its start frame at byte 4096 and its end
// frame at byte 8192 of the attribute arena.
ResidentAttributeColumn column(std::uint64_t id, std::uint64_t offset,
                               std::uint32_t width = 4) {
  // The byte size follows the width: 400 bytes at width 4, 800 at width 8. The row count stays
  // 100, so a wider end frame differs from the start frame in width and size only.
  return ResidentAttributeColumn{offset, 100u * width, width, 100, AttributeLayout::Dense,
                                 attribute(id)};
}

// `readers` planned instance batches read attribute(800), whose blend of
// attribute(801) and attribute(802) is planned.
void plan_materialization(Fixture& f, int readers, std::uint32_t end_width = 4) {
  f.residency.insert_attribute_column(column(800, 0));
  f.residency.insert_attribute_column(column(801, 4096));
  f.residency.insert_attribute_column(column(802, 8192, end_width));
  // Target first, then start frame, end frame and blend weight; the first test finds these values
  // again in the GPU record.
  f.residency.add_attribute_materialization({attribute(800), attribute(801), attribute(802),
                                             0.5f});
  for (int i = 0; i < readers; ++i) {
    InstanceChunkPlacement reader;
    reader.key = batch(900 + i);
    reader.parts = {1, 0};
    reader.instance_count = 1;
    reader.attribute = attribute(800);
    f.residency.insert_instance_batch({std::uint64_t(i) * 10, 1, reader.key, 0});
    f.residency.add_instance_placement(reader);
  }
  f.residency.raise_plan_revision();
}

// Booking and materializing are checked apart, because they can differ: an end frame of another
// width leaves the column booked but not materialized, while a single reader or a missing place
// leaves it neither.
TEST(AttributeMaterialization, OnlyASharedColumnWithMatchingFramesIsMaterialized) {
  struct Case {
    const char* what;
    int readers;
    std::uint32_t end_width;
    MaterializationLimits limits;
    bool booked;
    bool materialized;
  };
  // The limits are page bytes, page count and length of the resolved list. In the last case the
  // 400-byte column would need two pages of 256 bytes, but only one is allowed.
  const Case cases[] = {
      {"two readers", 2, 4, {}, true, true},
      {"one reader", 1, 4, {}, false, false},
      {"end frame of another width", 2, 8, {}, true, false},
      {"no room in the resolved list", 2, 4, {65536, 256, 0}, false, false},
      {"no room in the arena", 2, 4, {256, 1, 8}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f = make_fixture();
    // Limits are given at construction, so the fixture's residency is replaced before anything is
    // planned into it.
    f.residency = ChunkGpuResidency<WebGpuDevice>(
        std::move(BondGpuResidency<WebGpuDevice>::create(device().device, f.config)).value(),
        kInstancePageCapacity, c.limits);
    plan_materialization(f, c.readers, c.end_width);
    CountingQueue queue{device().queue};
    auto done = f.sync(queue);
    ASSERT_TRUE(done.ok()) << done.error().text();
    EXPECT_EQ(f.ledger.contains(booking(attribute(800))), c.booked);
    auto visual = f.residency.resident_visual_attribute_column(attribute(800));
    ASSERT_TRUE(visual);
    EXPECT_EQ(visual->materialized, c.materialized);
    EXPECT_EQ(f.residency.materialization_buffers().has_value(), c.materialized);
    if (!c.materialized) {
      EXPECT_TRUE(f.residency.resolved_materializations().empty());
      // Without a blend, readers still get a column: the stored one, which plan_materialization
      // put at offset 0.
      EXPECT_EQ(visual->offset, 0u);
      EXPECT_EQ(f.residency.materialization_arena().bytes_in_use(), 0u);
      continue;
    }
    ASSERT_EQ(f.residency.resolved_materializations().size(), 1u);
    // The arena counts whole pages, so a column of 400 bytes takes up 65536.
    EXPECT_EQ(f.residency.materialization_arena().bytes_in_use(), 65536u);  // one page
    EXPECT_EQ(visual->bytes, 400u);
    const auto& buffers = *f.residency.materialization_buffers();
    const auto record =
        testing::words(read_storage_buffer(device(), buffers.configuration, 32));
    float weight = 0;
    // The weight is stored as float bits among integer words, so its bytes are copied instead of
    // converting the number.
    std::memcpy(&weight, &record[5], 4);
    EXPECT_EQ(record[0], visual->offset / 4);  // output
    // The record counts in words of four bytes: 4096 / 4 = 1024 here, and 8192 / 4 = 2048 for the
    // end frame.
    EXPECT_EQ(record[1], 1024u);               // start frame words
    EXPECT_EQ(record[2], 2048u);               // end frame words
    EXPECT_EQ(record[3], 100u);
    EXPECT_EQ(record[4], 1u);
    EXPECT_EQ(weight, 0.5f);
    EXPECT_EQ(check_text(device().device), "ok");
  }
}

// Takes one blend through its life: made, left alone, losing a frame, made again, losing its
// target. The steps build on each other, so their order matters.
TEST(AttributeMaterialization, ARangeIsGivenBackWhenItsColumnsGo) {
  Fixture f = make_fixture();
  plan_materialization(f, 2);
  CountingQueue queue{device().queue};
  ASSERT_TRUE(f.sync(queue).ok());
  ASSERT_EQ(f.residency.resolved_materializations().size(), 1u);

  // Unchanged: nothing is written again.
  queue.writes = 0;
  ASSERT_TRUE(f.sync(queue).ok());
  EXPECT_EQ(queue.writes, 0);

  // A frame gone: the range goes back to the arena, the column stays booked.
  f.residency.evict(attribute(802));
  ASSERT_TRUE(f.sync(queue).ok());
  EXPECT_TRUE(f.residency.resolved_materializations().empty());
  EXPECT_EQ(f.residency.materialization_arena().bytes_in_use(), 0u);
  EXPECT_TRUE(f.ledger.contains(booking(attribute(800))));
  // The column itself is still resident, so the lookup succeeds but no longer points at a blended
  // range.
  EXPECT_FALSE(f.residency.resident_visual_attribute_column(attribute(800))->materialized);

  // Back again: materialized anew; then the column itself goes, and so does
  // its booking.
  f.residency.insert_attribute_column(column(802, 8192));
  ASSERT_TRUE(f.sync(queue).ok());
  ASSERT_EQ(f.residency.resolved_materializations().size(), 1u);
  // Both frames stay resident this time, so what follows comes from the loss of the target alone.
  f.residency.evict(attribute(800));
  ASSERT_TRUE(f.sync(queue).ok());
  EXPECT_TRUE(f.residency.resolved_materializations().empty());
  EXPECT_EQ(f.residency.materialization_arena().bytes_in_use(), 0u);
  EXPECT_FALSE(f.ledger.contains(booking(attribute(800))));
  EXPECT_FALSE(f.residency.resident_visual_attribute_column(attribute(800)));
}

// Offsets are handed over as 32-bit word counts, the largest being 2^32 - 1. The second range
// starts at byte 2^34, which is word 2^32.
TEST(AttributeMaterialization, AnOffsetBeyondU32WordsFailsTheFrame) {
  // Pages of 2^34 bytes: the second materialization starts one word past
  // the last addressable one.
  Fixture f = make_fixture();
  // Two pages and four list places leave room for both blends, so the failure comes from
  // addressing and not from a full arena or list.
  f.residency = ChunkGpuResidency<WebGpuDevice>(
      std::move(BondGpuResidency<WebGpuDevice>::create(device().device, f.config)).value(),
      kInstancePageCapacity, MaterializationLimits{17179869184ull, 2, 4});
  plan_materialization(f, 2);
  // A second target over the same two frames, given two readers of its own below, since a column
  // with one reader would not be materialized.
  f.residency.insert_attribute_column(column(810, 0));
  f.residency.add_attribute_materialization({attribute(810), attribute(801), attribute(802),
                                             0.5f});
  for (int i = 0; i < 2; ++i) {
    InstanceChunkPlacement reader;
    // Numbered from 950 to keep clear of the batches that plan_materialization numbers from 900.
    reader.key = batch(950 + i);
    reader.parts = {1, 0};
    reader.instance_count = 1;
    reader.attribute = attribute(810);
    f.residency.insert_instance_batch({100 + std::uint64_t(i) * 10, 1, reader.key, 0});
    f.residency.add_instance_placement(reader);
  }
  f.residency.raise_plan_revision();
  CountingQueue queue{device().queue};
  auto done = f.sync(queue);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().kind(), RenderError::Kind::ChunkResidency);
  EXPECT_EQ(done.error().text(), "resident chunk GPU range exceeds local u32 addressing");
  // The first keeps its page.
  EXPECT_EQ(f.residency.materialization_arena().bytes_in_use(), 17179869184ull);
}

}  // namespace
}  // namespace vexora::render::attribute_materialization_test
