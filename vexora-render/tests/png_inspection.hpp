// A PNG inspector for the encoder's tests: 8-bit RGBA without interlacing
// only, every chunk's CRC checked, all five row filters undone, and the
// chunk list and each row's filter byte kept. It is written apart from the
// encoder so that a round trip checks the encoder's filtering and framing
// rather than restating them.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace vexora::render::testing {

struct InspectedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;   // tight RGBA rows, top first
  std::vector<std::uint8_t> filters;  // the filter type byte of each row
  std::vector<std::string> chunks;    // chunk types in file order
  std::string error;                  // empty when the file was read
};

inline std::uint32_t inspected_u32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

inline InspectedPng inspect_png(const std::vector<std::uint8_t>& file) {
  InspectedPng out;
  static constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) {
    out.error = "no PNG signature";
    return out;
  }
  std::vector<std::uint8_t> zdata;
  bool header = false;
  std::size_t at = 8;
  while (at + 12 <= file.size()) {
    const std::uint32_t size = inspected_u32(file.data() + at);
    if (file.size() - at - 12 < size) {
      out.error = "chunk runs past the end";
      return out;
    }
    const std::string type(reinterpret_cast<const char*>(file.data() + at + 4), 4);
    const std::uint8_t* data = file.data() + at + 8;
    const std::uint32_t crc = inspected_u32(data + size);
    if (crc32(0, file.data() + at + 4, 4 + size) != crc) {
      out.error = "bad CRC in " + type;
      return out;
    }
    out.chunks.push_back(type);
    if (type == "IHDR") {
      if (size != 13 || data[8] != 8 || data[9] != 6 || data[10] != 0 || data[11] != 0 ||
          data[12] != 0) {
        out.error = "not 8-bit RGBA without interlacing";
        return out;
      }
      out.width = inspected_u32(data);
      out.height = inspected_u32(data + 4);
      header = true;
    } else if (type == "IDAT") {
      zdata.insert(zdata.end(), data, data + size);
    }
    at += 12 + std::size_t{size};
  }
  if (!header || out.chunks.empty() || out.chunks.back() != "IEND" || at != file.size()) {
    out.error = "no IHDR, or not ended by IEND";
    return out;
  }
  const std::size_t row = std::size_t{out.width} * 4;
  std::vector<std::uint8_t> raw((row + 1) * out.height);
  uLongf raw_size = raw.size();
  if (uncompress(raw.data(), &raw_size, zdata.data(), zdata.size()) != Z_OK ||
      raw_size != raw.size()) {
    out.error = "bad zlib stream";
    return out;
  }
  out.pixels.assign(row * out.height, 0);
  for (std::size_t y = 0; y < out.height; ++y) {
    const std::uint8_t filter = raw[y * (row + 1)];
    out.filters.push_back(filter);
    const std::uint8_t* in = raw.data() + y * (row + 1) + 1;
    std::uint8_t* cur = out.pixels.data() + y * row;
    const std::uint8_t* prior = y > 0 ? cur - row : nullptr;
    for (std::size_t i = 0; i < row; ++i) {
      const int a = i >= 4 ? cur[i - 4] : 0;
      const int b = prior != nullptr ? prior[i] : 0;
      const int c = prior != nullptr && i >= 4 ? prior[i - 4] : 0;
      int predicted = 0;
      switch (filter) {
        case 0: predicted = 0; break;
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: {
          const int p = a + b - c;
          const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predicted = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
          break;
        }
        default:
          out.error = "bad filter type";
          return out;
      }
      cur[i] = static_cast<std::uint8_t>(in[i] + predicted);
    }
  }
  return out;
}

}  // namespace vexora::render::testing
