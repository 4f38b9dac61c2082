// An allocation that fails in the middle of a read becomes the read's
// finding; nothing unwinds out of the front door.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "support/front_support.hpp"
#include "support/growth.hpp"
#include "trevanix/front/read_buffer.hpp"

namespace {

using namespace trevanix;

TEST(AllocationFailure, BecomesTheReadsFinding) {
  for (const char* name : {"2axd.bcif", "2axd.mmtf", "2axd.cif", "2axd.pdb", "1GBT.xml"}) {
    SCOPED_TRACE(name);
    const std::vector<std::uint8_t> bytes = trevanix::testing::read_testdata(name);
    if (bytes.empty()) GTEST_SKIP() << name << " is missing";
    // Half-way through the memory the read takes when nothing fails.
    test_support::fail_allocation_after(std::numeric_limits<std::size_t>::max());
    const bool read = read_buffer(bytes, name, core::ReadOptions{}).ok();
    const std::size_t total = test_support::bytes_since_armed();
    test_support::disarm_allocation_failure();
    ASSERT_TRUE(read);

    test_support::fail_allocation_after(total / 2);
    const ReadOutcome failed = read_buffer(bytes, name, core::ReadOptions{});
    ASSERT_TRUE(test_support::disarm_allocation_failure());
    ASSERT_FALSE(failed.ok());
    ASSERT_EQ(failed.error().size(), 1u);
    const core::Diagnostic& d = failed.error()[0];
    EXPECT_EQ(d.code, core::Code::E(1901));
    EXPECT_EQ(trevanix::testing::context(d, "limit"), "memory");
    EXPECT_EQ(trevanix::testing::context(d, "value"), std::to_string(bytes.size()));
  }
}

}  // namespace
