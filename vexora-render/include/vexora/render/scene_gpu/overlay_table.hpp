// Screen overlays on the host: the 80-byte record the "screen overlays"
// program draws (glyph, gradient, scale bar or axis), and the packing of the
// scene's visible overlays into those records in draw order.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vexora/core/scene/state.hpp"

namespace vexora::render {

namespace overlay_kind {
inline constexpr std::uint32_t kGlyph = 0;
inline constexpr std::uint32_t kGradient = 1;
inline constexpr std::uint32_t kScaleBar = 2;
inline constexpr std::uint32_t kAxis = 3;
}  // namespace overlay_kind

struct OverlayGpu {
  // xy: fraction of the viewport, zw: pixels; the record's origin is
  // anchor.xy * viewport + anchor.zw from the bottom-left corner.
  std::array<float, 4> anchor{};
  std::array<float, 4> geometry{};
  std::array<float, 4> color_a{};
  std::array<float, 4> color_b{};
  std::array<std::uint32_t, 4> metadata{};  // kind, then glyph mask or world axis

  friend bool operator==(const OverlayGpu&, const OverlayGpu&) = default;
};
static_assert(sizeof(OverlayGpu) == 80);

namespace overlay_table {

// Appends one glyph record per character, centred on the anchor point plus
// `offset`, 0.72 x size apart, each box 0.625 x size wide and size high.
void pack_text(std::vector<OverlayGpu>& records, const std::array<float, 4>& anchor,
               std::string_view text, std::uint32_t color, std::array<float, 2> offset, float size);

// The visible overlays of `scene` in (draw order, slot) order, replacing
// what `records` held: later records are drawn over earlier ones.
void pack(const core::Scene& scene, std::vector<OverlayGpu>& records);

// A legend's range text: both values with three decimals, two spaces apart.
std::string range_text(float minimum, float maximum);

}  // namespace overlay_table

}  // namespace vexora::render
