#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "trevanix/core/execution/pages_behind.hpp"

namespace trevanix::core {
namespace {

struct Free {
  void operator()(std::uint8_t* p) const { std::free(p); }
};

// Pages wholly below the mark, past the buffer's first page, read as zeros
// once given back; every other byte keeps its value, and the mark only moves
// forward.
TEST(PagesBehind, GivesBackOnlyWholePagesBelowTheMark) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t bytes = 12 * page;
  std::unique_ptr<std::uint8_t, Free> block(
      static_cast<std::uint8_t*>(std::aligned_alloc(page, bytes + 2 * page)));
  ASSERT_NE(block, nullptr);
  // A buffer that starts inside a page, as a vector's storage may.
  std::uint8_t* const data = block.get() + 100;
  for (std::size_t i = 0; i < bytes; ++i) data[i] = 0xAB;
  PagesBehind behind(data, bytes);
  const std::size_t mark = 7 * page + 50;
  behind.give_back_below(mark);
  behind.give_back_below(3 * page);  // behind the mark: nothing more
  // The buffer's first byte sits 100 bytes into a page; whole pages start at
  // page - 100 and end at the last page boundary below the mark.
  const std::size_t first_whole = page - 100;
  const std::size_t end_whole = (100 + mark) / page * page - 100;
  for (std::size_t i = 0; i < bytes; ++i) {
    const bool given = i >= first_whole && i < end_whole;
#if defined(__linux__)
    ASSERT_EQ(data[i], given ? 0 : 0xAB) << i;
#else
    ASSERT_EQ(data[i], 0xAB) << i;
#endif
  }
  // The rest of the buffer can still be given, up to its end only.
  behind.give_back_below(100 * page);
#if defined(__linux__)
  EXPECT_EQ(data[bytes - 1], 0xAB);  // on the page the buffer shares with what follows
  EXPECT_EQ(data[end_whole], 0);
#endif
}

}  // namespace
}  // namespace trevanix::core
