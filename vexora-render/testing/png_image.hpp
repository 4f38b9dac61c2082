// RGBA8 images as PNG files for the tests' reference images: 8-bit RGBA,
// not interlaced. Writing uses no row filter; reading takes the five row
// filters and refuses any other colour type, depth or interlacing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexora::render::testing {

struct PngImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows top first, 4 bytes a pixel
};

// The PNG bytes of `image`, whose rgba holds width x height pixels.
std::vector<std::uint8_t> encode_png(const PngImage& image);

// The image, or nothing when the bytes are not a PNG this reader takes.
std::optional<PngImage> decode_png(const std::vector<std::uint8_t>& bytes);

// Whole-file helpers; false or nothing when the file cannot be written or
// read.
bool write_png(const std::string& path, const PngImage& image);
std::optional<PngImage> read_png(const std::string& path);

}  // namespace vexora::render::testing
