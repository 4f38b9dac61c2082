// Counts heap allocations on this thread, to show that the small
// representations of a selection and the operations between them allocate
// nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "trevanix/core/selection/atom_selection.hpp"

namespace {
thread_local long g_allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  ++g_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace trevanix::core {
namespace {

TEST(AtomSelectionAllocation, SmallRepresentationsAllocateNothing) {
  std::vector<std::uint32_t> four_runs = {1, 2, 5, 6, 9, 10, 13, 14, 15};
  const IndexRange three[] = {{0, 2}, {4, 6}, {8, 9}};
  const IndexRange other[] = {{1, 5}, {7, 12}};

  const long before = g_allocations;
  const auto all = AtomSelection::all(20);
  const auto range = AtomSelection::range(3, 9);
  const auto runs = AtomSelection::from_sorted(std::move(four_runs));
  const auto a = AtomSelection::ranges(three);
  const auto b = AtomSelection::ranges(other);
  const auto copy = runs;  // NOLINT: the copy is the subject
  std::uint64_t seen = 0;
  for (std::uint32_t i : copy) seen += i;
  const auto u = a.union_(b);
  const auto x = a.intersect(range);
  const auto d = all.difference(a);
  const auto e = a.difference(b);
  const auto f = runs.difference(all);
  const bool in = runs.contains(13) && !a.contains(3);
  const long allocated = g_allocations - before;

  EXPECT_EQ(allocated, 0);
  EXPECT_EQ(runs.kind(), AtomSelection::Kind::Ranges);
  EXPECT_EQ(seen, 1u + 2 + 5 + 6 + 9 + 10 + 13 + 14 + 15);
  EXPECT_EQ(u.len(), 11u);
  EXPECT_EQ(x.len(), 3u);
  EXPECT_EQ(d.len(), 15u);
  EXPECT_EQ(e.len(), 2u);
  EXPECT_EQ(f.kind(), AtomSelection::Kind::Empty);
  EXPECT_TRUE(in);
  // The counter does see the allocation of a spilled list.
  const IndexRange five[] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}};
  const long spill_before = g_allocations;
  const auto spilled = AtomSelection::ranges(five);
  EXPECT_GT(g_allocations - spill_before, 0);
  EXPECT_TRUE(spilled.spilled());
}

}  // namespace
}  // namespace trevanix::core
