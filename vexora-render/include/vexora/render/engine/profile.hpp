// RenderProfile: the look of an image as an ordered stack of weighted effect
// layers, and ResolvedRenderPlan, the flat record of clamped values it
// resolves into once per engine. Every float here may arrive non-finite;
// every clamp replaces such a value by a fixed fallback, never by NaN.
#pragma once

#include <array>
#include <cstdint>
#include <variant>
#include <vector>

#include "vexora/render/engine/lighting_environment.hpp"

namespace vexora::render {

using Vec4 = std::array<float, 4>;

struct Illustration {
  float silhouette = 0.0f;
  float cavity = 0.0f;
  float depth_cue = 0.0f;
  float posterize = 0.0f;
  float disocclusion = 0.0f;
  float outline_width = 0.0f;

  friend bool operator==(const Illustration&, const Illustration&) = default;
};

struct DepthOfField {
  // 0 camera target, 1 distance (focus_a), 2 world point (focus_a, b, c),
  // 3 selection.
  std::uint32_t focus_kind = 0;
  float focus_a = 0.0f;
  float focus_b = 0.0f;
  float focus_c = 0.0f;
  float focal_length_mm = 50.0f;
  float f_number = 4.0f;
  float sensor_width_mm = 36.0f;
  float max_blur_radius = 0.0f;  // pixels
  std::uint8_t blades = 0;

  friend bool operator==(const DepthOfField&, const DepthOfField&) = default;
};

struct MotionBlur {
  float shutter = 0.0f;
  float max_displacement = 0.0f;  // pixels

  friend bool operator==(const MotionBlur&, const MotionBlur&) = default;
};

struct Backdrop {
  Rgba8 top{0xee, 0xf1, 0xf5, 0xff};
  Rgba8 bottom{0xce, 0xd6, 0xdf, 0xff};
  Rgba8 pool{0xff, 0xff, 0xff, 0xff};
  float pool_strength = 0.3f;

  friend bool operator==(const Backdrop&, const Backdrop&) = default;
};

struct Presentation {
  float exposure_ev = 0.0f;
  float contrast = 1.0f;
  float saturation = 1.0f;
  float vignette = 0.0f;
  float peak_luminance = 100.0f;  // nits
  std::uint8_t transfer = 0;      // 0 sRGB, 1 linear, 2 PQ, 3 HLG
  std::uint8_t tone_mapper = 0;   // 0 ACES fitted, 1 Reinhard, 2 none
  std::uint8_t gamut = 0;         // 0 sRGB, 1 Display P3, 2 Rec. 2020

  friend bool operator==(const Presentation&, const Presentation&) = default;
};

struct Bloom {
  float threshold = 0.0f;
  float intensity = 0.0f;
  float radius = 0.0f;

  friend bool operator==(const Bloom&, const Bloom&) = default;
};

// The alternative index is the kind tag.
using Effect = std::variant<Illustration, DepthOfField, MotionBlur, Backdrop, LightingEnvironment,
                            Presentation, Bloom>;

struct EffectLayer {
  Effect effect;
  float weight = 1.0f;    // [0, 1]; non-finite counts as 0
  std::int16_t order = 0;  // ascending; equal orders apply in list order
};

struct PlanMotionBlur {
  std::uint32_t enabled = 0;
  MotionBlur values;

  friend bool operator==(const PlanMotionBlur&, const PlanMotionBlur&) = default;
};

struct PlanBloom {
  std::uint32_t enabled = 0;
  Bloom values;

  friend bool operator==(const PlanBloom&, const PlanBloom&) = default;
};

struct PlanDepthOfField {
  std::int32_t focus_kind = -1;  // -1: depth of field off
  float focus_a = 0.0f;
  float focus_b = 0.0f;
  float focus_c = 0.0f;
  float focal_length_mm = 0.0f;
  float f_number = 0.0f;
  float sensor_width_mm = 0.0f;
  float max_blur_radius = 0.0f;
  std::uint8_t blades = 0;

  bool on() const { return focus_kind != -1; }

  friend bool operator==(const PlanDepthOfField&, const PlanDepthOfField&) = default;
};

// Default-constructed, the plan before any layer.
struct ResolvedRenderPlan {
  PlanMotionBlur motion_blur;
  PlanBloom bloom;
  PlanDepthOfField depth_of_field;
  Presentation presentation;
  Illustration illustration;
  Backdrop backdrop;
  LightingEnvironment lighting;

  // lighting[0..7]: colours linear, directions normalised.
  std::array<Vec4, 8> packed_lighting() const;
  // atmosphere[0..5]; has_translucency: whether translucent content is drawn
  // this frame.
  std::array<Vec4, 6> packed_presentation(bool has_translucency) const;
  // (focus distance, lens scale, largest blur radius, blades); only the
  // first is non-zero while depth of field is off.
  Vec4 optics(float focus_distance) const;

  friend bool operator==(const ResolvedRenderPlan&, const ResolvedRenderPlan&) = default;
};

static_assert(sizeof(ResolvedRenderPlan) == 204);

struct RenderProfile {
  std::vector<EffectLayer> layers;  // empty: the default look

  // One Illustration layer: silhouette 0.65, cavity 0.35, depth cue 0.15.
  static RenderProfile illustrative();

  // Folds the layers, stably sorted by order, into the plan before any
  // layer. Cannot fail.
  ResolvedRenderPlan resolve() const;
};

}  // namespace vexora::render
