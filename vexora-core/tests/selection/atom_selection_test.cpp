/*
 * Checks AtomSelection, which stores a set of atom indices in one of six forms: empty, all, a
 * range, several ranges, a sorted list or a Roaring bitmap. Counting and membership must work for
 * each form, copies must own their storage, and equality compares the form as well as the
 * contents. The bitmap case is checked against a plain std::set so that all the container kinds
 * Roaring uses are covered.
 */
#include "vexora/core/selection/atom_selection.hpp"

#include <gtest/gtest.h>
#include <roaring/roaring.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace vexora::core {
namespace {

Roaring bitmap_of(const std::vector<std::uint32_t>& values) {
  return Roaring(values.size(), values.data());
}

// The atom count matters to All alone among these forms. All of none counts 0 yet still contains
// index 10, and the bitmap counts 70000 although the atom count is 10. Ranges are half-open, a
// reversed range is empty instead of wrapping round, and overlapping ranges count shared atoms
// twice: 4 + 4 = 8 for six distinct atoms.
TEST(AtomSelection, CountsAndMembershipOfEveryForm) {
  const std::vector<IndexRange> overlapping = {{0, 4}, {2, 6}};
  const struct {
    const char* name;
    AtomSelection selection;
    std::uint32_t atom_count;
    std::uint64_t count;
    std::vector<std::uint32_t> in;
    std::vector<std::uint32_t> out;
  } cases[] = {
      {"empty", AtomSelection::empty(), 10, 0, {}, {0, 9}},
      {"all of none", AtomSelection::all(), 0, 0, {10, 0}, {}},
      {"all of five", AtomSelection::all(), 5, 5, {10, 4294967295u}, {}},
      {"range", AtomSelection::range(3, 5), 10, 2, {3, 4}, {2, 5}},
      {"reversed range", AtomSelection::range(5, 3), 10, 0, {}, {3, 4, 5}},
      {"overlapping ranges", AtomSelection::ranges(overlapping), 10, 8, {0, 3, 5}, {6, 7}},
      {"empty sorted", AtomSelection::sorted({}), 10, 0, {}, {0, 1}},
      {"sorted", AtomSelection::sorted({1, 4, 9}), 10, 3, {1, 4, 9}, {0, 5, 10}},
      {"bitmap", AtomSelection::bitmap(bitmap_of({70000, 3})), 10, 2, {3, 70000}, {4, 69999}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.selection.count(c.atom_count), c.count) << c.name;
    for (std::uint32_t a : c.in) EXPECT_TRUE(c.selection.contains(a)) << c.name << " " << a;
    for (std::uint32_t a : c.out) EXPECT_FALSE(c.selection.contains(a)) << c.name << " " << a;
  }
}

TEST(AtomSelection, FormsKeepTheirTags) {
  const std::vector<IndexRange> two = {{0, 1}, {4, 5}};
  EXPECT_EQ(AtomSelection().kind(), AtomSelection::Kind::Empty);
  // The numbers themselves are pinned, so reordering the enumerators would fail here.
  EXPECT_EQ(static_cast<int>(AtomSelection::all().kind()), 1);
  EXPECT_EQ(static_cast<int>(AtomSelection::range(0, 1).kind()), 2);
  EXPECT_EQ(static_cast<int>(AtomSelection::ranges(two).kind()), 3);
  EXPECT_EQ(static_cast<int>(AtomSelection::sorted({1}).kind()), 4);
  EXPECT_EQ(static_cast<int>(AtomSelection::bitmap(Roaring()).kind()), 5);
}

TEST(AtomSelection, UnorderedListsAreSortedAndDeduplicated) {
  const auto s = AtomSelection::sorted({9, 1, 4, 4});
  // A list has its own length, so the atom count of 0 passed here has no effect.
  EXPECT_EQ(s.count(0), 3u);
  EXPECT_EQ(*s.as_sorted(), (std::vector<std::uint32_t>{1, 4, 9}));
  for (std::uint32_t a : {1u, 4u, 9u}) EXPECT_TRUE(s.contains(a));
}

// Array containers (few values per 65,536 block), bitmap containers (dense,
// irregular blocks) and run containers (long runs after run optimisation)
// must all agree with a plain set.
TEST(AtomSelection, BitmapContainersAgreeWithASet) {
  // Ground truth for the bitmap. The three blocks hold 66, 21846 and 7927 values, each laid out to
  // lead to a different container kind.
  std::set<std::uint32_t> expected;
  Roaring bitmap;
  // Block 0: sparse -> array container.
  for (std::uint32_t v = 5; v < 65536; v += 997) expected.insert(v);
  // Block 1: every third value -> bitmap container (too many for an array,
  // no runs).
  for (std::uint32_t v = 65536; v < 2 * 65536; v += 3) expected.insert(v);
  // Block 2 (below 140,000): two long runs -> run container.
  for (std::uint32_t v = 131072; v < 135000; ++v) expected.insert(v);
  for (std::uint32_t v = 136000; v < 139999; ++v) expected.insert(v);
  for (std::uint32_t v : expected) bitmap.add(v);
  // Run containers come from this call. It converts a block when runs take less space, which suits
  // the two long runs in block 2 and not the scattered values in the others.
  bitmap.runOptimize();

  roaring_statistics_t stats;
  roaring_bitmap_statistics(&bitmap.roaring, &stats);
  // Confirms that the data really produced one container of each kind; otherwise the comparison
  // below could pass without covering them all.
  ASSERT_EQ(stats.n_array_containers, 1u);
  ASSERT_EQ(stats.n_bitset_containers, 1u);
  ASSERT_EQ(stats.n_run_containers, 1u);

  const auto selection = AtomSelection::bitmap(bitmap);
  EXPECT_EQ(selection.count(0), expected.size());
  // Goes one past the last value, 139998, and through the gap from 135000 to 135999, so run ends
  // are tested from both sides.
  for (std::uint32_t a = 0; a < 140000; ++a) {
    ASSERT_EQ(selection.contains(a), expected.count(a) == 1) << a;
  }
}

TEST(AtomSelection, CloneIsEqualAndIndependent) {
  // Six ranges and three ranges fall on either side of the limit of four, above which the list
  // reports itself as spilled. Both ways of storing it have to be cloned properly.
  const std::vector<IndexRange> six = {{0, 2}, {4, 6}, {8, 10}, {12, 14}, {16, 18}, {20, 22}};
  const std::vector<IndexRange> three = {{0, 2}, {4, 6}, {8, 10}};
  for (const auto* list : {&six, &three}) {
    const auto original = AtomSelection::ranges(*list);
    const auto copy = original.clone();
    EXPECT_EQ(copy, original);
    EXPECT_EQ(copy.as_ranges()->spilled(), list->size() > 4);
    // Distinct storage: nothing the copy holds lives in the original.
    EXPECT_NE(copy.as_ranges()->ranges().data(), original.as_ranges()->ranges().data());
    EXPECT_EQ(copy.count(0), 2u * list->size());
    // Index 21 lies in the last of the six ranges, 20 to 22, and outside all three of the shorter
    // list, so this shows the tail was copied.
    EXPECT_TRUE(copy.contains(21) == (list->size() == 6));
  }

  const auto sorted = AtomSelection::sorted({1, 2, 3});
  const auto sorted_copy = sorted.clone();
  EXPECT_EQ(sorted_copy, sorted);
  EXPECT_NE(sorted_copy.as_sorted()->data(), sorted.as_sorted()->data());

  // The values span two blocks of 65536, so the clone has to copy more than one container.
  auto source = bitmap_of({1, 70000});
  const auto bitmap = AtomSelection::bitmap(source);
  // Not const, because the test changes this copy through a cast; as_bitmap itself gives const
  // access.
  auto bitmap_copy = bitmap.clone();
  EXPECT_EQ(bitmap_copy, bitmap);
  // Changing the copy's bitmap leaves the original alone.
  const_cast<Roaring*>(bitmap_copy.as_bitmap())->add(5);
  EXPECT_TRUE(bitmap_copy.contains(5));
  EXPECT_FALSE(bitmap.contains(5));
  EXPECT_FALSE(bitmap_copy == bitmap);
}

// Two selections naming the same atoms can still be unequal, so code that needs set equality
// cannot use this operator.
TEST(AtomSelection, EqualityComparesFormAndPayload) {
  EXPECT_EQ(AtomSelection::range(1, 3), AtomSelection::range(1, 3));
  EXPECT_FALSE(AtomSelection::range(1, 3) == AtomSelection::range(1, 4));
  // Same atoms, different forms: not the same value.
  EXPECT_FALSE(AtomSelection::range(1, 3) == AtomSelection::sorted({1, 2}));
  EXPECT_EQ(AtomSelection::all(), AtomSelection::all());
  EXPECT_FALSE(AtomSelection::all() == AtomSelection::empty());
}

}  // namespace
}  // namespace vexora::core
