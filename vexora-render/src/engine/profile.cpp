/*
 * Folds a list of weighted effect layers into one render plan and packs that plan into vectors of
 * four floats. RenderProfile::resolve sorts the layers and hands each to the apply overload of its
 * effect type, which cleans the layer's values, blends numbers into the plan by weight and
 * switches indivisible choices at half weight. The plan is the only state passed between layers,
 * so each one builds on what the earlier ones left. The packing methods and optics read the plan
 * without changing it, and clamp or sanitise values again on the way out.
 */
#include "vexora/render/engine/profile.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vexora::render {

namespace {

// Weight 0 keeps the old value and weight 1 lands on the target: from 2 to 4 at 0.25 gives 2.5. A
// NaN on either side would stay in the plan, which is why layer values are cleaned before they get
// here.
float blend(float old_value, float target, float w) { return old_value + w * (target - old_value); }

// The layer's weight in [0, 1]; non-finite counts as 0.
float layer_weight(float weight) { return clamp_finite(weight, 0.0f, 1.0f, 0.0f); }

// For choices with no useful midpoint, such as enums and whole colours. Exactly 0.5 already
// switches.
bool switches(float w) { return w >= 0.5f; }

float clamp_focal_length(float v) { return clamp_finite(v, 1.0f, 300.0f, 50.0f); }
float clamp_f_number(float v) { return clamp_finite(v, 0.7f, 64.0f, 4.0f); }
float clamp_sensor_width(float v) { return clamp_finite(v, 1.0f, 100.0f, 36.0f); }
float clamp_blur_radius(float v) { return clamp_finite(v, 0.0f, 64.0f, 0.0f); }
std::uint8_t clamp_blades(std::uint8_t v) { return std::clamp<std::uint8_t>(v, 3, 12); }

float clamp_shutter(float v) { return clamp_finite(v, 0.0f, 1.0f, 0.0f); }
// A non-finite displacement becomes 18, not 0, so it does not switch motion blur off by itself.
float clamp_displacement(float v) { return clamp_finite(v, 0.0f, 96.0f, 18.0f); }

float clamp_threshold(float v) { return clamp_finite(v, 0.0f, 64.0f, 1.05f); }
float clamp_bloom_intensity(float v) { return clamp_finite(v, 0.0f, 1.0f, 0.0f); }
float clamp_bloom_radius(float v) { return clamp_finite(v, 0.0f, 8.0f, 2.0f); }

float clamp_ev(float v) { return clamp_finite(v, -8.0f, 8.0f, 0.0f); }
float clamp_contrast(float v) { return clamp_finite(v, 0.5f, 1.5f, 1.0f); }
float clamp_saturation(float v) { return clamp_finite(v, 0.0f, 1.5f, 1.0f); }
float clamp_vignette(float v) { return clamp_finite(v, 0.0f, 1.0f, 0.0f); }
float clamp_peak(float v) { return clamp_finite(v, 80.0f, 10000.0f, 100.0f); }

float clamp_unit(float v) { return clamp_finite(v, 0.0f, 1.0f, 0.0f); }

bool finite_point(float a, float b, float c) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c);
}

// Focus kind 1 needs a finite distance above 0 and kind 2 a finite point;
// otherwise, and for kinds outside 0-3, the layer focuses automatically.
bool focus_values_usable(std::int64_t kind, float a, float b, float c) {
  // Only the distance in `a` matters for kind 1; `b` and `c` may hold anything.
  if (kind == 1) return std::isfinite(a) && a > 0.0f;
  if (kind == 2) return finite_point(a, b, c);
  return kind == 0 || kind == 3;
}

void apply(ResolvedRenderPlan& plan, const Illustration& layer, float w) {
  // Rounds down to a whole number from 2 to 16, or 0 for off: 5.7 becomes 5, 40 becomes 16, and
  // 1.9 or NaN becomes 0.
  const float posterize =
      std::isfinite(layer.posterize) && layer.posterize >= 2.0f
          ? std::floor(std::min(layer.posterize, 16.0f))
          : 0.0f;
  Illustration& p = plan.illustration;
  p.silhouette = blend(p.silhouette, clamp_unit(layer.silhouette), w);
  p.cavity = blend(p.cavity, clamp_unit(layer.cavity), w);
  p.depth_cue = blend(p.depth_cue, clamp_unit(layer.depth_cue), w);
  // Only the target is whole; the blend may leave a fraction, as from 0 to 5 at weight 0.5, which
  // gives 2.5.
  p.posterize = blend(p.posterize, posterize, w);
  p.disocclusion = blend(p.disocclusion, clamp_unit(layer.disocclusion), w);
  p.outline_width = blend(p.outline_width, clamp_finite(layer.outline_width, 0.0f, 8.0f, 0.0f), w);
}

