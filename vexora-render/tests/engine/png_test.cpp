#include "vexora/render/engine/png.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "png_inspection.hpp"

namespace vexora::render::png_test {
namespace {

std::vector<std::byte> image_of(std::uint32_t width, std::uint32_t height,
                                const std::function<std::uint8_t(std::uint32_t x, std::uint32_t y,
                                                                 std::uint32_t channel)>& value) {
  std::vector<std::byte> pixels;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::uint32_t c = 0; c < 4; ++c) pixels.push_back(std::byte{value(x, y, c)});
    }
  }
  return pixels;
}

std::vector<std::uint8_t> as_u8(const std::vector<std::byte>& pixels) {
  std::vector<std::uint8_t> out;
  for (const std::byte b : pixels) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

TEST(PngEncoding, OnePixelHasTheFixedHeaderAndOneIdat) {
  const std::vector<std::byte> pixel{std::byte{10}, std::byte{200}, std::byte{30}, std::byte{40}};
  auto encoded = encode_png(pixel, 1, 1);
  ASSERT_TRUE(encoded.ok()) << encoded.error().text();
  const std::vector<std::uint8_t>& file = encoded.value();
  // Signature, then IHDR: length 13, width 1, height 1, depth 8, colour
  // type 6, compression, filter and interlace 0.
  const std::vector<std::uint8_t> head{137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H',
                                       'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0};
  ASSERT_GE(file.size(), head.size());
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + head.size()), head);
  const testing::InspectedPng decoded = testing::inspect_png(file);
  ASSERT_EQ(decoded.error, "");
  EXPECT_EQ(decoded.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(decoded.pixels, as_u8(pixel));
  // The file ends with the empty IEND and its fixed CRC.
  const std::vector<std::uint8_t> tail{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(std::vector<std::uint8_t>(file.end() - 12, file.end()), tail);
}

TEST(PngEncoding, RowsRoundTripWithTheAdaptiveFilterChoice) {
  struct Case {
    const char* what;
    std::uint32_t width;
    std::uint32_t height;
    std::function<std::uint8_t(std::uint32_t, std::uint32_t, std::uint32_t)> value;
    std::vector<std::uint8_t> filters;
  };
  const std::vector<Case> cases = {
      // Up scores 0 on every row and is taken at once.
      {"all zero", 3, 2, [](auto, auto, auto) -> std::uint8_t { return 0; }, {2, 2}},
      // The first row of a constant: Sub and Paeth both keep only the first
      // pixel; on equal scores the later filter (Paeth) wins. Later rows
      // equal the row above, so Up scores 0.
      {"constant", 5, 3, [](auto, auto, auto) -> std::uint8_t { return 9; }, {4, 2, 2}},
      // A ramp along x that shifts strongly per row: Up keeps the shift.
      // Wherever the left pixel is the better guess Paeth predicts it as Sub
      // does, so the two tie and Paeth wins as the later filter, until the
      // third row: its first byte, 180 (-76 signed), scores less under Sub
      // than the 90 that Paeth leaves by predicting from above.
      {"ramp",
       6,
       3,
       [](std::uint32_t x, std::uint32_t y, auto) {
         return static_cast<std::uint8_t>(3 * x + 90 * y);
       },
       {4, 4, 1}},
      // A second row that is the mean of its left neighbour and the pixel
      // above: only Average predicts it exactly past the first pixel.
      {"mean of left and above",
       4,
       2,
       [](std::uint32_t x, std::uint32_t y, auto) -> std::uint8_t {
         static const std::uint8_t rows[2][4] = {{0, 120, 20, 100}, {80, 100, 60, 80}};
         return rows[y][x];
       },
       {2, 3}},
      // Signed scoring: 255 counts as -1. The first row is cheapest with Up
      // (the zero row above leaves 0 and -1); on the second all four filters
      // score 1 per byte and the last one tried, Paeth, wins.
      {"alternating",
       4,
       2,
       [](std::uint32_t x, std::uint32_t y, auto) -> std::uint8_t {
         return (x + y) % 2 == 0 ? 0 : 255;
       },
       {2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::byte> pixels = image_of(c.width, c.height, c.value);
    auto encoded = encode_png(pixels, c.width, c.height);
    ASSERT_TRUE(encoded.ok()) << encoded.error().text();
    const testing::InspectedPng decoded = testing::inspect_png(encoded.value());
    ASSERT_EQ(decoded.error, "");
    EXPECT_EQ(decoded.width, c.width);
    EXPECT_EQ(decoded.height, c.height);
    EXPECT_EQ(decoded.pixels, as_u8(pixels));
    EXPECT_EQ(decoded.filters, c.filters);
  }
}

TEST(PngEncoding, TheZlibStreamIsAtLevelSix) {
  // The zlib header's level field: 2 is the default level 6.
  const std::vector<std::byte> pixels(16 * 16 * 4, std::byte{7});
  auto encoded = encode_png(pixels, 16, 16);
  ASSERT_TRUE(encoded.ok());
  const std::vector<std::uint8_t>& file = encoded.value();
  // Signature (8) and IHDR (25), then the IDAT's length and type.
  ASSERT_GT(file.size(), 43u);
  ASSERT_EQ(std::string(file.begin() + 37, file.begin() + 41), "IDAT");
  EXPECT_EQ(file[41], 0x78);
  EXPECT_EQ(file[42] >> 6, 2);
}

// The zlib stream of a file whose IDAT chunks hold it.
std::vector<std::uint8_t> zlib_stream_of(const std::vector<std::uint8_t>& file) {
  std::vector<std::uint8_t> stream;
  std::size_t at = 8;
  while (at + 12 <= file.size()) {
    const std::uint32_t length = testing::inspected_u32(file.data() + at);
    if (std::string(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                    file.begin() + static_cast<std::ptrdiff_t>(at + 8)) == "IDAT") {
      stream.insert(stream.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                    file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    }
    at += 12 + length;
  }
  return stream;
}

// An image of a few hundred kilobytes deflates in parallel pieces that
// still make one level-6 stream: it decodes to the pixels, its bytes do not
// depend on the number of threads, and each piece continues from the
// history before it, so the stream is hardly larger than one deflate of the
// same filtered rows. The pixels repeat a 4093-byte random run: a piece
// that started without history would spell each run out again.
TEST(PngEncoding, ALargeImageDeflatesInPiecesAsOneStream) {
  std::vector<std::uint8_t> run(4093);
  std::uint32_t state = 12345;
  for (std::uint8_t& b : run) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  const std::uint32_t width = 640;
  const std::uint32_t height = 480;
  const std::vector<std::byte> pixels =
      image_of(width, height, [&](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
        return run[((std::size_t{y} * width + x) * 4 + c) % run.size()];
      });
  auto encoded = encode_png(pixels, width, height);
  ASSERT_TRUE(encoded.ok()) << encoded.error().text();
  const std::vector<std::uint8_t>& file = encoded.value();
  const testing::InspectedPng decoded = testing::inspect_png(file);
  ASSERT_EQ(decoded.error, "");
  EXPECT_EQ(decoded.pixels, as_u8(pixels));

  const std::vector<std::uint8_t> stream = zlib_stream_of(file);
  ASSERT_GT(stream.size(), 2u);
  EXPECT_EQ(stream[0], 0x78);
  EXPECT_EQ(stream[1], 0x9C);

  // One deflate of the same filtered rows at level 6.
  std::vector<std::uint8_t> filtered((std::size_t{width} * 4 + 1) * height);
  uLongf filtered_size = static_cast<uLongf>(filtered.size());
  ASSERT_EQ(uncompress(filtered.data(), &filtered_size, stream.data(), stream.size()), Z_OK);
  ASSERT_EQ(filtered_size, filtered.size());
  std::vector<std::uint8_t> whole(compressBound(static_cast<uLong>(filtered.size())));
  uLongf whole_size = static_cast<uLongf>(whole.size());
  ASSERT_EQ(compress2(whole.data(), &whole_size, filtered.data(), filtered_size, 6), Z_OK);
  const std::size_t pieces = filtered.size() / (256 * 1024) + 1;
  ASSERT_GE(pieces, 4u);
  EXPECT_LE(stream.size(), whole_size + 64 * pieces) << "one deflate: " << whole_size;

  tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
  auto alone = encode_png(pixels, width, height);
  ASSERT_TRUE(alone.ok());
  EXPECT_EQ(alone.value(), file);
}

TEST(PngEncoding, SizesThatDoNotMatchAreRefused) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    std::size_t bytes;
    std::string text;
  };
  const std::string mismatch =
      "image encoding failed: RGBA8 pixel buffer length does not match image dimensions";
  const std::vector<Case> cases = {
      {2, 2, 15, mismatch},
      {2, 2, 17, mismatch},
      {0, 5, 4, mismatch},
      // 2^31 x 2^31 pixels: four bytes each leave 64 bits.
      {0x80000000u, 0x80000000u, 0, "invalid off-screen image dimensions"},
  };
  for (const Case& c : cases) {
    const std::vector<std::byte> pixels(c.bytes);
    auto encoded = encode_png(pixels, c.width, c.height);
    ASSERT_FALSE(encoded.ok()) << c.width << " x " << c.height;
    EXPECT_EQ(encoded.error().text(), c.text);
  }
}

}  // namespace
}  // namespace vexora::render::png_test
