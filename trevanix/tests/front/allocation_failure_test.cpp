// An allocation that fails in the middle of a read becomes the read's
// finding; nothing unwinds out of the front door.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

#include "support/front_support.hpp"
#include "support/growth.hpp"
#include "trevanix/front/read_buffer.hpp"

namespace {

// Once armed, the first allocation past `g_fail_after` bytes fails, once:
// the finding that reports it may allocate again.
std::atomic<bool> g_armed{false};
std::atomic<std::size_t> g_allocated{0};
std::size_t g_fail_after = 0;

void fail_when_due(std::size_t n) {
  if (g_armed.load(std::memory_order_relaxed) && g_allocated.fetch_add(n) + n > g_fail_after) {
    g_armed.store(false);
    throw std::bad_alloc();
  }
}

// Installs the failing rule into the binary's one operator new for a test.
struct FailingAllocations {
  FailingAllocations() { test_support::set_allocation_hook(&fail_when_due); }
  ~FailingAllocations() { test_support::set_allocation_hook(nullptr); }
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
};

using namespace trevanix;

TEST(AllocationFailure, BecomesTheReadsFinding) {
  const FailingAllocations failing;
  for (const char* name : {"2axd.bcif", "2axd.mmtf", "2axd.cif", "2axd.pdb", "1GBT.xml"}) {
    SCOPED_TRACE(name);
    const std::vector<std::uint8_t> bytes = trevanix::testing::read_testdata(name);
    if (bytes.empty()) GTEST_SKIP() << name << " is missing";
    // Half-way through the memory the read takes when nothing fails.
    g_allocated.store(0);
    g_fail_after = std::numeric_limits<std::size_t>::max();
    g_armed.store(true);
    const bool read = read_buffer(bytes, name, core::ReadOptions{}).ok();
    g_armed.store(false);
    ASSERT_TRUE(read);
    const std::size_t total = g_allocated.load();

    g_allocated.store(0);
    g_fail_after = total / 2;
    g_armed.store(true);
    const ReadOutcome failed = read_buffer(bytes, name, core::ReadOptions{});
    const bool fired = !g_armed.load();
    g_armed.store(false);
    ASSERT_TRUE(fired);
    ASSERT_FALSE(failed.ok());
    ASSERT_EQ(failed.error().size(), 1u);
    const core::Diagnostic& d = failed.error()[0];
    EXPECT_EQ(d.code, core::Code::E(1901));
    EXPECT_EQ(trevanix::testing::context(d, "limit"), "memory");
    EXPECT_EQ(trevanix::testing::context(d, "value"), std::to_string(bytes.size()));
  }
}

}  // namespace