void apply(ResolvedRenderPlan& plan, const DepthOfField& raw, float w) {
  // The layer itself, cleaned.
  DepthOfField layer = raw;
  layer.focal_length_mm = clamp_focal_length(raw.focal_length_mm);
  layer.f_number = clamp_f_number(raw.f_number);
  layer.sensor_width_mm = clamp_sensor_width(raw.sensor_width_mm);
  layer.max_blur_radius = clamp_blur_radius(raw.max_blur_radius);
  layer.blades = clamp_blades(raw.blades);
  if (!focus_values_usable(layer.focus_kind, layer.focus_a, layer.focus_b, layer.focus_c)) {
    layer.focus_kind = 0;
    layer.focus_a = layer.focus_b = layer.focus_c = 0.0f;
  }

  PlanDepthOfField& p = plan.depth_of_field;
  // Worked out on a copy, because `p` is still the source of the blends and keeps its lens values
  // if the result has no blur.
  PlanDepthOfField next = p;
  if (p.on()) {
    next.focal_length_mm = blend(p.focal_length_mm, layer.focal_length_mm, w);
    next.f_number = blend(p.f_number, layer.f_number, w);
    next.sensor_width_mm = blend(p.sensor_width_mm, layer.sensor_width_mm, w);
    next.max_blur_radius = blend(p.max_blur_radius, layer.max_blur_radius, w);
  } else {
    // With the effect off there is no lens worth blending from, so the layer's lens is taken whole
    // and only the blur radius fades in from 0: a radius of 20 at weight 0.25 gives 5.
    next.focal_length_mm = layer.focal_length_mm;
    next.f_number = layer.f_number;
    next.sensor_width_mm = layer.sensor_width_mm;
    next.max_blur_radius = blend(0.0f, layer.max_blur_radius, w);
  }
  next.focal_length_mm = clamp_focal_length(next.focal_length_mm);
  next.f_number = clamp_f_number(next.f_number);
  next.sensor_width_mm = clamp_sensor_width(next.sensor_width_mm);
  next.max_blur_radius = clamp_blur_radius(next.max_blur_radius);
  if (switches(w)) {
    // The narrowing loses nothing: the check above leaves only kinds 0 to 3.
    next.focus_kind = static_cast<std::int32_t>(layer.focus_kind);
    next.focus_a = layer.focus_a;
    next.focus_b = layer.focus_b;
    next.focus_c = layer.focus_c;
    next.blades = layer.blades;
  }
  // Below the switch weight the plan's own choice stands, which may be "off";
  // a weak layer does not turn depth of field on.
  if (next.on() && !focus_values_usable(next.focus_kind, next.focus_a, next.focus_b,
                                        next.focus_c)) {
    next.focus_kind = 0;
  }
  if (next.max_blur_radius > 0.0f) {
    p = next;
  } else {
    // A negative kind marks the effect as off. The other fields keep their earlier values.
    p.focus_kind = -1;
  }
}

void apply(ResolvedRenderPlan& plan, const MotionBlur& layer, float w) {
  PlanMotionBlur& p = plan.motion_blur;
  // An effect that is off counts as 0 here, so values left from before it was disabled do not leak
  // into the blend. Shutter 0.5 at weight 0.5 then starts at 0.25.
  const float shutter_from = p.enabled ? p.values.shutter : 0.0f;
  const float displacement_from = p.enabled ? p.values.max_displacement : 0.0f;
  const float shutter = clamp_shutter(blend(shutter_from, clamp_shutter(layer.shutter), w));
  const float displacement = clamp_displacement(
      blend(displacement_from, clamp_displacement(layer.max_displacement), w));
  // Both are needed: if either blends to 0, the effect is disabled and its old values stay unused.
  if (shutter > 0.0f && displacement > 0.0f) {
    p.enabled = 1;
    p.values = {shutter, displacement};
  } else {
    p.enabled = 0;
  }
}

void apply(ResolvedRenderPlan& plan, const Backdrop& layer, float weight) {
  // This kind reads its weight on its own: floored at 0, no ceiling, and a
  // non-finite weight changes nothing.
  if (!std::isfinite(weight) || weight <= 0.0f) return;
  Backdrop& p = plan.backdrop;
  const float strength = clamp_unit(layer.pool_strength);
  // Full weight replaces the whole backdrop, and weights above 1 end here too, so the blend below
  // cannot overshoot its target.
  if (weight >= 1.0f) {
    p = layer;
    p.pool_strength = strength;
    return;
  }
  // Below half weight the colours stay as they are and only the pool strength moves.
  if (switches(weight)) {
    p.top = layer.top;
    p.bottom = layer.bottom;
    p.pool = layer.pool;
  }
  p.pool_strength = clamp_unit(blend(p.pool_strength, strength, weight));
}

