// ColorUniforms: the 320-byte colour-scheme record of a representation slot
// (group 2, binding 18): palette, scheme selector, property column and the
// property appearance mapping. Byte-exact with the WGSL struct of
// "visual/color.wgsl".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "vexora/core/representation/representation.hpp"

namespace vexora::render {

// Where a slot's colour property sits in the visual property arena: a word
// offset and a per-atom stride in words. Offset 0 means no column.
struct ColorPropertyColumn {
  std::uint32_t word_offset = 0;
  std::uint32_t stride = 1;

  friend bool operator==(const ColorPropertyColumn&, const ColorPropertyColumn&) = default;
};

inline constexpr std::size_t kColorPaletteRows = 17;

struct alignas(16) ColorUniforms {
  // 0-2 the property ramp's colours; 3 (low, middle, high, missing colour
  // as the float whose bits are its RGBA8); 4-8 secondary structure; 9-16
  // categorical.
  std::array<std::array<float, 4>, kColorPaletteRows> palette{};
  // scheme, uniform colour RGBA8, property column word offset, stride
  std::array<std::uint32_t, 4> selector{};
  std::array<float, 4> appearance{};  // domain low, high; opacity at low, at high
  // softness at low, at high; missing opacity, missing softness
  std::array<float, 4> softness{};

  // The record of `representation`'s colour scheme and appearance, reading
  // its property from `column`.
  static ColorUniforms from(const core::Representation& representation,
                            ColorPropertyColumn column);
};

static_assert(sizeof(ColorUniforms) == 320);
static_assert(offsetof(ColorUniforms, palette) == 0);
static_assert(offsetof(ColorUniforms, selector) == 272);
static_assert(offsetof(ColorUniforms, appearance) == 288);
static_assert(offsetof(ColorUniforms, softness) == 304);

}  // namespace vexora::render
