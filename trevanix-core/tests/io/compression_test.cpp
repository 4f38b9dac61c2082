/*
 * Checks that a compression container is recognised from the leading bytes alone: two for gzip,
 * four for zstd, with any bytes after them ignored.
 */
#include "trevanix/core/io/compression.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trevanix::core {
namespace {

TEST(Compression, ContainerFromLeadingBytes) {
  const struct {
    std::vector<std::uint8_t> head;
    std::optional<std::string_view> container;
  } cases[] = {
      {{}, std::nullopt},
      {{0x1F}, std::nullopt},
      {{0x1F, 0x8B}, "gzip"},
      {{0x1F, 0x8B, 0x08, 0x00, 0x41}, "gzip"},
      {{0x8B, 0x1F}, std::nullopt},
      {{0x28, 0xB5, 0x2F}, std::nullopt},
      {{0x28, 0xB5, 0x2F, 0xFD}, "zstd"},
      {{0x28, 0xB5, 0x2F, 0xFD, 0x00}, "zstd"},
      {{0x28, 0xB5, 0x2F, 0xFE}, std::nullopt},
      {{'d', 'a', 't', 'a', '_'}, std::nullopt},
  };
  // Empty, truncated, swapped or nearly matching heads must give no container rather than a guess.
  for (const auto& c : cases) {
    EXPECT_EQ(decode::compression_container(c.head), c.container) << c.head.size() << " bytes";
  }
}

}  // namespace
}  // namespace trevanix::core
