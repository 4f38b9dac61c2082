/*
 * Checks the arena that gives each draw key a 256-byte slot in one shared indirect argument
 * buffer. Keys are compared by their kind and by the key they carry, and a key that is written
 * again keeps its slot. The arena remembers the arguments last written, which lets it skip
 * unchanged ones and refill a larger buffer after growth. The tests watch slot offsets, the number
 * of queue writes and the words read back from the buffer.
 */
#include "vexora/render/scene_gpu/indirect_arena.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "gpu_test_support.hpp"

namespace vexora::render::indirect_arena_test {
namespace {

using testing::CountingQueue;
using testing::words;
using webgpu::WebGpuDevice;
using webgpu::testing::device;
using webgpu::testing::read_storage_buffer;

// Apart from the stamp the fields are fixed, so two records differ exactly when their stamps do,
// unless a test edits one afterwards.
RecordKey record(std::uint64_t stamp) {
  RecordKey key;
  key.selection = std::uint64_t{77};
  key.structure_stamp = stamp;
  key.state.target = {0, 5, 1};
  return key;
}

IndirectSlotKey atoms(std::uint64_t stamp) {
  return AtomDrawKey{VisibilityKey{record(stamp), 0, false, 0}};
}

TEST(IndirectSlotKey, TagThenCarriedKey) {
  const VisibilityKey visibility{record(1), 0, false, 0};
  EXPECT_EQ(IndirectSlotKey(AtomDrawKey{visibility}), IndirectSlotKey(AtomDrawKey{visibility}));
  // The carried key is the same on both sides, so the inequality comes from the kind of draw
  // alone. Without it, atom and bond draws of one record would share a slot.
  EXPECT_NE(IndirectSlotKey(AtomDrawKey{visibility}), IndirectSlotKey(BondDrawKey{visibility}));
  VisibilityKey other_break = visibility;
  other_break.bond_break_length = 1;
  EXPECT_NE(IndirectSlotKey(BondDrawKey{visibility}), IndirectSlotKey(BondDrawKey{other_break}));
  EXPECT_EQ(IndirectSlotKey(ThirdDrawKey{record(1)}), IndirectSlotKey(ThirdDrawKey{record(1)}));
  EXPECT_NE(IndirectSlotKey(ThirdDrawKey{record(1)}), IndirectSlotKey(ThirdDrawKey{record(2)}));
}

TEST(IndirectArgsArena, WritesOnlyChangedArguments) {
  auto& opened = device();
  CountingQueue queue{opened.queue};
  IndirectArgsArena<WebGpuDevice> arena;
  struct Step {
    std::uint32_t count;
    int writes_after;
  };
  // A repeated count costs no write. The drop to 0 must still be written, as otherwise the buffer
  // would go on drawing 4 instances.
  const Step steps[] = {{3, 1}, {3, 1}, {4, 2}, {4, 2}, {0, 3}};
  for (const Step& step : steps) {
    auto offset = arena.write(opened.device, queue, atoms(1), step.count);
    ASSERT_TRUE(offset.ok()) << offset.error().text();
    EXPECT_EQ(offset.value(), 0u);
    EXPECT_EQ(queue.writes, step.writes_after) << step.count;
  }
  EXPECT_EQ(arena.writes(), 3u);
  // Room for 16 slots of 256 bytes, even though one is in use.
  EXPECT_EQ(arena.capacity(), 4096u);
  EXPECT_EQ(words(read_storage_buffer(opened, *arena.buffer(), 16)),
            (std::vector<std::uint32_t>{6, 0, 0, 0}));
}

TEST(IndirectArgsArena, TargetsAloneTellKeysApart) {
  auto& opened = device();
  IndirectArgsArena<WebGpuDevice> arena;
  RecordKey second = record(1);
  // The stamp stays at 1 and the last target number goes from 1 to 2, which must be enough to get
  // a second slot at offset 256.
  second.state.target = {0, 5, 2};
  auto a = arena.write(opened.device, opened.queue, ThirdDrawKey{record(1)}, 1);
  auto b = arena.write(opened.device, opened.queue, ThirdDrawKey{second}, 1);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.value(), 0u);
  EXPECT_EQ(b.value(), 256u);
  EXPECT_EQ(arena.slots().size(), 2u);
}

TEST(IndirectArgsArena, NewKeysTakeTheLowestFreeIndex) {
  auto& opened = device();
  IndirectArgsArena<WebGpuDevice> arena;
  for (std::uint64_t stamp = 0; stamp < 6; ++stamp) {
    ASSERT_TRUE(arena.write(opened.device, opened.queue, atoms(stamp), 1).ok());
  }
  // Remove indices 1 and 3 from the middle.
  arena.remove_if([](const IndirectSlotKey& key) {
    // std::get throws for another kind of key; this arena was filled through atoms() alone.
    const auto& stamp = std::get<AtomDrawKey>(key).visibility.record.structure_stamp;
    return stamp == 1 || stamp == 3;
  });
  EXPECT_EQ(arena.written().size(), 4u);
  std::vector<std::uint64_t> offsets;
  for (std::uint64_t stamp = 10; stamp < 13; ++stamp) {
    auto offset = arena.write(opened.device, opened.queue, atoms(stamp), 1);
    ASSERT_TRUE(offset.ok());
    offsets.push_back(offset.value());
  }
  // Stamps 0 to 5 took indices 0 to 5, and removal freed 1 and 3. The three new keys therefore get
  // 1, 3 and then 6, the first index past the end, which times 256 gives these offsets.
  EXPECT_EQ(offsets, (std::vector<std::uint64_t>{256, 768, 1536}));
  std::set<std::uint32_t> held;
  for (const auto& slot : arena.slots()) {
    EXPECT_TRUE(held.insert(slot.index).second) << "index " << slot.index << " held twice";
  }
  // The four kept keys and the three new ones, with no index shared. Two keys on one index would
  // overwrite each other's arguments.
  EXPECT_EQ(held.size(), 7u);
}

TEST(IndirectArgsArena, GrowthRefillsEveryWrittenSlot) {
  auto& opened = device();
  CountingQueue queue{opened.queue};
  IndirectArgsArena<WebGpuDevice> arena;
  // Sixteen keys fill the first 4096 bytes exactly, with a different count in each slot so that a
  // mixed-up refill would be noticed.
  for (std::uint32_t n = 0; n < 16; ++n) {
    auto offset = arena.write(opened.device, queue, atoms(n), 100 + n);
    ASSERT_TRUE(offset.ok());
    EXPECT_EQ(offset.value(), n * 256u);
  }
  EXPECT_EQ(arena.capacity(), 4096u);
  const WGPUBuffer small = arena.buffer()->raw();
  EXPECT_EQ(queue.writes, 16);

  // Slot 16 starts at byte 4096, just past the end, so the buffer doubles. The new buffer does not
  // hold the old arguments, and they have to be written again from the arena's own record.
  auto grown = arena.write(opened.device, queue, atoms(16), 116);
  ASSERT_TRUE(grown.ok());
  EXPECT_EQ(grown.value(), 4096u);
  EXPECT_EQ(arena.capacity(), 8192u);
  EXPECT_NE(arena.buffer()->raw(), small);
  // Sixteen refills and the new key's own write.
  EXPECT_EQ(queue.writes, 33);
  EXPECT_EQ(arena.written().size(), 17u);

  // Draws recorded after the growth find every slot filled.
  const auto slots = words(read_storage_buffer(opened, *arena.buffer(), 17 * 256));
  for (std::uint32_t n = 0; n < 17; ++n) {
    // A slot is 256 bytes or 64 words apart from the next, but its arguments take up just the
    // first four words.
    const std::vector<std::uint32_t> slot(slots.begin() + n * 64, slots.begin() + n * 64 + 4);
    EXPECT_EQ(slot, (std::vector<std::uint32_t>{6, 100 + n, 0, 0})) << "slot " << n;
  }
  // Unchanged arguments stay unwritten after the refill.
  ASSERT_TRUE(arena.write(opened.device, queue, atoms(3), 103).ok());
  EXPECT_EQ(queue.writes, 33);
}

}  // namespace
}  // namespace vexora::render::indirect_arena_test
