/*
 * Turns raw lighting settings into values within fixed ranges and converts sRGB bytes to linear
 * light. Sanitizing works on a copy, so the source object is unchanged: directions come out at
 * unit length, and intensities, key radius and shadow strength are clamped.
 */
#include "vexora/render/engine/lighting_environment.hpp"

#include <cmath>

namespace vexora::render {

namespace {

// The fallbacks for non-finite values; deliberately not the start values.
constexpr float kAmbientFallback = 0.72f;
constexpr float kSpecularFallback = 0.58f;
constexpr float kRimFallback = 0.22f;
constexpr float kKeyFallback = 1.55f;
constexpr float kFillFallback = 0.28f;
constexpr float kKeyRadiusFallback = 0.16f;
constexpr float kShadowFallback = 0.48f;

// In double, so that large finite parts cannot square to infinity.
double squared_length(Direction d) {
  const double x = d.x;
  const double y = d.y;
  const double z = d.z;
  return x * x + y * y + z * z;
}

// Divides without a check, so the caller must pass a finite direction of non-zero length.
Direction normalised(Direction d) {
  const double length = std::sqrt(squared_length(d));
  return {static_cast<float>(d.x / length), static_cast<float>(d.y / length),
          static_cast<float>(d.z / length)};
}

Direction sanitized_direction(Direction d, Direction start) {
  // A squared length of 1e-8 or less, a length of about 0.0001, counts as no direction.
  if (!std::isfinite(d.x) || !std::isfinite(d.y) || !std::isfinite(d.z) ||
      !(squared_length(d) > 1e-8)) {
    return normalised(start);
  }
  return normalised(d);
}

}  // namespace

float clamp_finite(float value, float lo, float hi, float fallback) {
  // Tested before the range, so infinity gives the fallback and not hi: an ambient of 9 becomes 4,
  // an infinite one 0.72.
  if (!std::isfinite(value)) return fallback;
  return value < lo ? lo : (value > hi ? hi : value);
}

float srgb_to_linear(std::uint8_t byte) {
  const float c = static_cast<float>(byte) / 255.0f;
  // A cubic fit that avoids a power function; its coefficients sum to 1, so byte 255 maps to about
  // 1 and 0 to 0.
  return c * (c * (c * 0.305306011f + 0.682171111f) + 0.012522878f);
}

LightingEnvironment LightingEnvironment::sanitize() const {
  // Supplies the default directions, which must themselves be non-zero because they are normalised
  // unchecked.
  const LightingEnvironment start;
  LightingEnvironment out = *this;
  out.key_direction = sanitized_direction(key_direction, start.key_direction);
  out.fill_direction = sanitized_direction(fill_direction, start.fill_direction);
  out.ambient_intensity = clamp_finite(ambient_intensity, 0.0f, 4.0f, kAmbientFallback);
  out.environment_specular_intensity =
      clamp_finite(environment_specular_intensity, 0.0f, 4.0f, kSpecularFallback);
  out.rim_intensity = clamp_finite(rim_intensity, 0.0f, 2.0f, kRimFallback);
  out.key_intensity = clamp_finite(key_intensity, 0.0f, 8.0f, kKeyFallback);
  out.fill_intensity = clamp_finite(fill_intensity, 0.0f, 8.0f, kFillFallback);
  out.key_light_radius = clamp_finite(key_light_radius, 0.0f, 0.5f, kKeyRadiusFallback);
  out.shadow_strength = clamp_finite(shadow_strength, 0.0f, 1.0f, kShadowFallback);
  return out;
}

}  // namespace vexora::render
