/*
 * Shared rules that bring material, opacity and clipping values into the range the slot uniforms
 * use. Values that are not finite get a fixed fallback, so NaN does not reach the clamps.
 */
#include "vexora/render/scene_gpu/slot_uniform_rules.hpp"

#include <algorithm>
#include <cmath>

namespace vexora::render {

float uniform_roughness(float roughness) {
  return std::isfinite(roughness) ? std::clamp(roughness, 0.05f, 0.92f) : 0.34f;
}

float uniform_specular(float specular) {
  return std::isfinite(specular) ? std::clamp(specular, 0.0f, 1.0f) : 0.5f;
}

// Codes 0, 2 and 3 pass through; others, negative ones included, become 1.
float material_model_code(std::int64_t model) {
  if (model == 0 || model == 2 || model == 3) return static_cast<float>(model);
  return 1.0f;
}

// Model 0 has no strength, whatever was given.
float material_strength(std::int64_t model, float strength) {
  if (model == 0 || !std::isfinite(strength)) return 0.0f;
  return std::clamp(strength, 0.0f, 1.0f);
}

std::array<float, 4> material_words(const core::Material& material, float roughness,
                                    float specular) {
  return {uniform_roughness(roughness), uniform_specular(specular),
          material_model_code(material.model), material_strength(material.model, material.strength)};
}

std::uint8_t opacity_byte(float opacity) {
  if (!std::isfinite(opacity)) return 255;
  // Truncation after adding one half rounds to the nearest step; the low
  // eight bits are all a byte holds (an opacity of exactly 1 gives 255).
  const auto q = static_cast<std::uint32_t>(std::clamp(opacity, 0.0f, 1.0f) * 255.0f + 0.5f);
  return static_cast<std::uint8_t>(q & 0xFFu);
}

// Goes through the byte so that the float takes the same 256 steps: 0.5 becomes 128 / 255, about
// 0.502.
float presentation_opacity(float opacity) {
  if (!std::isfinite(opacity)) return 1.0f;
  return static_cast<float>(opacity_byte(opacity)) / 255.0f;
}

ClipWords ClipWords::of(const core::ClipPlaneSet& clipping) {
  ClipWords words;
  words.count = clipping.active_count();
  // Only the active planes are copied; later ones keep their default.
  for (std::uint32_t k = 0; k < words.count; ++k) words.planes[k] = clipping.planes[k];
  return words;
}

}  // namespace vexora::render
