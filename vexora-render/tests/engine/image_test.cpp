/*
 * Checks how ImageLayout::unpack turns a mapped image with padded rows into a tight one. The
 * layouts give row bytes, row count and padded row bytes, in that order. Accepted input must come
 * back in the storage it arrived in, while refused input must give an exact error text.
 */
#include "vexora/render/engine/image.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vexora::render::image_test {
namespace {

// Byte i holds i mod 251, so a byte that lands in the wrong place shows.
std::vector<std::uint8_t> numbered(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  // 251 does not divide the 256-byte pitch, so row starts differ: offset 256 holds 5 and offset
  // 512 holds 10. With mod 256 both would hold 0.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
  return bytes;
}

TEST(ImageLayout, UnpackCompactsRowsInPlace) {
  const struct {
    const char* name;
    ImageLayout layout;
    std::size_t length;  // of the mapped vector
  } cases[] = {
      {"64 pixels wide: rows already tight", {256, 3, 256}, 768},
      {"1 x 3", {4, 3, 256}, 768},
      {"one row", {4, 1, 256}, 256},
      {"tail after the last row", {12, 2, 256}, 600},
      {"wide rows, two pitches", {260, 4, 512}, 2048},
      {"no rows", {4, 0, 256}, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> original = numbered(c.length);
    std::vector<std::uint8_t> bytes = original;
    // Taken before the move, so the comparison below fails if unpack returns a fresh allocation.
    const std::uint8_t* storage = bytes.data();
    auto result = c.layout.unpack(std::move(bytes));
    ASSERT_TRUE(result.ok());
    const std::vector<std::uint8_t>& image = result.value();
    EXPECT_EQ(image.data(), storage);
    // Must stop the test on a mismatch, since the loop below indexes the image by this size.
    ASSERT_EQ(image.size(), c.layout.row_bytes * c.layout.rows);
    for (std::uint64_t r = 0; r < c.layout.rows; ++r) {
      for (std::uint64_t i = 0; i < c.layout.row_bytes; ++i) {
        // With 260-byte rows at pitch 512, row 1 moves from bytes 512-771 to 260-519. The ranges
        // share eight bytes, so a back-to-front copy would spoil the row.
        ASSERT_EQ(image[r * c.layout.row_bytes + i], original[r * c.layout.padded_row_bytes + i])
            << "row " << r << " byte " << i;
      }
    }
  }
}

TEST(ImageLayout, OnePixelColumnMovesExactlyTheRowStarts) {
  // Padding stays zero and pixel bytes are non-zero, so any padding left in the result shows.
  std::vector<std::uint8_t> bytes(768, 0);
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<std::uint8_t>(1 + i);
    bytes[256 + i] = static_cast<std::uint8_t>(11 + i);
    bytes[512 + i] = static_cast<std::uint8_t>(21 + i);
  }
  const std::uint8_t* storage = bytes.data();
  auto result = ImageLayout{4, 3, 256}.unpack(std::move(bytes));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().data(), storage);
  EXPECT_EQ(result.value(),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 11, 12, 13, 14, 21, 22, 23, 24}));
}

TEST(ImageLayout, UnpackRefusesBeforeMovingAnything) {
  // max / 256 + 1 is 2^56, and 2^56 rows of 256 bytes wrap to 0, which a plain length check would
  // accept.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const struct {
    const char* name;
    ImageLayout layout;
    // Padding after the last row counts: 3 rows at pitch 256 need 768 bytes, though the last pixel
    // ends at 516.
    std::size_t length;
    const char* text;
  } cases[] = {
      {"one byte short", {4, 3, 256}, 767,
       "image encoding failed: mapped image buffer is shorter than its declared layout"},
      {"empty vector", {4, 1, 256}, 0,
       "image encoding failed: mapped image buffer is shorter than its declared layout"},
      {"pitch x rows past u64", {4, max / 256 + 1, 256}, 16,
       "invalid off-screen image dimensions"},
      {"row x rows past u64 with a zero pitch", {max, 2, 0}, 16,
       "invalid off-screen image dimensions"},
      {"pitch below a row", {512, 2, 256}, 512, "invalid off-screen image dimensions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = c.layout.unpack(numbered(c.length));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), c.text);
  }
}

}  // namespace
}  // namespace vexora::render::image_test
