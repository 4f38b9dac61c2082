// The tests' PNG reader and writer: a round trip, the five row filters of
// files written elsewhere, and damaged or unsupported files refused.
#include "png_image.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace vexora::render::testing {
namespace {

PngImage numbered(std::uint32_t width, std::uint32_t height) {
  PngImage image{width, height, {}};
  for (std::uint32_t i = 0; i < width * height * 4; ++i) {
    // Values run from 0 to 250 and differ between neighbouring bytes (11, 48, 85, ...), alpha
    // included, so a swapped channel or shifted row shows up.
    image.rgba.push_back(static_cast<std::uint8_t>((i * 37 + 11) % 251));
  }
  return image;
}

TEST(PngImage, WhatIsWrittenReadsBackExactly) {
  for (const auto& [w, h] : {std::pair{1u, 1u}, std::pair{3u, 2u}, std::pair{17u, 9u}}) {
    const PngImage image = numbered(w, h);
    const auto back = decode_png(encode_png(image));
    ASSERT_TRUE(back.has_value()) << w << " x " << h;
    EXPECT_EQ(back->width, w);
    EXPECT_EQ(back->height, h);
    EXPECT_EQ(back->rgba, image.rgba);
  }
}

// A file of `image` whose rows all carry `filter`, as another writer may
// have chosen.
std::vector<std::uint8_t> refiltered(const PngImage& image, std::uint8_t filter) {
  const std::size_t row = std::size_t{image.width} * 4;
  std::vector<std::uint8_t> raw;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    raw.push_back(filter);
    for (std::size_t i = 0; i < row; ++i) {
      const int x = image.rgba[y * row + i];
      // Neighbours come from the unfiltered image, because a decoder predicts from bytes it has
      // already restored. The step of 4 reaches the same channel one pixel to the left; neighbours
      // outside the image count as 0.
      const int a = i >= 4 ? image.rgba[y * row + i - 4] : 0;
      const int b = y > 0 ? image.rgba[(y - 1) * row + i] : 0;
      const int c = i >= 4 && y > 0 ? image.rgba[(y - 1) * row + i - 4] : 0;
      int predicted = 0;
      if (filter == 1) predicted = a;
      if (filter == 2) predicted = b;
      if (filter == 3) predicted = (a + b) / 2;
      if (filter == 4) {
        const int p = a + b - c;
        const int pa = std::abs(p - a);
        const int pb = std::abs(p - b);
        const int pc = std::abs(p - c);
        // Picks the neighbour closest to a + b - c, with ties going to a, then b. For a = 10, b =
        // 20, c = 12 the estimate is 18, the distances are 8, 2 and 6, and b is chosen.
        predicted = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
      }
      // The difference wraps modulo 256: x = 5 with prediction 250 stores 11, and the decoder's
      // 250 + 11 wraps back to 5.
      raw.push_back(static_cast<std::uint8_t>(x - predicted));
    }
  }
  // Starts as the worst-case buffer size; compress overwrites it with the real length, to which
  // the buffer is then cut.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(size);
  EXPECT_EQ(compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
  packed.resize(size);
  // Signature and header of the plain file, then the new data chunk.
  std::vector<std::uint8_t> out = encode_png(image);
  // Keeps the 8 signature bytes and the 25-byte header chunk: 4 for length, 4 for type, 13 of data
  // and 4 of checksum. This relies on the encoder writing the header chunk first.
  out.resize(8 + 25);
  // PNG stores its integers with the most significant byte first.
  auto put = [&](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
  };
  put(static_cast<std::uint32_t>(packed.size()));
  // The chunk checksum covers the type and the data but not the length, so the start is taken
  // after the length is written.
  const std::size_t start = out.size();
  out.insert(out.end(), {'I', 'D', 'A', 'T'});
  out.insert(out.end(), packed.begin(), packed.end());
  put(static_cast<std::uint32_t>(crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start))));
  put(0);
  out.insert(out.end(), {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
  return out;
}

TEST(PngImage, EveryRowFilterIsUndone) {
  const PngImage image = numbered(5, 4);
  for (std::uint8_t filter = 0; filter <= 4; ++filter) {
    const auto back = decode_png(refiltered(image, filter));
    ASSERT_TRUE(back.has_value()) << int{filter};
    EXPECT_EQ(back->rgba, image.rgba) << int{filter};
  }
  // Filter 5 predicts 0 and so leaves the same pixel bytes as filter 0; only the filter number can
  // cause the refusal.
  EXPECT_FALSE(decode_png(refiltered(image, 5)).has_value());
}

// The file with one header field changed and the header's checksum
// made right again.
std::vector<std::uint8_t> with_header_byte(std::vector<std::uint8_t> png, std::size_t field,
                                           std::uint8_t value) {
  // Header data begins at 16, after the signature, length and type. The checksum runs over the 17
  // bytes of type and data from 12 and is stored at 29.
  png[16 + field] = value;
  const auto crc = static_cast<std::uint32_t>(crc32(0L, png.data() + 12, 17));
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return png;
}

TEST(PngImage, DamagedOrUnsupportedFilesAreRefused) {
  const std::vector<std::uint8_t> good = encode_png(numbered(4, 4));
  ASSERT_TRUE(decode_png(good).has_value());
  // The checksum rewrite alone keeps the file readable.
  ASSERT_TRUE(decode_png(with_header_byte(good, 8, 8)).has_value());
  // Each checksum is valid, so the refusal must come from the field itself. Field 7 is the low
  // byte of the height, and clearing it turns 4 rows into 0.
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases{
      {"16-bit depth", with_header_byte(good, 8, 16)},
      {"RGB", with_header_byte(good, 9, 2)},
      {"interlaced", with_header_byte(good, 12, 1)},
      {"no rows", with_header_byte(good, 7, 0)},
  };
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(decode_png(bytes).has_value()) << name;
  struct Flip {
    const char* name;
    std::size_t at;
  };
  // Offset 30 lies inside the header checksum at 29 to 32; the last offset skips the next chunk's
  // length and type to reach its fourth data byte.
  for (const Flip& f : {Flip{"signature", 1}, Flip{"header checksum", 30},
                        Flip{"image data", 8 + 25 + 8 + 3}}) {
    std::vector<std::uint8_t> bad = good;
    bad[f.at] ^= 0x55;
    EXPECT_FALSE(decode_png(bad).has_value()) << f.name;
  }
  // Forty bytes end 7 past the header chunk, one short of the next chunk's full length and type.
  EXPECT_FALSE(decode_png(std::vector<std::uint8_t>(good.begin(), good.begin() + 40)).has_value());
  EXPECT_FALSE(decode_png({}).has_value());
}

}  // namespace
}  // namespace vexora::render::testing
