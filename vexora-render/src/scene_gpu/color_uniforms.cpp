/*
 * Packs a representation's colouring into one block of uniforms: a palette of float rows, a
 * selector and optional appearance ranges. Palette rows 0 to 3 are filled for a property scheme
 * alone, while the fixed rows from 4 on are written for every scheme. The selector joins the
 * scheme's kind with the packed single colour and the place of the property column.
 */
#include "vexora/render/scene_gpu/color_uniforms.hpp"

#include <bit>

#include "vexora/render/scene_gpu/record_build.hpp"

namespace vexora::render {

namespace {

using Row = std::array<float, 4>;

Row unit_row(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
}

// Rows 4 to 16: secondary structure, then the categorical colours.
constexpr std::array<std::array<std::uint8_t, 3>, 13> kFixedRows{{
    {128, 128, 128},
    {60, 120, 170},
    {170, 68, 153},
    {190, 110, 0},
    {0, 128, 94},
    {51, 34, 136},
    {178, 74, 92},
    {17, 119, 51},
    {133, 124, 40},
    {24, 116, 106},
    {136, 34, 85},
    {59, 110, 163},
    {150, 72, 160},
}};
constexpr std::size_t kFirstFixedRow = 4;

}  // namespace

ColorUniforms ColorUniforms::from(const core::Representation& representation,
                                  ColorPropertyColumn column) {
  ColorUniforms u;
  for (std::size_t i = 0; i < kFixedRows.size(); ++i) {
    const auto& rgb = kFixedRows[i];
    u.palette[kFirstFixedRow + i] = unit_row(rgb[0], rgb[1], rgb[2]);
  }
  const core::ColorScheme& scheme = representation.color_scheme;
  // Stays 0 in the selector unless the scheme is a single colour.
  std::uint32_t uniform = 0;
  if (const auto* property = scheme.property()) {
    for (std::size_t i = 0; i < 3; ++i) {
      const core::Rgba8 c = property->ramp.colors[i];
      u.palette[i] = unit_row(c.r, c.g, c.b, c.a);
    }
    const auto& values = property->ramp.values;
    // The missing colour travels as packed RGBA bits in a float lane, so it has to be read back as
    // bits; as a number it means nothing.
    u.palette[3] = {values[0], values[1], values[2],
                    std::bit_cast<float>(pack_rgba(property->missing))};
  } else if (const auto* single = scheme.uniform()) {
    uniform = pack_rgba(single->color);
  }
  u.selector = {static_cast<std::uint32_t>(scheme.kind()), uniform, column.word_offset,
                column.stride};
  if (const auto& a = representation.appearance) {
    u.appearance = {a->domain_low, a->domain_high, a->opacity_low, a->opacity_high};
    u.softness = {a->softness_low, a->softness_high, a->missing_opacity, a->missing_softness};
  }
  return u;
}

}  // namespace vexora::render
