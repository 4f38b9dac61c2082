// The value rules that the representation, ribbon and caller-mesh uniform
// records share: how roughness, specular, the material model and opacity
// are clamped and quantised, and how clip planes are laid out.
#pragma once

#include <array>
#include <cstdint>

#include "vexora/core/representation/clipping.hpp"
#include "vexora/core/representation/material.hpp"

namespace vexora::render {

// A non-finite value gives 0.34, else the value clamped to [0.05, 0.92].
float uniform_roughness(float roughness);

// A non-finite value gives 0.5, else the value clamped to [0, 1].
float uniform_specular(float specular);

// The material model as the shaders read it: 0, 2 and 3 stay, any other
// code counts as 1 (principled).
float material_model_code(std::int64_t model);

// Model strength: 0 for model 0 or a non-finite strength, else the strength
// clamped to [0, 1].
float material_strength(std::int64_t model, float strength);

// (roughness, specular, model, strength) by the rules above.
std::array<float, 4> material_words(const core::Material& material, float roughness,
                                    float specular);

// The opacity a slot presents: 1 when not finite, else quantised to steps
// of 1/255 (0.5 becomes 128/255).
float presentation_opacity(float opacity);

// The opacity byte behind `presentation_opacity`: 255 when not finite.
std::uint8_t opacity_byte(float opacity);

// The active planes of a clip set with unused ones zero, and its active
// count (at most four).
struct ClipWords {
  std::array<std::array<float, 4>, core::kMaxClipPlanes> planes{};
  std::uint32_t count = 0;

  static ClipWords of(const core::ClipPlaneSet& clipping);
};

}  // namespace vexora::render