void apply(ResolvedRenderPlan& plan, const LightingEnvironment& raw, float w) {
  const LightingEnvironment layer = raw.sanitize();
  LightingEnvironment& p = plan.lighting;
  if (switches(w)) {
    p.sky = layer.sky;
    p.horizon = layer.horizon;
    p.ground = layer.ground;
    p.rim = layer.rim;
    p.key = layer.key;
    p.fill = layer.fill;
  }
  // Blends each component on its own, so the result is generally not of unit length: halfway from
  // (1, 0, 0) to (0, 1, 0) is (0.5, 0.5, 0), about 0.71 long.
  const auto blend_direction = [w](Direction old_value, Direction target) {
    return Direction{blend(old_value.x, target.x, w), blend(old_value.y, target.y, w),
                     blend(old_value.z, target.z, w)};
  };
  p.key_direction = blend_direction(p.key_direction, layer.key_direction);
  p.fill_direction = blend_direction(p.fill_direction, layer.fill_direction);
  p.ambient_intensity = blend(p.ambient_intensity, layer.ambient_intensity, w);
  p.environment_specular_intensity =
      blend(p.environment_specular_intensity, layer.environment_specular_intensity, w);
  p.rim_intensity = blend(p.rim_intensity, layer.rim_intensity, w);
  p.key_intensity = blend(p.key_intensity, layer.key_intensity, w);
  p.fill_intensity = blend(p.fill_intensity, layer.fill_intensity, w);
  p.key_light_radius = blend(p.key_light_radius, layer.key_light_radius, w);
  p.shadow_strength = blend(p.shadow_strength, layer.shadow_strength, w);
  // Has to follow the blends, as it renormalises the shortened directions before the next layer
  // starts from them.
  p = p.sanitize();
}

void apply(ResolvedRenderPlan& plan, const Presentation& layer, float w) {
  Presentation& p = plan.presentation;
  // The layer is clamped before the blend so that an extreme or NaN setting cannot drag the
  // result, and the result again in case the plan's own value was out of range.
  p.exposure_ev = clamp_ev(blend(p.exposure_ev, clamp_ev(layer.exposure_ev), w));
  p.contrast = clamp_contrast(blend(p.contrast, clamp_contrast(layer.contrast), w));
  p.saturation = clamp_saturation(blend(p.saturation, clamp_saturation(layer.saturation), w));
  p.vignette = clamp_vignette(blend(p.vignette, clamp_vignette(layer.vignette), w));
  p.peak_luminance = clamp_peak(blend(p.peak_luminance, clamp_peak(layer.peak_luminance), w));
  if (switches(w)) {
    p.transfer = layer.transfer;
    p.tone_mapper = layer.tone_mapper;
    p.gamut = layer.gamut;
  }
}

void apply(ResolvedRenderPlan& plan, const Bloom& layer, float w) {
  PlanBloom& p = plan.bloom;
  const float threshold = clamp_threshold(layer.threshold);
  const float intensity = clamp_bloom_intensity(layer.intensity);
  const float radius = clamp_bloom_radius(layer.radius);
  // From an off state the threshold and radius start at the layer's own values, and only the
  // intensity fades in: 0.8 at weight 0.25 gives 0.2 at the full radius.
  const Bloom from = p.enabled ? p.values : Bloom{threshold, 0.0f, radius};
  const Bloom next{clamp_threshold(blend(from.threshold, threshold, w)),
                   clamp_bloom_intensity(blend(from.intensity, intensity, w)),
                   clamp_bloom_radius(blend(from.radius, radius, w))};
  if (next.intensity > 0.0f) {
    p.enabled = 1;
    p.values = next;
  } else {
    p.enabled = 0;
  }
}

// `w` is an unrelated scalar sharing the vector; the colour's own alpha is dropped, so a caller
// that needs it must pack it elsewhere.
Vec4 linear_colour(Rgba8 colour, float w) {
  return {srgb_to_linear(colour.r), srgb_to_linear(colour.g), srgb_to_linear(colour.b), w};
}

Vec4 direction(Direction d, float w) { return {d.x, d.y, d.z, w}; }

}  // namespace

RenderProfile RenderProfile::illustrative() {
  RenderProfile profile;
  // At weight 1 the blends land on these numbers, whatever illustration values the plan starts
  // with.
  profile.layers.push_back(
      EffectLayer{Illustration{0.65f, 0.35f, 0.15f, 0.0f, 0.0f, 0.0f}, 1.0f, 0});
  return profile;
}

