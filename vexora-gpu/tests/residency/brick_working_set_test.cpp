/*
 * Checks eviction and lookup in a small set of resident bricks, plus the wording of page table
 * errors. Eviction has to keep two lists in step: the entry leaves one, and its atlas slot joins
 * the free slots.
 */
#include "vexora/gpu/residency/brick_working_set.hpp"

#include <gtest/gtest.h>

namespace vexora::gpu {
namespace {

// Builds keys 7, 41 and 90 in slots 0, 3 and 5, with slots 1 and 2 free. Each generation is ten
// times the key, so a mixed-up entry shows in the checks.
BrickWorkingSet three_bricks() {
  BrickWorkingSet set;
  for (auto [key, slot] : {std::pair<std::uint64_t, AtlasSlot>{7, 0}, {42 - 1, 3}, {90, 5}}) {
    ResidentBrick brick;
    brick.key = key;
    brick.generation = key * 10;
    brick.slot = slot;
    set.entries.push_back(brick);
  }
  set.free_slots = {1, 2};
  return set;
}

// Key 42 lies between 41 and 90, so a lookup that settled for a neighbouring key would evict the
// wrong brick. The copy taken beforehand proves that both lists are untouched.
TEST(BrickWorkingSet, EvictingMissingKeyChangesNothing) {
  BrickWorkingSet set = three_bricks();
  const BrickWorkingSet before = set;
  auto r = set.evict(42);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "brick 42 is not resident");
  EXPECT_EQ(r.error().brick(), 42u);
  EXPECT_EQ(set.entries, before.entries);
  EXPECT_EQ(set.free_slots, before.free_slots);
}

// Slot 3 must go to the end of the free list, after 1 and 2, and the remaining entries must keep
// their order.
TEST(BrickWorkingSet, EvictReturnsEntryAndPushesSlotLast) {
  BrickWorkingSet set = three_bricks();
  auto r = set.evict(41);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->key, 41u);
  EXPECT_EQ(r->generation, 410u);
  EXPECT_EQ(set.free_slots, (std::vector<AtlasSlot>{1, 2, 3}));
  ASSERT_EQ(set.entries.size(), 2u);
  EXPECT_EQ(set.entries[0].key, 7u);
  EXPECT_EQ(set.entries[1].key, 90u);
  EXPECT_EQ(set.find(41), nullptr);
  ASSERT_NE(set.find(90), nullptr);
  EXPECT_EQ(set.find(90)->slot, 5u);
}

// The three numbers of a stale generation are the brick, the generation offered and the current
// one.
TEST(BrickPageTableError, Texts) {
  const std::pair<BrickPageTableError, const char*> cases[] = {
      {BrickPageTableError::capacity_exhausted("brick atlas", 64),
       "brick atlas capacity 64 is exhausted"},
      {BrickPageTableError::stale_generation(3, 4, 5), "brick 3 generation 4 is stale; current is 5"},
      {BrickPageTableError::conflicting_metadata(3),
       "brick 3 reused a generation with conflicting metadata"},
      {BrickPageTableError::address_already_mapped(9),
       "logical brick address is already mapped by 9"},
      {BrickPageTableError::not_resident(18446744073709551615u),
       "brick 18446744073709551615 is not resident"},
      {BrickPageTableError::invalid_clipmap_levels(),
       "clipmap levels must have unique mips and nondecreasing radii"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

}  // namespace
}  // namespace vexora::gpu
