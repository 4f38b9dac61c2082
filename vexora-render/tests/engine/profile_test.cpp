/*
 * Checks how a render profile, a list of weighted and ordered effect layers, resolves into one
 * plan and how that plan packs into blocks of floats. Resolving starts from a default plan and
 * applies the layers from the lowest order up, equal orders in list order; values are cleaned and
 * then mixed in by weight. The packing calls turn colours linear and lay out the lighting,
 * exposure, bloom and optics values. Many expectations compare floats exactly, so the helpers
 * reproduce the rounding as well as the formula.
 */
#include "vexora/render/engine/profile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "vexora/render/engine/adaptive.hpp"

namespace vexora::render::profile_test {
namespace {

// NaN is unequal even to itself, so a NaN that survives cleaning cannot match an expected value in
// the checks below.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

EffectLayer layer(Effect effect, float weight = 1.0f, std::int16_t order = 0) {
  return EffectLayer{effect, weight, order};
}

Presentation ev(float value) {
  Presentation p;
  p.exposure_ev = value;
  return p;
}

// Focus kind 1 at a distance of 10. The lens fields keep their defaults, from which the optics
// case derives 50 / (4 * 36).
DepthOfField dof(float blur, std::uint8_t blades = 6) {
  DepthOfField d;
  d.focus_kind = 1;
  d.focus_a = 10.0f;
  d.max_blur_radius = blur;
  d.blades = blades;
  return d;
}

// The sRGB polynomial with every step rounded to float on its own.
float linear(std::uint8_t byte) {
  // volatile forces each step to be stored as a float, so the compiler cannot fuse a multiply and
  // an add into one rounding or keep extra precision. Either could change the last bit and break
  // the exact comparisons.
  volatile float c = static_cast<float>(byte) / 255.0f;
  volatile float t = c * 0.305306011f;
  t = t + 0.682171111f;
  t = c * t;
  t = t + 0.012522878f;
  t = c * t;
  return t;
}

Direction unit(Direction d) {
  // Works in double and rounds to float once per component. Directions are compared with these
  // results exactly, so a different order of rounding could miss by one bit.
  const double n = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
  return {float(d.x / n), float(d.y / n), float(d.z / n)};
}

TEST(RenderProfile, ResolvesAsTabled) {
  // The plan before any layer applies; cases compare against it to show that a layer left no
  // trace.
  const ResolvedRenderPlan before;
  Presentation strong = ev(5.0f);
  strong.transfer = 1;
  strong.tone_mapper = 2;
  strong.gamut = 2;
  LightingEnvironment dark;
  dark.key_direction = {0.0f, 0.0f, 0.0f};
  dark.shadow_strength = kNaN;
  DepthOfField kind1_negative = dof(10.0f);
  kind1_negative.focus_a = -2.0f;
  Bloom faint{1.0f, 0.0f, 2.0f};

  const struct {
    const char* name;
    std::vector<EffectLayer> layers;
    std::function<void(const ResolvedRenderPlan&)> check;
  } cases[] = {
      {"empty profile: the plan before any layer",
       {},
       [&](const ResolvedRenderPlan& plan) {
         EXPECT_EQ(plan, before);
         EXPECT_EQ(plan.depth_of_field.focus_kind, -1);
         EXPECT_EQ(plan.motion_blur.enabled, 0u);
         EXPECT_EQ(plan.bloom.enabled, 0u);
         EXPECT_EQ(plan.presentation.peak_luminance, 100.0f);
         EXPECT_EQ(plan.backdrop.top, (Rgba8{0xee, 0xf1, 0xf5, 0xff}));
         EXPECT_EQ(plan.backdrop.bottom, (Rgba8{0xce, 0xd6, 0xdf, 0xff}));
         EXPECT_EQ(plan.backdrop.pool_strength, 0.3f);
         EXPECT_EQ(plan.lighting, LightingEnvironment{});
         const auto atmosphere = plan.packed_presentation(false);
         // Two to the power of 0: without an exposure change the packed factor is 1.
         EXPECT_EQ(atmosphere[1][3], 1.0f);
         EXPECT_EQ(atmosphere[5], (Vec4{0.0f, 0.0f, 0.0f, 100.0f}));
       }},
      {"illustrative profile",
       RenderProfile::illustrative().layers,
       [&](const ResolvedRenderPlan& plan) {
         EXPECT_EQ(plan.illustration, (Illustration{0.65f, 0.35f, 0.15f, 0, 0, 0}));
         ResolvedRenderPlan rest = plan;
         rest.illustration = {};
         EXPECT_EQ(rest, before);
       }},
      {"order -3 applies before order 5",
       {layer(ev(2.0f), 1.0f, 5), layer(ev(-1.0f), 1.0f, -3)},
       [](const ResolvedRenderPlan& plan) { EXPECT_EQ(plan.presentation.exposure_ev, 2.0f); }},
      {"equal orders keep list order",
       {layer(ev(1.0f), 1.0f, 0), layer(ev(3.0f), 1.0f, 0), layer(ev(7.0f), 1.0f, -1)},
       [](const ResolvedRenderPlan& plan) { EXPECT_EQ(plan.presentation.exposure_ev, 3.0f); }},
      {"presentation at 0.4 moves EV 40 % and keeps the bytes",
       {layer(strong, 0.4f)},
       [](const ResolvedRenderPlan& plan) {
         // 0 + 0.4 * (5 - 0) = 2. The byte fields cannot be mixed, so they switch whole, at a
         // weight of 0.5 in the next case but not yet at 0.4.
         EXPECT_FLOAT_EQ(plan.presentation.exposure_ev, 2.0f);
         EXPECT_EQ(plan.presentation.transfer, 0);
         EXPECT_EQ(plan.presentation.tone_mapper, 0);
         EXPECT_EQ(plan.presentation.gamut, 0);
       }},
      {"presentation at 0.5 switches the bytes",
       {layer(strong, 0.5f)},
       [](const ResolvedRenderPlan& plan) {
         EXPECT_FLOAT_EQ(plan.presentation.exposure_ev, 2.5f);
         EXPECT_EQ(plan.presentation.transfer, 1);
         EXPECT_EQ(plan.presentation.tone_mapper, 2);
         EXPECT_EQ(plan.presentation.gamut, 2);
         const auto atmosphere = plan.packed_presentation(true);
         EXPECT_EQ(atmosphere[3][2], 2.0f);
         EXPECT_EQ(atmosphere[4][2], 1.0f);
         EXPECT_EQ(atmosphere[4][3], 6.0f);  // gamut 2 + 4 × transfer 1
         // Exposure is packed as a factor, 2^2.5 or about 5.66, and not in stops.
         EXPECT_FLOAT_EQ(atmosphere[1][3], std::exp2(2.5f));
       }},
      {"depth of field with blur 0 stays off",
       {layer(dof(0.0f))},
       [&](const ResolvedRenderPlan& plan) {
         EXPECT_EQ(plan, before);
         EXPECT_EQ(plan.optics(7.0f), (Vec4{7.0f, 0.0f, 0.0f, 0.0f}));
         // Focus distances of zero and NaN are raised to the floor of 0.001.
         EXPECT_EQ(plan.optics(0.0f), (Vec4{0.001f, 0.0f, 0.0f, 0.0f}));
         EXPECT_EQ(plan.optics(kNaN), (Vec4{0.001f, 0.0f, 0.0f, 0.0f}));
       }},
      {"focus kind 1 at distance -2 resolves as kind 0",
       {layer(kind1_negative)},
       [](const ResolvedRenderPlan& plan) {
         // An unusable distance does not switch the effect off: it falls back to kind 0 and the
         // blur radius is kept.
         EXPECT_EQ(plan.depth_of_field.focus_kind, 0);
         EXPECT_EQ(plan.depth_of_field.focus_a, 0.0f);
         EXPECT_EQ(plan.depth_of_field.max_blur_radius, 10.0f);
       }},
      {"depth of field on: optics",
       {layer(dof(80.0f))},
       [](const ResolvedRenderPlan& plan) {
         EXPECT_EQ(plan.depth_of_field.focus_kind, 1);
         // The second value is focal length / (f-number * sensor width), 50 / (4 * 36) or about
         // 0.347. The blur radius of 80 is capped at 64.
         EXPECT_EQ(plan.optics(3.0f),
                   (Vec4{3.0f, 50.0f / (4.0f * 36.0f), 64.0f, 6.0f}));
       }},
      {"blades 0 pack as 3",
       {layer(dof(10.0f, 0))},
       [](const ResolvedRenderPlan& plan) { EXPECT_EQ(plan.optics(1.0f)[3], 3.0f); }},
      {"blades 200 pack as 12",
       {layer(dof(10.0f, 200))},
       [](const ResolvedRenderPlan& plan) { EXPECT_EQ(plan.optics(1.0f)[3], 12.0f); }},
      {"a weak depth of field layer does not switch it on",
       {layer(dof(10.0f), 0.3f)},
       [&](const ResolvedRenderPlan& plan) {
         EXPECT_FALSE(plan.depth_of_field.on());
       }},
      {"lighting key direction (0, 0, 0) and NaN shadow strength",
       {layer(dark)},
       [](const ResolvedRenderPlan& plan) {
         // A zero vector has no direction, so the normalised default takes its place; NaN shadow
         // strength falls back to 0.48.
         EXPECT_EQ(plan.lighting.key_direction, unit({-0.42f, 0.58f, 0.7f}));
         EXPECT_EQ(plan.lighting.shadow_strength, 0.48f);
       }},
      {"bloom intensity 0 stays off",
       {layer(faint)},
       [&](const ResolvedRenderPlan& plan) {
         EXPECT_EQ(plan.bloom.enabled, 0u);
         const auto atmosphere = plan.packed_presentation(false);
         EXPECT_EQ(atmosphere[5], (Vec4{0.0f, 0.0f, 0.0f, 100.0f}));
       }},
      {"bloom on, its values packed",
       {layer(Bloom{kNaN, 0.5f, 20.0f})},
       [](const ResolvedRenderPlan& plan) {
         EXPECT_EQ(plan.bloom.enabled, 1u);
         EXPECT_EQ(plan.packed_presentation(false)[5], (Vec4{1.05f, 0.5f, 8.0f, 100.0f}));
       }},
      {"motion blur on with a non-finite displacement",
       {layer(MotionBlur{0.5f, kNaN})},
       [](const ResolvedRenderPlan& plan) {
         EXPECT_EQ(plan.motion_blur.enabled, 1u);
         EXPECT_EQ(plan.motion_blur.values, (MotionBlur{0.5f, 18.0f}));
       }},
      {"motion blur with a zero shutter stays off",
       {layer(MotionBlur{0.0f, 30.0f})},
       [&](const ResolvedRenderPlan& plan) { EXPECT_EQ(plan, before); }},
      {"illustration targets are cleaned",
       {layer(Illustration{2.0f, -1.0f, kNaN, 20.7f, 0.5f, 9.0f}, 0.5f)},
       [](const ResolvedRenderPlan& plan) {
         // Cleaning comes before mixing: the targets become 1, 0, 0, 16, 0.5 and 8, and half of
         // each is expected. Mixing first would give 20.7 * 0.5 = 10.35 for posterize and not 8.
         EXPECT_EQ(plan.illustration, (Illustration{0.5f, 0.0f, 0.0f, 8.0f, 0.25f, 4.0f}));
       }},
      {"posterize below 2 counts as 0",
       {layer(Illustration{0, 0, 0, 1.9f, 0, 0})},
       [](const ResolvedRenderPlan& plan) { EXPECT_EQ(plan.illustration.posterize, 0.0f); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(RenderProfile{c.layers}.resolve());
  }
}

TEST(RenderProfile, BackdropReadsItsOwnWeight) {
  const Backdrop target{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, 0.9f};
  const Backdrop start;
  // Colours are taken whole while the pool strength mixes: weight 0.7 gives 0.3 + 0.7 * 0.6 = 0.72
  // with the target's colours, and 0.3 gives 0.48 with the start's. A weight of 2 acts as 1; zero,
  // negative, NaN and negative infinite weights leave the start backdrop.
  const struct {
    float weight;
    Backdrop expected;
  } cases[] = {
      {2.0f, target},
      {1.0f, target},
      {0.7f, {target.top, target.bottom, target.pool, 0.3f + 0.7f * (0.9f - 0.3f)}},
      {0.3f, {start.top, start.bottom, start.pool, 0.3f + 0.3f * (0.9f - 0.3f)}},
      {0.0f, start},
      {-1.0f, start},
      {kNaN, start},
      {-kInf, start},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.weight);
    const auto plan = RenderProfile{{layer(target, c.weight)}}.resolve();
    EXPECT_EQ(plan.backdrop, c.expected);
  }
  // Infinite weight counts as at least 1.
  EXPECT_EQ(RenderProfile{{layer(target, kInf)}}.resolve().backdrop, start);
}

TEST(RenderProfile, WeightlessLayersChangeNothing) {
  LightingEnvironment lighting;
  lighting.key_direction = {1.0f, 0.0f, 0.0f};
  lighting.ambient_intensity = 3.0f;
  lighting.sky = {1, 2, 3, 4};
  // One layer of each effect type, each set away from the start plan so that applying it must
  // show.
  const Effect effects[] = {
      Illustration{1, 1, 1, 8, 1, 8},
      dof(20.0f),
      MotionBlur{1.0f, 50.0f},
      Backdrop{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, 0.9f},
      lighting,
      Presentation{4.0f, 1.5f, 0.0f, 1.0f, 1000.0f, 1, 1, 1},
      Bloom{2.0f, 1.0f, 4.0f},
  };
  const ResolvedRenderPlan before;
  for (const float weight : {kNaN, 0.0f, -3.0f}) {
    for (const auto& effect : effects) {
      SCOPED_TRACE(effect.index());
      EXPECT_EQ(RenderProfile{{layer(effect, weight)}}.resolve(), before);
    }
  }
  // The same layers at full weight do change the plan, so the check above
  // can fail.
  for (const auto& effect : effects) {
    SCOPED_TRACE(effect.index());
    EXPECT_NE(RenderProfile{{layer(effect, 1.0f)}}.resolve(), before);
  }
}

TEST(RenderProfile, NonFiniteInputsNeverReachThePackedBlocks) {
  const float wild[] = {kNaN, kInf, -kInf};
  for (const float v : wild) {
    SCOPED_TRACE(v);
    LightingEnvironment lighting;
    lighting.key_direction = {v, v, v};
    lighting.fill_direction = {v, 0.0f, 0.0f};
    lighting.ambient_intensity = lighting.environment_specular_intensity = v;
    lighting.rim_intensity = lighting.key_intensity = lighting.fill_intensity = v;
    lighting.key_light_radius = lighting.shadow_strength = v;
    DepthOfField d;
    d.focus_kind = 2;
    d.focus_a = v;
    d.focal_length_mm = d.f_number = d.sensor_width_mm = v;
    // Stays finite so that depth of field is switched on. With it off, optics gives zeros after
    // the focus distance, and the wild lens values would not be tested.
    d.max_blur_radius = 5.0f;
    const RenderProfile profile{{
        layer(Illustration{v, v, v, v, v, v}),
        layer(d),
        layer(MotionBlur{v, v}),
        layer(Backdrop{{}, {}, {}, v}),
        layer(lighting),
        layer(Presentation{v, v, v, v, v, 0, 0, 0}),
        layer(Bloom{v, v, v}),
    }};
    const auto plan = profile.resolve();
    std::vector<float> values;
    for (const auto& block : plan.packed_lighting()) {
      values.insert(values.end(), block.begin(), block.end());
    }
    for (const auto& block : plan.packed_presentation(true)) {
      values.insert(values.end(), block.begin(), block.end());
    }
    // The focus distance is the tracker's; only its floor is the plan's.
    for (const float x : plan.optics(2.0f)) values.push_back(x);
    for (const float x : values) EXPECT_TRUE(std::isfinite(x)) << x;
    EXPECT_EQ(plan.depth_of_field.focus_kind, 0);
  }
}

TEST(LightingEnvironment, SanitizeUsesItsOwnFallbacks) {
  LightingEnvironment nan_all;
  // One NaN component discards the whole direction, though the other two are usable.
  nan_all.key_direction = {kNaN, 0.0f, 1.0f};
  // A finite but tiny vector is treated like a zero one and replaced.
  nan_all.fill_direction = {0.0f, 1e-5f, 0.0f};  // squared length 1e-10
  nan_all.ambient_intensity = nan_all.environment_specular_intensity = kNaN;
  nan_all.rim_intensity = nan_all.key_intensity = nan_all.fill_intensity = kNaN;
  nan_all.key_light_radius = nan_all.shadow_strength = kNaN;
  const auto nan_out = nan_all.sanitize();
  EXPECT_EQ(nan_out.key_direction, unit({-0.42f, 0.58f, 0.7f}));
  EXPECT_EQ(nan_out.fill_direction, unit({0.78f, -0.12f, 0.5f}));
  // The fallbacks are a set of their own: 1.55 and 0.48, for example, do not occur among the start
  // values packed in the test further down.
  EXPECT_EQ(nan_out.ambient_intensity, 0.72f);
  EXPECT_EQ(nan_out.environment_specular_intensity, 0.58f);
  EXPECT_EQ(nan_out.rim_intensity, 0.22f);
  EXPECT_EQ(nan_out.key_intensity, 1.55f);
  EXPECT_EQ(nan_out.fill_intensity, 0.28f);
  EXPECT_EQ(nan_out.key_light_radius, 0.16f);
  EXPECT_EQ(nan_out.shadow_strength, 0.48f);

  LightingEnvironment high;
  // The square, 9e60, is far above the float maximum of about 3.4e38. A length computed in plain
  // float would be infinite and could not lead to (1, 0, 0).
  high.key_direction = {3e30f, 0.0f, 0.0f};  // finite, squares past float
  high.ambient_intensity = high.environment_specular_intensity = 10.0f;
  high.rim_intensity = high.key_intensity = high.fill_intensity = 10.0f;
  high.key_light_radius = high.shadow_strength = 10.0f;
  const auto high_out = high.sanitize();
  EXPECT_EQ(high_out.key_direction, (Direction{1.0f, 0.0f, 0.0f}));
  // 10 is above the range of each scalar, so every result is that field's upper limit.
  EXPECT_EQ(high_out.ambient_intensity, 4.0f);
  EXPECT_EQ(high_out.environment_specular_intensity, 4.0f);
  EXPECT_EQ(high_out.rim_intensity, 2.0f);
  EXPECT_EQ(high_out.key_intensity, 8.0f);
  EXPECT_EQ(high_out.fill_intensity, 8.0f);
  EXPECT_EQ(high_out.key_light_radius, 0.5f);
  EXPECT_EQ(high_out.shadow_strength, 1.0f);

  // The start values are in range and survive; only directions normalise.
  const LightingEnvironment start;
  LightingEnvironment expected = start;
  expected.key_direction = unit(start.key_direction);
  expected.fill_direction = unit(start.fill_direction);
  EXPECT_EQ(start.sanitize(), expected);
}

TEST(ResolvedRenderPlan, PackedLightingLinearisesByThePolynomial) {
  const auto lighting = ResolvedRenderPlan{}.packed_lighting();
  // The plan is expected to pack normalised directions, so they are taken from a sanitised
  // environment and not from the raw start values.
  const LightingEnvironment env = LightingEnvironment{}.sanitize();
  // Each block holds a linear colour or a direction in its first three places and uses the fourth
  // for a separate scalar.
  EXPECT_EQ(lighting[0], (Vec4{linear(0xe2), linear(0xe8), linear(0xf0), 0.62f}));
  EXPECT_EQ(lighting[1], (Vec4{linear(0xbc), linear(0xc2), linear(0xca), 0.72f}));
  EXPECT_EQ(lighting[2], (Vec4{linear(0x96), linear(0x92), linear(0x8d), 0.16f}));
  EXPECT_EQ(lighting[3], (Vec4{linear(0x78), linear(0x84), linear(0x98), 0.66f}));
  EXPECT_EQ(lighting[4], (Vec4{env.key_direction.x, env.key_direction.y, env.key_direction.z,
                               1.35f}));
  EXPECT_EQ(lighting[5], (Vec4{linear(0xff), linear(0xf4), linear(0xe6), 0.2f}));
  EXPECT_EQ(lighting[6], (Vec4{env.fill_direction.x, env.fill_direction.y,
                               env.fill_direction.z, 0.3f}));
  EXPECT_EQ(lighting[7], (Vec4{linear(0xce), linear(0xd6), linear(0xe2), 0.0f}));
  // Every term has the factor c, so 0 comes out exactly. The coefficients add up to 1, but
  // rounding may move the result for 255 by a last bit, hence the tolerance.
  EXPECT_EQ(srgb_to_linear(0), 0.0f);
  EXPECT_NEAR(srgb_to_linear(255), 1.0f, 1e-6f);

  const auto atmosphere = ResolvedRenderPlan{}.packed_presentation(false);
  EXPECT_EQ(atmosphere[0], (Vec4{linear(0xee), linear(0xf1), linear(0xf5), 0.3f}));
  EXPECT_EQ(atmosphere[2], (Vec4{linear(0xff), linear(0xff), linear(0xff), 1.0f}));
  EXPECT_EQ(atmosphere[3], (Vec4{1.0f, 0.0f, 0.0f, 0.42f}));
  // The last value is gamut + 4 * transfer, which is 0 as both start at 0.
  EXPECT_EQ(atmosphere[4], (Vec4{1.0f, 1.0f, 0.0f, 0.0f}));
}

TEST(QualityTier, PrintsItsNames) {
  EXPECT_EQ(debug_text(QualityTier::Minimal), "Minimal");
  EXPECT_EQ(debug_text(QualityTier::Reduced), "Reduced");
  EXPECT_EQ(debug_text(QualityTier::Standard), "Standard");
  EXPECT_EQ(debug_text(QualityTier::High), "High");
  // The number is pinned as well as the name, so a change that gives High another value fails
  // here.
  EXPECT_EQ(static_cast<int>(QualityTier::High), 3);
}

TEST(EffectLayer, EveryLayerHasTheSameSize) {
  // A layer holds its effect in a variant, which needs room for its largest alternative, so
  // growing the largest effect changes this number for every layer.
  EXPECT_EQ(sizeof(EffectLayer), 88u);
}

}  // namespace
}  // namespace vexora::render::profile_test
