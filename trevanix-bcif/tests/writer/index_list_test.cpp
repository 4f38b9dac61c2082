#include "trevanix/bcif/writer/index_list.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using trevanix::bcif::writer::IndexList;

// Indices keep their values whatever width they were stored in, across
// each widening and the copies of earlier rows around it.
TEST(IndexList, ValuesSurviveEveryWidening) {
  const struct {
    const char* name;
    std::vector<std::uint32_t> pushes;
    std::size_t width;
  } cases[] = {
      {"bytes", {0, 255, 7, 255}, 1},
      {"first index past a byte", {3, 255, 256, 1}, 2},
      {"two bytes at their limit", {65535, 0}, 2},
      {"straight to four bytes", {1, 65536, 2}, 4},
      {"bytes, then two, then four", {200, 300, 0xFFFFFFFFu, 5}, 4},
  };
  for (const auto& c : cases) {
    IndexList list;
    list.reserve(2);
    std::vector<std::int64_t> expected;
    for (const std::uint32_t v : c.pushes) {
      list.push_back(v);
      expected.push_back(v);
      // Every push is followed by a copy of the last two rows.
      const std::size_t n = expected.size() < 2 ? expected.size() : 2;
      list.append_copy_of_last(n);
      const auto from = expected.end() - static_cast<std::ptrdiff_t>(n);
      expected.insert(expected.end(), from, expected.end());
    }
    EXPECT_EQ(list.widened(), expected) << c.name;
    EXPECT_EQ(list.size(), expected.size()) << c.name;
    EXPECT_EQ(list.width(), c.width) << c.name;
  }
}

}  // namespace
