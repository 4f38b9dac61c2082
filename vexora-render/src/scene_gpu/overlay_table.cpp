/*
 * Turns a scene's visible overlays into one flat list of GPU records. The entry point filters and
 * sorts the overlays, then expands each by its content type: text gives a record per character, a
 * legend gives a gradient box plus two lines of text, a scale bar gives one record and axes give
 * three. The records of one overlay start from its anchor, and text moves the last two anchor
 * components to place its glyphs. The caller's vector is cleared once per packing and after that
 * only appended to, so the sorted order carries through to the records.
 */
#include "vexora/render/scene_gpu/overlay_table.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <string>
#include <variant>

#include "vexora/render/scene_gpu/label_types.hpp"

namespace vexora::render::overlay_table {
namespace {

// Caps the column number and the count used for centring. Characters past the cap still get a
// record, but they share the last column.
constexpr std::size_t kMaxTextCharacters = 65535;
constexpr float kAdvance = 0.72f;    // of the glyph size
constexpr float kBoxWidth = 0.625f;  // of the glyph size
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
constexpr float kTitleSize = 12.0f;
constexpr float kRangeSize = 10.0f;

// Red sits in the lowest byte and alpha in the highest: 0x80FF0000 has the bytes 00, 00, FF, 80
// from the bottom up and gives {0, 0, 1, 0.502}.
std::array<float, 4> color_of(std::uint32_t rgba) {
  return {
      static_cast<float>(rgba & 0xFFu) / 255.0f, static_cast<float>((rgba >> 8) & 0xFFu) / 255.0f,
      static_cast<float>((rgba >> 16) & 0xFFu) / 255.0f, static_cast<float>(rgba >> 24) / 255.0f};
}

// The x, y and z axes in red, green and blue.
constexpr std::array<std::array<float, 4>, 3> kAxisColors{{
    {239.0f / 255.0f, 68.0f / 255.0f, 68.0f / 255.0f, 1.0f},
    {34.0f / 255.0f, 197.0f / 255.0f, 94.0f / 255.0f, 1.0f},
    {59.0f / 255.0f, 130.0f / 255.0f, 246.0f / 255.0f, 1.0f},
}};

// The longest finite float takes 44 characters here (sign, 39 digits, point, 3 decimals), so the
// buffer cannot run short. The output does not depend on the locale.
void append_fixed3(std::string& out, float value) {
  char buffer[64];
  const auto done =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 3);
  out.append(buffer, done.ptr);
}

// Sort key and borrowed pointer for one visible overlay. The pointer leads into the scene, so an
// entry must not outlive the packing call.
struct Entry {
  std::int16_t order = 0;
  std::uint32_t slot = 0;
  const core::ScreenOverlay* overlay = nullptr;
};

void pack_one(std::vector<OverlayGpu>& records, const core::ScreenOverlay& overlay) {
  const std::array<float, 4>& anchor = overlay.anchor;
  if (const auto* text = std::get_if<core::OverlayText>(&overlay.content)) {
    pack_text(records, anchor, text->text, text->color, {0.0f, 0.0f}, text->size);
  } else if (const auto* legend = std::get_if<core::OverlayLegend>(&overlay.content)) {
    // The box comes first and its text after it. For a legend 100 wide and 20 high the title is
    // centred on offset {50, 30} and the range on {50, -9}.
    records.push_back(OverlayGpu{anchor,
                                 {legend->width, legend->height, legend->minimum, legend->maximum},
                                 color_of(legend->color_a),
                                 color_of(legend->color_b),
                                 {overlay_kind::kGradient, 0, 0, 0}});
    pack_text(records, anchor, legend->title, kWhite,
              {legend->width * 0.5f, legend->height + 10.0f}, kTitleSize);
    pack_text(records, anchor, range_text(legend->minimum, legend->maximum), kWhite,
              {legend->width * 0.5f, -9.0f}, kRangeSize);
  } else if (const auto* bar = std::get_if<core::OverlayScaleBar>(&overlay.content)) {
    records.push_back(OverlayGpu{anchor,
                                 {bar->length, bar->thickness, 0.0f, 0.0f},
                                 color_of(bar->color),
                                 {},
                                 {overlay_kind::kScaleBar, 0, 0, 0}});
  } else {
    // The last branch takes whatever the tests above did not match, so a new content type needs
    // its own test before this one; otherwise std::get throws.
    const auto& axes = std::get<core::OverlayAxes>(overlay.content);
    for (std::uint32_t axis = 0; axis < 3; ++axis) {
      records.push_back(OverlayGpu{anchor,
                                   {axes.length, axes.thickness, 0.0f, 0.0f},
                                   kAxisColors[axis],
                                   {},
                                   {overlay_kind::kAxis, axis, 0, 0}});
    }
  }
}

}  // namespace

// Two spaces part the numbers: 0 and 1.5 give "0.000  1.500".
std::string range_text(float minimum, float maximum) {
  std::string out;
  append_fixed3(out, minimum);
  out += "  ";
  append_fixed3(out, maximum);
  return out;
}

void pack_text(std::vector<OverlayGpu>& records, const std::array<float, 4>& anchor,
               std::string_view text, std::uint32_t color, std::array<float, 2> offset,
               float size) {
  std::vector<char32_t> characters;
  label_types::decode_characters(text, characters);
  // Half the character count, so the glyphs spread evenly around the offset. Three characters at
  // size 10 have a centre of 1.5, and columns 0, 1 and 2 land at -7.2, 0 and 7.2.
  const float centre = static_cast<float>(std::min(characters.size(), kMaxTextCharacters)) * 0.5f;
  const std::array<float, 4> rgba = color_of(color);
  records.reserve(records.size() + characters.size());
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const std::uint64_t mask = label_types::glyph_bits(characters[i]);
    const auto column = static_cast<float>(std::min(i, kMaxTextCharacters));
    // The 64-bit glyph mask travels as two 32-bit words, low half first, beside the kind.
    records.push_back(OverlayGpu{
        {anchor[0], anchor[1], anchor[2] + offset[0] + (column + 0.5f - centre) * kAdvance * size,
         anchor[3] + offset[1]},
        {kBoxWidth * size, size, 0.0f, 0.0f},
        rgba,
        {},
        {overlay_kind::kGlyph, static_cast<std::uint32_t>(mask),
         static_cast<std::uint32_t>(mask >> 32), 0}});
  }
}

void pack(const core::Scene& scene, std::vector<OverlayGpu>& records) {
  records.clear();
  std::vector<Entry> entries;
  for (const auto& entry : scene.overlays) {
    if (!entry.value.visible) continue;
    entries.push_back({entry.value.draw_order, core::raw_of(entry.handle).index, &entry.value});
  }
  if (entries.size() >= 2) {
    // Slot index breaks ties in draw order, so overlays of equal order pack the same way whatever
    // order the scene walks them in.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      if (a.order != b.order) return a.order < b.order;
      return a.slot < b.slot;
    });
  }
  for (const Entry& e : entries) pack_one(records, *e.overlay);
}

}  // namespace vexora::render::overlay_table
