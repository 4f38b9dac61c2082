/*
 * Exercises the page arena through its public calls and compares free runs, page records and
 * statistics with values worked out by hand. Most cases use pages of 256 bytes, so page counts are
 * easy to follow. Refused calls are checked for their side effects as well as their message.
 */
#include "vexora/gpu/residency/paged_arena.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace vexora::gpu {
namespace {

// A failed EXPECT does not return, so value() is still called afterwards; pass only geometry that
// create accepts.
PagedArena arena(std::uint64_t page_size, std::uint32_t pages) {
  auto made = PagedArena::create(page_size, pages);
  EXPECT_TRUE(made.ok());
  return std::move(made).value();
}

using Runs = std::vector<FreeRun>;

TEST(PagedArena, ZeroGeometryIsRefused) {
  for (auto [size, count] : {std::pair<std::uint64_t, std::uint32_t>{0, 4}, {256, 0}, {0, 0}}) {
    auto made = PagedArena::create(size, count);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().text(), "page size and page count must both be non-zero");
  }
}

// One byte takes page 0 and 257 bytes take pages 1-2, leaving only page 3. The 512-byte request
// needs two pages and is refused. Requested bytes are then 1 + 257 = 258, but allocated bytes are
// three whole pages, 768.
TEST(PagedArena, FirstFitWithGenerationsAndRefusalStatistics) {
  PagedArena a = arena(256, 4);
  EXPECT_EQ(a.revision(), 2u);
  auto first = a.allocate(1);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, (ArenaAllocation{1, 0, 1, 0, 1}));
  auto second = a.allocate(257);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, (ArenaAllocation{2, 256, 257, 1, 2}));
  // The head record holds the length 2, while the continuation holds 1, the index of its head
  // page.
  EXPECT_EQ(a.pages()[1], (PageRecord{PageState::Head, 2, 2}));
  EXPECT_EQ(a.pages()[2], (PageRecord{PageState::Continuation, 1, 2}));

  auto refused = a.allocate(512);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "no contiguous page run can satisfy 512 bytes");
  EXPECT_EQ(refused.error().requested_bytes(), 512u);
  EXPECT_EQ(a.failed_allocations(), 1u);
  EXPECT_EQ(a.failed_bytes(), 512u);
  EXPECT_EQ(a.allocations(), 2u);
  EXPECT_EQ(a.requested_bytes(), 258u);
  EXPECT_EQ(a.allocated_bytes(), 768u);
  EXPECT_EQ(a.bytes_in_use(), 768u);
  EXPECT_EQ(a.free_runs(), (Runs{{3, 1}}));
}

// The three inputs stop at different checks: zero bytes, a rounding sum that would pass 64 bits,
// and a page count that does not fit 32 bits. None may use up a generation or count as a failed
// allocation.
TEST(PagedArena, InvalidRequestsAreNotCountedAsFailures) {
  PagedArena a = arena(256, 4);
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "an arena allocation must contain at least one byte"},
      {std::numeric_limits<std::uint64_t>::max(), "arena allocation size overflow"},
      // 2^32 pages of 256 bytes: fits u64 but not a u32 page count.
      {std::uint64_t{256} << 32, "arena allocation size overflow"},
  };
  for (const auto& c : cases) {
    auto r = a.allocate(c.bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.text);
  }
  EXPECT_EQ(a.failed_allocations(), 0u);
  EXPECT_EQ(a.next_generation(), 1u);
}

// 600 bytes take three pages. Each altered handle differs from the real one in a single field, so
// each check in release is tested on its own.
TEST(PagedArena, SecondReleaseAndForgedHandlesAreStale) {
  PagedArena a = arena(256, 4);
  ArenaAllocation held = a.allocate(600).value();  // pages 0-2
  ArenaAllocation other_gen = held;
  other_gen.generation += 1;
  ArenaAllocation other_pages = held;
  other_pages.pages = 2;
  ArenaAllocation out_of_range = held;
  out_of_range.start_page = 9;
  for (const auto& forged : {other_gen, other_pages, out_of_range}) {
    auto r = a.release(forged);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "arena allocation is stale");
  }
  EXPECT_EQ(a.bytes_in_use(), 768u);  // the forged releases freed nothing
  ASSERT_TRUE(a.release(held).ok());
  EXPECT_EQ(a.bytes_in_use(), 0u);
  EXPECT_EQ(a.peak_bytes_in_use(), 768u);
  // The first release cleared the head record, so the same handle no longer matches.
  auto again = a.release(held);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "arena allocation is stale");
  EXPECT_EQ(a.free_runs(), (Runs{{0, 4}}));
}

// Releasing pages 4-5 joins them to the free tail at 6 but not to run 0-1, because 2-3 are still
// held. The six-page request then skips the short first run and takes 4-9 whole. Releasing 2-3
// finally covers the other direction, a merge with the run before it.
TEST(PagedArena, ReleaseMergesWithFollowingRun) {
  PagedArena a = arena(256, 10);
  ArenaAllocation front = a.allocate(512).value();  // 0-1
  ArenaAllocation b = a.allocate(512).value();      // 2-3
  ArenaAllocation c = a.allocate(512).value();      // 4-5
  ASSERT_TRUE(a.release(front).ok());
  EXPECT_EQ(a.free_runs(), (Runs{{0, 2}, {6, 4}}));
  ASSERT_TRUE(a.release(c).ok());
  EXPECT_EQ(a.free_runs(), (Runs{{0, 2}, {4, 6}}));
  auto six = a.allocate(6 * 256);
  ASSERT_TRUE(six.ok());
  EXPECT_EQ(six->start_page, 4u);
  ASSERT_TRUE(a.release(b).ok());
  EXPECT_EQ(a.free_runs(), (Runs{{0, 4}}));
}

// After one page is taken, the free run is 1-3. The added page 4 touches it, so a single run of
// four results.
TEST(PagedArena, GrowthMergesWithFreeTailAndRaisesRevision) {
  PagedArena a = arena(256, 4);
  auto zero = a.grow(0);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().text(), "arena growth must add at least one page");
  ASSERT_TRUE(a.allocate(256).ok());
  ASSERT_TRUE(a.grow(1).ok());
  EXPECT_EQ(a.page_count(), 5u);
  EXPECT_EQ(a.revision(), 3u);
  EXPECT_EQ(a.free_runs(), (Runs{{1, 4}}));

  // Five pages plus the 32-bit maximum cannot be counted in 32 bits; count and revision must stay
  // as they were.
  auto overflow = a.grow(std::numeric_limits<std::uint32_t>::max());
  ASSERT_FALSE(overflow.ok());
  EXPECT_EQ(overflow.error().text(), "arena page count overflow");
  EXPECT_EQ(a.page_count(), 5u);
  EXPECT_EQ(a.revision(), 3u);
}

}  // namespace
}  // namespace vexora::gpu