ResolvedRenderPlan RenderProfile::resolve() const {
  std::vector<std::size_t> order(layers.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts indices, so the layers themselves stay put in this const method. Stability makes list
  // position decide between equal orders: orders 1, 0, 1 apply as layers 1, 0, 2.
  std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
    return layers[a].order < layers[b].order;
  });

  ResolvedRenderPlan plan;
  for (const std::size_t i : order) {
    const EffectLayer& layer = layers[i];
    // Taken out before the weight is clamped, since this overload applies its own rules to the raw
    // number.
    if (const auto* backdrop = std::get_if<Backdrop>(&layer.effect)) {
      apply(plan, *backdrop, layer.weight);
      continue;
    }
    const float w = layer_weight(layer.weight);
    // At weight 0 every blend keeps its old value and every switch keeps the
    // old choice; skipping also keeps the lighting's re-sanitising from
    // renormalising directions that a weightless layer never touched.
    if (w == 0.0f) continue;
    // The visitor must compile for Backdrop too, but at run time that type has already been
    // handled above.
    std::visit([&plan, w](const auto& effect) { apply(plan, effect, w); }, layer.effect);
  }
  return plan;
}

std::array<Vec4, 8> ResolvedRenderPlan::packed_lighting() const {
  // A sanitised copy, so fields edited after resolve() are still cleaned and the plan stays
  // unchanged.
  const LightingEnvironment env = lighting.sanitize();
  return {
      linear_colour(env.sky, env.ambient_intensity),
      linear_colour(env.horizon, env.environment_specular_intensity),
      linear_colour(env.ground, env.rim_intensity),
      linear_colour(env.rim, env.shadow_strength),
      direction(env.key_direction, env.key_intensity),
      linear_colour(env.key, env.key_light_radius),
      direction(env.fill_direction, env.fill_intensity),
      linear_colour(env.fill, 0.0f),
  };
}

std::array<Vec4, 6> ResolvedRenderPlan::packed_presentation(bool has_translucency) const {
  const Presentation& p = presentation;
  // Turns stops into a linear factor: 1 gives 2, -1 gives 0.5, and the clamp bounds it to 1/256
  // through 256.
  const float exposure = std::exp2(clamp_ev(p.exposure_ev));
  const float pool_strength = clamp_unit(backdrop.pool_strength);
  // While bloom is off, a default Bloom is packed and not the values the plan may still hold.
  Bloom bloom_values;
  if (bloom.enabled) {
    bloom_values = {clamp_threshold(bloom.values.threshold),
                    clamp_bloom_intensity(bloom.values.intensity),
                    clamp_bloom_radius(bloom.values.radius)};
  }
  // Tone mappers beyond "none" are drawn as "none".
  const float tone_mapper = static_cast<float>(std::min<std::uint8_t>(p.tone_mapper, 2));
  // Two choices in one number: gamut 1 with transfer 2 gives 9. They can be told apart only while
  // gamut stays below 4.
  const float display = static_cast<float>(p.gamut + 4u * p.transfer);
  // The position of each entry is its meaning, so reordering moves scalars to other colours. The
  // alphas of top and bottom, dropped by linear_colour, travel in the fifth vector as fractions:
  // 128 becomes about 0.502.
  return {
      linear_colour(backdrop.top, pool_strength),
      linear_colour(backdrop.bottom, exposure),
      linear_colour(backdrop.pool, clamp_contrast(p.contrast)),
      Vec4{clamp_saturation(p.saturation), clamp_vignette(p.vignette), tone_mapper, 0.42f},
      Vec4{static_cast<float>(backdrop.top.a) / 255.0f,
           static_cast<float>(backdrop.bottom.a) / 255.0f, has_translucency ? 1.0f : 0.0f,
           display},
      Vec4{bloom_values.threshold, bloom_values.intensity, bloom_values.radius,
           clamp_peak(p.peak_luminance)},
  };
}

Vec4 ResolvedRenderPlan::optics(float focus_distance) const {
  // Written so that a NaN distance also lands on the floor.
  const float d = focus_distance > 0.001f ? focus_distance : 0.001f;
  const PlanDepthOfField& dof = depth_of_field;
  // The distance is still returned with the effect off; the zero blur radius and blade count go
  // with it.
  if (!dof.on()) return {d, 0.0f, 0.0f, 0.0f};
  const float focal = clamp_focal_length(dof.focal_length_mm);
  const float f_number = clamp_f_number(dof.f_number);
  const float sensor = clamp_sensor_width(dof.sensor_width_mm);
  // The second entry is the aperture's diameter as a share of the sensor's width, so the
  // millimetres cancel: 50 / (4 * 36) is about 0.347.
  return {d, focal / (f_number * sensor), clamp_blur_radius(dof.max_blur_radius),
          static_cast<float>(clamp_blades(dof.blades))};
}

}  // namespace vexora::render
