// The GPU records of the labels (glyphs, guide strokes and markers, one
// 64-byte record each, and one 48-byte header per label object) and the
// built-in 5 x 7 capital font their glyphs are drawn from. Byte-exact with
// shaders/label/*.wgsl.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vexora::render {

// The kind word (metadata.z) of a label record.
namespace label_kind {
inline constexpr std::uint32_t kGlyph = 0;
inline constexpr std::uint32_t kGuide = 1;
inline constexpr std::uint32_t kMarker = 2;
}  // namespace label_kind

struct LabelGpu {
  std::array<float, 4> start_size{};        // world anchor or stroke start; width or radius
  std::array<float, 4> end_offset{};        // glyph: pixel offset, mask bits 32-34, height
  std::array<float, 4> color{};             // RGBA 0-1
  std::array<std::uint32_t, 4> metadata{};  // entity id, page token, kind, mask bits 0-31

  friend bool operator==(const LabelGpu&, const LabelGpu&) = default;
};
static_assert(sizeof(LabelGpu) == 64);

// One label object: what competes for screen space (its text box around the
// projected anchor) and the records it owns.
struct LabelHeaderGpu {
  std::array<float, 4> anchor_width{};   // world anchor; w = max(box width, 10)
  std::array<float, 4> bounds{};         // low x, low y, high x, high y in pixels
  std::array<std::uint32_t, 4> range{};  // first record, record count, 0, 0

  friend bool operator==(const LabelHeaderGpu&, const LabelHeaderGpu&) = default;
};
static_assert(sizeof(LabelHeaderGpu) == 48);

inline constexpr std::uint32_t kLabelOccupancyWords = 4096;
inline constexpr std::uint32_t kLabelTilePixels = 32;

// The occupancy words the decluttering needs for a viewport: one bit per
// 32-pixel tile, rows of whole words. Above kLabelOccupancyWords no label is
// drawn.
constexpr std::uint64_t label_occupancy_words(std::uint32_t width, std::uint32_t height) {
  const auto tiles = [](std::uint32_t pixels) {
    const std::uint64_t n = (std::uint64_t{pixels} + kLabelTilePixels - 1) / kLabelTilePixels;
    return n == 0 ? std::uint64_t{1} : n;
  };
  return (tiles(width) + 31) / 32 * tiles(height);
}
static_assert(label_occupancy_words(16384, 16384) == 8192);

struct LabelCountsGpu {
  std::uint32_t header_count = 0;
  std::uint32_t source_count = 0;  // records
  std::uint32_t occupancy_count = kLabelOccupancyWords;
  std::uint32_t padding = 0;
};
static_assert(sizeof(LabelCountsGpu) == 16);

namespace label_types {

// Glyph cell size and advance, in pixels.
inline constexpr float kGlyphWidth = 10.0f;
inline constexpr float kGlyphHeight = 16.0f;
inline constexpr float kGlyphAdvance = 11.0f;

// Set in the high mask word of a glyph record (above the three mask bits
// it carries) when the text has no colour of the caller's: the glyph
// program then draws it light or dark, whichever reads on the backdrop.
inline constexpr std::uint32_t kBackdropColorBit = 0x100u;

// The glyph of a character: bit 5 * row + (4 - column) is ink, row 0 at the
// top, column 0 at the left. Lower case draws its capital, U+00C5 the A,
// and a character outside the font the question mark.
std::uint64_t glyph_bits(char32_t character);

// The characters of `text` in order, replacing what `out` held; each
// maximal invalid byte sequence counts as one U+FFFD.
void decode_characters(std::string_view text, std::vector<char32_t>& out);

}  // namespace label_types

}  // namespace vexora::render
