// Reference images of the render tests: read through the PNG inspector and
// written, when a run's image differs, with the engine's own encoder, so
// that there is one PNG writer in the project.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "png_inspection.hpp"
#include "vexora/render/engine/png.hpp"

namespace vexora::render::testing {

// The file's image; `error` says why when it is missing or not a PNG the
// inspector takes.
inline InspectedPng read_reference_png(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    InspectedPng missing;
    missing.error = "cannot open " + path;
    return missing;
  }
  return inspect_png(std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                               std::istreambuf_iterator<char>()));
}

// Writes tight RGBA rows as a PNG; false when encoding or writing fails.
inline bool write_actual_png(const std::string& path, std::span<const std::byte> pixels,
                             std::uint32_t width, std::uint32_t height) {
  auto png = encode_png(pixels, width, height);
  if (!png.ok()) return false;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.value().data()),
            static_cast<std::streamsize>(png.value().size()));
  return static_cast<bool>(out);
}

// The largest difference over the four channels of pixel `pixel` of tight
// RGBA rows and the reference, which must have as many pixels.
inline int apart_from_reference(const InspectedPng& reference, std::span<const std::byte> pixels,
                                std::size_t pixel) {
  int most = 0;
  for (std::size_t c = 0; c < 4; ++c) {
    const int got = std::to_integer<int>(pixels[pixel * 4 + c]);
    most = std::max(most, std::abs(got - int{reference.pixels[pixel * 4 + c]}));
  }
  return most;
}

// Whether an image is its reference up to what a device's rounding moves:
// a silhouette pixel's coverage by a sample or two, a shaded one by a level
// or two. At most one pixel in 400 more than 6 levels off, and one in 2000
// more than 24; a shading fault moves whole regions further.
struct ReferenceMatch {
  std::size_t over_six = 0;
  std::size_t over_twenty_four = 0;
  bool matches = false;
};

inline ReferenceMatch match_reference(const InspectedPng& reference,
                                      std::span<const std::byte> pixels, std::uint32_t width,
                                      std::uint32_t height) {
  ReferenceMatch m;
  const std::size_t count = std::size_t{width} * height;
  if (!reference.error.empty() || reference.width != width || reference.height != height ||
      pixels.size() != count * 4) {
    return m;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const int apart = apart_from_reference(reference, pixels, i);
    m.over_six += apart > 6 ? 1 : 0;
    m.over_twenty_four += apart > 24 ? 1 : 0;
  }
  m.matches = m.over_six * 400 <= count && m.over_twenty_four * 2000 <= count;
  return m;
}

}  // namespace vexora::render::testing
