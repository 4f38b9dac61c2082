/*
 * Tests a map that stores values in numbered slots and finds them again by a handle of index and
 * generation. Slots lie in a dense part, where the position is the index, or in a sparse part that
 * carries explicit indices. Most states are built directly with from_parts, because insertions
 * alone do not produce vacancies, raised generations or sparse slots. An insertion first tries the
 * free stack; otherwise it moves sparse slots that continue the dense part across and appends
 * after them. The last tests cover the order, the texts and the type separation of handles.
 */
#include "vexora/core/storage/slot_map.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "vexora/core/storage/handle.hpp"

namespace vexora::core {
namespace {

using Map = SlotMap<std::string>;

// Fills the slots in order at generation 0, so map_of(3) holds "v0" to "v2" under the handles {0,
// 0} to {2, 0}.
Map map_of(int entries) {
  Map map;
  for (int i = 0; i < entries; ++i) map.insert("v" + std::to_string(i));
  return map;
}

// With no free index and no sparse slots, the new index equals the dense length before the
// insertion.
TEST(SlotMap, InsertionsAppendWithGenerationZero) {
  Map map;
  for (std::uint32_t n = 0; n < 5; ++n) {
    const RawHandle h = map.insert("x");
    EXPECT_EQ(h, (RawHandle{n, 0}));
  }
  EXPECT_EQ(map.len(), 5u);
}

TEST(SlotMap, LookupFindsOnlyLiveMatchingGenerations) {
  // Slot 1 vacant at generation 7 beside occupied dense slots 0 and 2.
  std::vector<Slot<std::string>> dense;
  dense.push_back({std::string("a"), 0});
  dense.push_back({std::nullopt, 7});
  dense.push_back({std::string("c"), 3});
  std::vector<SparseSlot<std::string>> sparse;
  sparse.push_back({{std::string("s"), 2}, 9});
  // from_parts returns an empty result for parts it rejects, so dereferencing it here relies on
  // the sparse indices being in order.
  const auto map = *Map::from_parts(std::move(dense), std::move(sparse), {}, 4);

  const struct {
    RawHandle handle;
    const char* found;  // nullptr: nothing
  } cases[] = {
      {{0, 0}, "a"},
      {{0, 1}, nullptr},  // occupied slot, other generation
      {{1, 7}, nullptr},  // vacant slot with the matching generation
      {{1, 0}, nullptr},
      {{2, 3}, "c"},
      {{2, 0}, nullptr},
      {{3, 0}, nullptr},  // beyond dense, absent from sparse
      {{9, 2}, "s"},      // overflow slot
      {{9, 0}, nullptr},
      {{10, 0}, nullptr},
  };
  // A lookup succeeds only if the slot exists, is occupied and has the same generation. The handle
  // {1, 7} shows that an equal generation is not enough when the slot is vacant.
  for (const auto& c : cases) {
    const std::string* v = map.get(c.handle);
    if (c.found == nullptr) {
      EXPECT_EQ(v, nullptr) << debug_text(c.handle);
    } else {
      // ASSERT_NE ends the test before a null pointer could be dereferenced on the next line.
      ASSERT_NE(v, nullptr) << debug_text(c.handle);
      EXPECT_EQ(*v, c.found);
    }
  }
}

TEST(SlotMap, HandlesBeyondTheEntriesOrOfAnotherGenerationFindNothing) {
  auto map = map_of(3);
  EXPECT_EQ(map.get(RawHandle{5, 0}), nullptr);
  EXPECT_EQ(map.get(RawHandle{1, 1}), nullptr);
  ASSERT_NE(map.get(RawHandle{1, 0}), nullptr);
  EXPECT_EQ(*map.get(RawHandle{1, 0}), "v1");
}

// Follows three insertions through the three sources of a slot: the free stack, an append after
// slots 2 and 3 have moved, and an append after slot 5 has moved.
TEST(SlotMap, MapFromRawPartsReusesFreeSlotThenMigratesSparseRuns) {
  // Dense length 2 with slot 1 vacant at generation 4; sparse slots 2, 3
  // and 5; free stack [1].
  std::vector<Slot<std::string>> dense;
  dense.push_back({std::string("d0"), 0});
  dense.push_back({std::nullopt, 4});
  std::vector<SparseSlot<std::string>> sparse;
  sparse.push_back({{std::string("s2"), 6}, 2});
  sparse.push_back({{std::nullopt, 8}, 3});
  sparse.push_back({{std::string("s5"), 1}, 5});
  auto map = *Map::from_parts(std::move(dense), std::move(sparse), {1}, 3);

  // The reused slot keeps the generation 4 it had while vacant, so filling a slot does not raise
  // the generation.
  EXPECT_EQ(map.insert("first"), (RawHandle{1, 4}));
  EXPECT_EQ(*map.get(RawHandle{1, 4}), "first");
  EXPECT_TRUE(map.free().empty());

  // 2 and 3 join the dense part with their values, vacancy and generations.
  EXPECT_EQ(map.insert("second"), (RawHandle{4, 0}));
  // The size is 5: two original slots, the moved slots 2 and 3, and the new slot 4. Checking it
  // first keeps the indexing below within bounds.
  ASSERT_EQ(map.dense().size(), 5u);
  EXPECT_EQ(map.dense()[2].value, std::optional<std::string>("s2"));
  EXPECT_EQ(map.dense()[2].generation, 6u);
  EXPECT_FALSE(map.dense()[3].value.has_value());
  EXPECT_EQ(map.dense()[3].generation, 8u);
  ASSERT_EQ(map.sparse().size(), 1u);
  EXPECT_EQ(map.sparse()[0].index, 5u);
  EXPECT_EQ(*map.get(RawHandle{2, 6}), "s2");
  // Slot 3 moved as a vacancy, so even its matching generation finds nothing.
  EXPECT_EQ(map.get(RawHandle{3, 8}), nullptr);
  EXPECT_EQ(*map.get(RawHandle{5, 1}), "s5");

  // 5 now continues the dense part: it moves and the new slot is 6.
  EXPECT_EQ(map.insert("third"), (RawHandle{6, 0}));
  EXPECT_TRUE(map.sparse().empty());
  ASSERT_EQ(map.dense().size(), 7u);
  EXPECT_EQ(map.dense()[5].generation, 1u);
  EXPECT_EQ(*map.get(RawHandle{5, 1}), "s5");
  EXPECT_EQ(*map.get(RawHandle{6, 0}), "third");
  // The length started at 3 and grew by one for each insertion. Moving slots between the parts
  // does not change it.
  EXPECT_EQ(map.len(), 6u);
}

// A stale entry on the free stack must not overwrite a live value or create a slot far outside the
// dense part. It is popped and the insertion appends at index 1 instead.
TEST(SlotMap, PoppedFreeIndexOfAnOccupiedOrMissingSlotIsDropped) {
  const struct {
    std::uint32_t free_index;
    const char* why;
  } cases[] = {{0, "occupied"}, {40, "missing"}};
  for (const auto& c : cases) {
    std::vector<Slot<std::string>> dense;
    dense.push_back({std::string("keep"), 2});
    auto map = *Map::from_parts(std::move(dense), {}, {c.free_index}, 1);
    EXPECT_EQ(map.insert("new"), (RawHandle{1, 0})) << c.why;
    EXPECT_TRUE(map.free().empty()) << c.why;
    EXPECT_EQ(*map.get(RawHandle{0, 2}), "keep") << c.why;
  }
}

// The last element of the vector is the top of the stack: {0, 1} yields slot 1 first, then slot 0.
// Once it is empty, the third insertion appends slot 2.
TEST(SlotMap, FreeStackIsLastInFirstOut) {
  std::vector<Slot<std::string>> dense;
  dense.push_back({std::nullopt, 1});
  dense.push_back({std::nullopt, 2});
  auto map = *Map::from_parts(std::move(dense), {}, {0, 1}, 0);
  EXPECT_EQ(map.insert("a"), (RawHandle{1, 2}));
  EXPECT_EQ(map.insert("b"), (RawHandle{0, 1}));
  EXPECT_EQ(map.insert("c"), (RawHandle{2, 0}));
}

// The vacant slot is filled where it lies. It stays in the sparse part and the dense part stays
// empty, whereas an append would have given index 0.
TEST(SlotMap, FreeIndexMayNameAVacantOverflowSlot) {
  std::vector<SparseSlot<std::string>> sparse;
  sparse.push_back({{std::nullopt, 3}, 5});
  auto map = *Map::from_parts({}, std::move(sparse), {5}, 0);
  EXPECT_EQ(map.insert("x"), (RawHandle{5, 3}));
  EXPECT_EQ(*map.get(RawHandle{5, 3}), "x");
  EXPECT_EQ(map.sparse().size(), 1u);
  EXPECT_TRUE(map.dense().empty());
}

// Sparse indices must rise strictly, so the equal pair 4, 4 is refused as well as the falling pair
// 5, 4.
TEST(SlotMap, FromPartsRejectsUnorderedSparseSlots) {
  std::vector<SparseSlot<std::string>> repeated;
  repeated.push_back({{std::string("a"), 0}, 4});
  repeated.push_back({{std::string("b"), 0}, 4});
  EXPECT_FALSE(Map::from_parts({}, std::move(repeated), {}, 0).has_value());
  std::vector<SparseSlot<std::string>> descending;
  descending.push_back({{std::string("a"), 0}, 5});
  descending.push_back({{std::string("b"), 0}, 4});
  EXPECT_FALSE(Map::from_parts({}, std::move(descending), {}, 0).has_value());
}

TEST(SlotMap, IterationVisitsDenseAscendingThenSparseSkippingVacancies) {
  std::vector<Slot<std::string>> dense;
  dense.push_back({std::string("d0"), 0});
  dense.push_back({std::nullopt, 3});
  dense.push_back({std::string("d2"), 5});
  dense.push_back({std::nullopt, 0});
  std::vector<SparseSlot<std::string>> sparse;
  sparse.push_back({{std::nullopt, 1}, 7});
  sparse.push_back({{std::string("s8"), 2}, 8});
  sparse.push_back({{std::string("s11"), 0}, 11});
  auto map = *Map::from_parts(std::move(dense), std::move(sparse), {}, 4);

  std::vector<std::pair<RawHandle, std::string>> seen;
  // as_const selects the const iteration, while the loop further down uses the mutable one.
  for (const auto [handle, value] : std::as_const(map)) seen.emplace_back(handle, value);
  const std::vector<std::pair<RawHandle, std::string>> expected = {
      {{0, 0}, "d0"}, {{2, 5}, "d2"}, {{8, 2}, "s8"}, {{11, 0}, "s11"}};
  EXPECT_EQ(seen, expected);

  // The bindings are taken by value, yet value refers to the stored string, so the appended mark
  // is visible through get afterwards.
  for (auto [handle, value] : map) value += "!";
  EXPECT_EQ(*map.get(RawHandle{11, 0}), "s11!");

  const Map empty;
  EXPECT_TRUE(empty.begin() == empty.end());
}

// The length is taken from the last argument and not counted from the slots, which lets the test
// start at one below the maximum. Without saturation the second insertion would wrap it to 0.
TEST(SlotMap, LenSaturates) {
  const auto max = std::numeric_limits<std::uint64_t>::max();
  auto map = *Map::from_parts({}, {}, {}, max - 1);
  map.insert("a");
  EXPECT_EQ(map.len(), max);
  map.insert("b");
  EXPECT_EQ(map.len(), max);
}

TEST(SlotMap, TypedMapsHandOutTheirOwnHandles) {
  SlotMap<int, StructureHandle> map;
  const StructureHandle h = map.insert(42);
  EXPECT_EQ(h, (StructureHandle{RawHandle{0, 0}}));
  ASSERT_NE(map.get(h), nullptr);
  EXPECT_EQ(*map.get(h), 42);
  EXPECT_EQ(map.get(StructureHandle{RawHandle{0, 1}}), nullptr);
}

// True when get accepts the handle type. This turns a call that must not compile into a value that
// static_assert can test.
template <class M, class H>
concept LooksUp = requires(M m, H h) { m.get(h); };
static_assert(LooksUp<SlotMap<int, StructureHandle>, StructureHandle>);
static_assert(!LooksUp<SlotMap<int, StructureHandle>, SelectionHandle>);
// A raw handle must not convert implicitly, or the index of one kind of object could be used to
// look up another.
static_assert(!LooksUp<SlotMap<int, StructureHandle>, RawHandle>);

// The index decides first, so {2, 9} sorts before {3, 0} despite its higher generation. The pair
// with 0xffffffff would come out reversed if the generation were compared first.
TEST(Handles, OrderByIndexThenGeneration) {
  EXPECT_LT((RawHandle{2, 9}), (RawHandle{3, 0}));
  EXPECT_LT((RawHandle{3, 0}), (RawHandle{3, 1}));
  EXPECT_GT((RawHandle{0xffffffffu, 0}), (RawHandle{1, 0xffffffffu}));
  EXPECT_LT((SelectionHandle{RawHandle{2, 9}}), (SelectionHandle{RawHandle{3, 0}}));
}

// Each typed handle wraps the raw text in its own name. The index 4294967295 would appear as -1 if
// it were printed as signed.
TEST(Handles, DebugTextsUseTheStructureForm) {
  EXPECT_EQ(debug_text(RawHandle{1, 0}), "RawHandle { index: 1, generation: 0 }");
  const struct {
    std::string text;
    const char* expected;
  } cases[] = {
      {debug_text(StructureHandle{{1, 0}}),
       "StructureHandle(RawHandle { index: 1, generation: 0 })"},
      {debug_text(SelectionHandle{{2, 3}}),
       "SelectionHandle(RawHandle { index: 2, generation: 3 })"},
      {debug_text(RepresentationHandle{{0, 0}}),
       "RepresentationHandle(RawHandle { index: 0, generation: 0 })"},
      {debug_text(VolumeHandle{{4294967295u, 1}}),
       "VolumeHandle(RawHandle { index: 4294967295, generation: 1 })"},
      {debug_text(OverlayHandle{{0, 0}}), "OverlayHandle(RawHandle { index: 0, generation: 0 })"},
      {debug_text(AtomPropertyHandle{{0, 0}}),
       "AtomPropertyHandle(RawHandle { index: 0, generation: 0 })"},
      {debug_text(PointBatchHandle{{0, 0}}),
       "PointBatchHandle(RawHandle { index: 0, generation: 0 })"},
      {debug_text(InstanceBatchHandle{{0, 0}}),
       "InstanceBatchHandle(RawHandle { index: 0, generation: 0 })"},
      {debug_text(RelationBatchHandle{{0, 0}}),
       "RelationBatchHandle(RawHandle { index: 0, generation: 0 })"},
      {debug_text(AttributeHandle{{0, 0}}),
       "AttributeHandle(RawHandle { index: 0, generation: 0 })"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

}  // namespace
}  // namespace vexora::core
