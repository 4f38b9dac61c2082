// Reference images of the render tests: read through the PNG inspector and
// written, when a run's image differs, with the engine's own encoder, so
// that there is one PNG writer in the project.
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace vexora::render::testing
