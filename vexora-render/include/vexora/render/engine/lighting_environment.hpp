// LightingEnvironment: the sky, key, fill and rim lights of an image, with
// the environment the engine starts from and the ranges every value is
// brought into before it is used.
#pragma once

#include <cstdint>

#include "vexora/core/representation/rgba8.hpp"

namespace vexora::render {

// Light and backdrop colours are sRGB-encoded, in the one colour type the
// GPU unpacks.
using core::Rgba8;

// A view-space direction.
struct Direction {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  friend bool operator==(const Direction&, const Direction&) = default;
};

struct LightingEnvironment {
  Rgba8 sky{0xe2, 0xe8, 0xf0, 0xff};
  Rgba8 horizon{0xbc, 0xc2, 0xca, 0xff};
  Rgba8 ground{0x96, 0x92, 0x8d, 0xff};
  Rgba8 rim{0x78, 0x84, 0x98, 0xff};
  Rgba8 key{0xff, 0xf4, 0xe6, 0xff};
  Rgba8 fill{0xce, 0xd6, 0xe2, 0xff};
  Direction key_direction{-0.42f, 0.58f, 0.7f};
  Direction fill_direction{0.78f, -0.12f, 0.5f};
  float ambient_intensity = 0.62f;
  float environment_specular_intensity = 0.72f;
  float rim_intensity = 0.16f;
  float key_intensity = 1.35f;
  float fill_intensity = 0.3f;
  float key_light_radius = 0.2f;
  float shadow_strength = 0.66f;

  // Every field in range: directions normalised (a non-finite or nearly zero
  // one becomes its start direction, normalised), numbers clamped with
  // fallbacks for non-finite values that differ from the start values.
  // Colours are kept.
  LightingEnvironment sanitize() const;

  friend bool operator==(const LightingEnvironment&, const LightingEnvironment&) = default;
};

static_assert(sizeof(LightingEnvironment) == 76);

// A value clamped to [lo, hi]; fallback when it is not finite. Never NaN.
float clamp_finite(float value, float lo, float hi, float fallback);

// The linear value of an sRGB byte, by the polynomial the shaders invert.
float srgb_to_linear(std::uint8_t byte);

}  // namespace vexora::render
