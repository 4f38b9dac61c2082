// The GPU synchronisation path calls slot-map lookups and selection counts
// and membership tests per record: none of them may allocate.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/allocation_counter.hpp"
#include "vexora/core/selection/atom_selection.hpp"
#include "vexora/core/storage/slot_map.hpp"

namespace vexora::core {
namespace {

// Proves that the counter reacts at all; with a dead counter the tests below would pass whatever
// the code did.
TEST(NoAllocation, CounterSeesAllocations) {
  const std::size_t before = testing::allocation_count();
  // The operator is called directly because a compiler may remove the allocation of an ordinary
  // new expression.
  void* p = ::operator new(16);
  ::operator delete(p);
  EXPECT_EQ(testing::allocation_count(), before + 1);
}

TEST(NoAllocation, SlotMapLookupAndIteration) {
  std::vector<Slot<std::string>> dense;
  // A hundred characters exceed the usual small-string buffer, so copying a value during lookup
  // would allocate and be counted.
  dense.push_back({std::string(100, 'a'), 0});
  dense.push_back({std::nullopt, 1});
  std::vector<SparseSlot<std::string>> sparse;
  sparse.push_back({{std::string(100, 'b'), 3}, 10});
  sparse.push_back({{std::string(100, 'c'), 0}, 20});
  const auto map = *SlotMap<std::string>::from_parts(std::move(dense), std::move(sparse), {}, 3);

  const std::size_t before = testing::allocation_count();
  std::size_t found = 0;
  std::size_t chars = 0;
  // The grid mixes live handles with empty slots, absent indices and wrong generations. Only (0,
  // 0), (10, 3) and (20, 0) are found.
  for (std::uint32_t index = 0; index < 32; ++index) {
    for (std::uint32_t generation = 0; generation < 4; ++generation) {
      if (const auto* v = map.get(RawHandle{index, generation})) {
        ++found;
        chars += v->size();
      }
    }
  }
  for (const auto [handle, value] : map) chars += value.size() + handle.index;
  EXPECT_EQ(testing::allocation_count(), before);
  EXPECT_EQ(found, 3u);
  // Lookup and iteration each add 3 * 100 characters, and iteration also adds the indices 0 + 10 +
  // 20.
  EXPECT_EQ(chars, 600u + 30u);
}

TEST(NoAllocation, SelectionCountAndContains) {
  const std::vector<IndexRange> six = {{0, 2}, {4, 6}, {8, 10}, {12, 14}, {16, 18}, {20, 22}};
  const std::uint32_t bits[] = {3, 70000, 70001};
  const std::vector<AtomSelection> selections = {
      AtomSelection::empty(),
      AtomSelection::all(),
      AtomSelection::range(2, 9),
      AtomSelection::ranges(six),
      AtomSelection::sorted({1, 4, 9, 70000}),
      AtomSelection::bitmap(Roaring(3, bits)),
  };

  // Read after the selections are built, since building them may allocate.
  const std::size_t before = testing::allocation_count();
  std::uint64_t total = 0;
  for (const auto& s : selections) {
    total += s.count(100);
    // The step of 7 lands exactly on 70000, a member of both the sorted list and the bitmap.
    for (std::uint32_t a = 0; a < 70010; a += 7) total += s.contains(a) ? 1 : 0;
  }
  EXPECT_EQ(testing::allocation_count(), before);
  EXPECT_GT(total, 0u);
}

}  // namespace
}  // namespace vexora::core
