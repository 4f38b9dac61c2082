/*
 * Checks how a camera and per-frame inputs become the uniform block for temporal accumulation.
 * Each prepare call returns a FrameUniforms and advances the state it is called on, so a later
 * call sees the sample count, history slot and view-projection left by the earlier one. The tests
 * therefore build a fresh state and pass a reset on its first call, then read either that sample 0
 * or the samples that follow. Expected values are mostly worked out by hand from the jitter table
 * and the camera numbers.
 */
#include "vexora/render/engine/temporal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

#include "vexora/render/engine/camera_matrices.hpp"
#include "vexora/render/scene_gpu/frame_upload.hpp"

namespace vexora::render::engine_temporal_test {
namespace {

using math::Camera;
using math::Projection;
using math::Vec3;

// The record is the block the frame-upload workspace stages, byte for byte.
static_assert(sizeof(FrameUniforms) == kFrameUniformsBytes);
// Matching sizes would not reveal two fields that had swapped places, so the offsets are pinned as
// well.
static_assert(offsetof(FrameUniforms, viewport) == kFrameUniformsViewport);
static_assert(offsetof(FrameUniforms, lighting) == kFrameUniformsLighting);

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kPi = 3.14159265358979f;

Camera perspective_camera(Vec3 eye, Vec3 target = {0, 0, 0}) {
  // The 0.8 is the full field of view in radians, and 0.1 and 100 are the near and far distances.
  // The depth test depends on these: its half angle is 0.4, and an eye at z = 5 puts the planes at
  // z = 4.9 and z = -95.
  return Camera{eye, target, {0, 1, 0}, Projection::Perspective{0.8f, 1.5f, 0.1f, 100.0f}};
}

// Both feature flags are on, so y and z of the temporal vector read 1 unless a test clears them.
// Reset is off by default and has to be requested for the first sample.
FrameInputs inputs(std::uint32_t w = 200, std::uint32_t h = 100, bool reset = false) {
  FrameInputs in;
  in.viewport_width = w;
  in.viewport_height = h;
  in.reset_history = reset;
  in.quality_refinement = true;
  in.publication_rays = true;
  return in;
}

// The xy that the jitter added to the perspective projection's third column
// (w = -1 there, so the column gains minus the clip offset).
std::pair<float, float> perspective_jitter_column(const FrameUniforms& u) {
  // Matrices are column-major with four floats per column, so the third column starts at index 8.
  return {u.proj.c[8], u.proj.c[9]};
}

// Entry k is the Halton point k + 1 in bases 2 and 3, minus 0.5, rounded to six decimals. For k =
// 2, point 3 is (3/4, 1/9), which gives (0.25, -0.388889). The comparison is exact, so unrounded
// values would fail. Entries 64 and 66 show the sequence repeating after 64.
TEST(TemporalJitter, TableIsRoundedHalton) {
  struct Case {
    std::uint32_t k;
    float x;
    float y;
  };
  const std::vector<Case> cases = {
      {0, 0.0f, -0.166667f}, {1, -0.25f, 0.166667f}, {2, 0.25f, -0.388889f},
      {3, -0.375f, -0.055556f}, {64, 0.0f, -0.166667f}, {66, 0.25f, -0.388889f},
  };
  for (const Case& c : cases) {
    const auto [x, y] = jitter(c.k);
    EXPECT_EQ(x, c.x) << c.k;
    EXPECT_EQ(y, c.y) << c.k;
  }
}

TEST(TemporalState, FirstSamplesAfterAReset) {
  TemporalState state;
  state.sample_count = 17;  // whatever came before, the reset wins
  state.history_slot = 1;
  const Camera camera = perspective_camera({0, 0, 5});
  struct Expected {
    Vec4 temporal;
    float jx;
    float jy;
    std::uint32_t slot;
  };
  // The temporal w is the sample index before the call increments the count, and x is 0 only for
  // the sample that starts a new history. The slot alternates between 0 and 1, starting from 0
  // after the reset despite the 1 set above.
  const std::vector<Expected> expected = {
      {{0, 1, 1, 0}, 0.0f, -0.166667f, 0},
      {{1, 1, 1, 1}, -0.25f, 0.166667f, 1},
      {{1, 1, 1, 2}, 0.25f, -0.388889f, 0},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const FrameUniforms u = state.prepare(camera, inputs(200, 100, i == 0));
    EXPECT_EQ(u.temporal, expected[i].temporal) << i;
    const auto [cx, cy] = perspective_jitter_column(u);
    // One pixel is 2 / width in clip space, and y changes sign. For sample 1 this gives 0.5 / 200
    // = 0.0025 in x and 0.333334 / 100 in y.
    EXPECT_FLOAT_EQ(cx, -2.0f * expected[i].jx / 200.0f) << i;
    EXPECT_FLOAT_EQ(cy, 2.0f * expected[i].jy / 100.0f) << i;
    EXPECT_EQ(state.history_slot, expected[i].slot) << i;
    EXPECT_EQ(state.sample_count, i + 1);
  }
}

TEST(TemporalState, FlagsOffAreZeroAndSample64RepeatsSample0) {
  TemporalState state;
  const Camera camera = perspective_camera({0, 0, 5});
  FrameInputs in = inputs(200, 100, true);
  in.quality_refinement = false;
  in.publication_rays = false;
  const FrameUniforms first = state.prepare(camera, in);
  EXPECT_EQ(first.temporal, (Vec4{0, 0, 0, 0}));
  in.reset_history = false;
  FrameUniforms u;
  for (int i = 1; i <= 64; ++i) u = state.prepare(camera, in);
  // The count keeps growing past the jitter period: index 64 is reported as 64, while its
  // projection equals that of sample 0 bit for bit. Being even, it also lands in slot 0.
  EXPECT_EQ(u.temporal[3], 64.0f);
  EXPECT_EQ(u.proj, first.proj);
  EXPECT_EQ(state.history_slot, 0u);
}

// Eye moved from `from` to `to` around a fixed target: reset or kept.
TEST(TemporalState, CameraJumpsResetTheHistory) {
  struct Case {
    const char* what;
    Vec3 from;
    Vec3 to;
    bool resets;
    Vec3 to_target{0, 0, 0};
  };
  auto on_sphere = [](float radius, float degrees) {
    const float a = degrees * kPi / 180.0f;
    return Vec3{radius * std::sin(a), 0.0f, radius * std::cos(a)};
  };
  // A chord c of the unit sphere is an angle of 2 asin(c / 2), well inside
  // the 45-degree direction test for these chords.
  const float chord06 = 2.0f * std::asin(0.3f) * 180.0f / kPi;
  // The two chords are about 34.9 and 23.1 degrees, so only the distance moved decides those
  // cases. The orbits at radius 0.1 do the opposite: the eye moves less than 0.09, leaving the
  // angle to decide between 50 and 40 degrees.
  const float chord04 = 2.0f * std::asin(0.2f) * 180.0f / kPi;
  const std::vector<Case> cases = {
      {"chord 0.6", on_sphere(1, 0), on_sphere(1, chord06), true},
      {"chord 0.4", on_sphere(1, 0), on_sphere(1, chord04), false},
      {"orbit 50 at 0.1", on_sphere(0.1f, 0), on_sphere(0.1f, 50), true},
      {"orbit 40 at 0.1", on_sphere(0.1f, 0), on_sphere(0.1f, 40), false},
      {"target moved 0.6", {0, 0, 1}, {0, 0, 1}, true, {0.6f, 0, 0}},
      {"target moved 0.4", {0, 0, 1}, {0, 0, 1}, false, {0.4f, 0, 0}},
      // The distance overflows to infinity, so its direction counts as zero.
      {"overflowing distance", {0, 0, 1}, {3e38f, 3e38f, 1}, true},
  };
  for (const Case& c : cases) {
    TemporalState state;
    state.prepare(perspective_camera(c.from), inputs(64, 64, true));
    const Camera moved = perspective_camera(c.to, c.to_target);
    const FrameUniforms u = state.prepare(moved, inputs(64, 64));
    // No reset was requested on this second call, so a zero here comes from the camera comparison
    // alone. A reset restarts the count, which then reads 1 after the call instead of 2.
    EXPECT_EQ(u.temporal[0], c.resets ? 0.0f : 1.0f) << c.what;
    EXPECT_EQ(state.sample_count, c.resets ? 1u : 2u) << c.what;
  }
}

TEST(TemporalState, ReprojectionMapsThisClipToThePrevious) {
  TemporalState state;
  const FrameUniforms first = state.prepare(perspective_camera({0, 0, 5}), inputs(64, 64, true));
  // With no earlier frame, a reset makes the frame its own predecessor, so the reprojection is the
  // identity up to rounding. Indices divisible by 5 are the diagonal.
  for (int i = 0; i < 16; ++i) {
    EXPECT_NEAR(first.reprojection.c[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-5f) << i;
  }
  const FrameUniforms second = state.prepare(perspective_camera({0.3f, 0.1f, 5}), inputs(64, 64));
  EXPECT_EQ(second.previous_view_proj, first.view_proj);
  const Vec4 world{0.4f, -0.2f, 0.5f, 1.0f};
  const Vec4 now = transform(second.view_proj, world);
  const Vec4 back = transform(second.reprojection, now);
  const Vec4 before = transform(first.view_proj, world);
  // The clip vectors are compared before the divide by w, so the reprojection must reproduce w
  // too, not merely the same screen position.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(back[i], before[i], 1e-4f) << i;
  const Vec4 view_point = transform(second.view, world);
  const Vec4 round_trip = transform(second.inv_view, view_point);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(round_trip[i], world[i], 1e-5f) << i;
}

TEST(TemporalState, OrthographicJitterIsInTheTranslationColumn) {
  TemporalState state;
  const Camera camera{{0, 0, 10}, {0, 0, 0}, {0, 1, 0}, Projection::Orthographic{4, 2, 1, 21}};
  state.prepare(camera, inputs(100, 50, true));
  const FrameUniforms u = state.prepare(camera, inputs(100, 50));  // jitter (-0.25, 0.166667)
  EXPECT_EQ(u.projection_kind[0], 1.0f);
  EXPECT_FLOAT_EQ(u.projection_kind[1], 0.25f);  // 1 / half width 4
  EXPECT_FLOAT_EQ(u.projection_kind[2], 0.5f);
  EXPECT_EQ(u.proj.c[8], 0.0f);
  EXPECT_EQ(u.proj.c[9], 0.0f);
  // An orthographic w is constantly 1, so the clip offset goes straight into the translation, with
  // the opposite sign to the perspective column. Here x is -0.5 / 100 = -0.005.
  EXPECT_FLOAT_EQ(u.proj.c[12], 2.0f * -0.25f / 100.0f);
  EXPECT_FLOAT_EQ(u.proj.c[13], -2.0f * 0.166667f / 50.0f);
  // Depth reversed: the near plane at 1, the far plane at 0.
  EXPECT_FLOAT_EQ(transform(u.view_proj, {0, 0, 9, 1})[2], 1.0f);
  // With the eye at z = 10 looking down -z, near 1 is z = 9 and far 21 is z = -11.
  EXPECT_NEAR(transform(u.view_proj, {0, 0, -11, 1})[2], 0.0f, 1e-6f);
}

TEST(TemporalState, PerspectiveDepthIsReversed) {
  TemporalState state;
  const FrameUniforms u = state.prepare(perspective_camera({0, 0, 5}), inputs(64, 64, true));
  EXPECT_EQ(u.projection_kind[0], 0.0f);
  const float cot = std::cos(0.4f) / std::sin(0.4f);
  // This equals 1 / sin(0.4), about 2.568: the cotangent lengthened by the slant of the frustum's
  // side plane.
  EXPECT_FLOAT_EQ(u.projection_kind[2], std::sqrt(cot * cot + 1.0f));
  const Vec4 near_point = transform(u.view_proj, {0, 0, 4.9f, 1});
  const Vec4 far_point = transform(u.view_proj, {0, 0, -95.0f, 1});
  EXPECT_NEAR(near_point[2] / near_point[3], 1.0f, 1e-5f);
  EXPECT_NEAR(far_point[2] / far_point[3], 0.0f, 1e-5f);
}

TEST(TemporalState, EmptyViewportStaysFinite) {
  TemporalState state;
  const Camera camera = perspective_camera({0, 0, 5});
  state.prepare(camera, inputs(0, 0, true));
  // The second sample is the one checked because sample 0 has no x jitter and could not show which
  // divisor was used. A zero size counts as 1, which keeps the division finite.
  const FrameUniforms u = state.prepare(camera, inputs(0, 0));
  EXPECT_EQ(u.viewport, (Vec4{0, 0, 1, 1}));
  EXPECT_FLOAT_EQ(u.proj.c[8], 0.5f);  // -2 jx / 1 with jx = -0.25
  for (float v : u.proj.c) EXPECT_TRUE(std::isfinite(v));
}

TEST(TemporalState, ClampsMapNonFiniteToZero) {
  struct Case {
    float posterize;
    float persistence;
    float outline;
    float silhouette;
    Vec4 npr;
    float illustration_x;
  };
  // Posterize levels below 2 turn off, fractions are dropped and 16 is the cap: 1.9 gives 0, 2.5
  // gives 2, 40 gives 16. Persistence and silhouette are held to 0..1 and outline width to 0..8.
  // Positive infinity gives 0 rather than the upper bound, so finiteness has to be tested before
  // clamping.
  const std::vector<Case> cases = {
      {1.9f, 0.5f, 2.0f, 0.5f, {0, 0.5f, 2, 0}, 0.5f},
      {2.5f, 2.0f, 9.0f, 1.5f, {2, 1, 8, 0}, 1.0f},
      {40.0f, -1.0f, -1.0f, -0.5f, {16, 0, 0, 0}, 0.0f},
      {kInf, kInf, kInf, kInf, {0, 0, 0, 0}, 0.0f},
      {kNaN, kNaN, kNaN, kNaN, {0, 0, 0, 0}, 0.0f},
      {-kInf, -kInf, -kInf, -kInf, {0, 0, 0, 0}, 0.0f},
  };
  for (const Case& c : cases) {
    TemporalState state;
    FrameInputs in = inputs(8, 8, true);
    in.posterize_levels = c.posterize;
    in.persistence = c.persistence;
    in.outline_width = c.outline;
    in.silhouette = c.silhouette;
    const FrameUniforms u = state.prepare(perspective_camera({0, 0, 5}), in);
    EXPECT_EQ(u.npr, c.npr) << c.posterize;
    EXPECT_EQ(u.illustration[0], c.illustration_x) << c.posterize;
    // The last illustration component is the distance from eye to target, here 5.
    EXPECT_FLOAT_EQ(u.illustration[3], 5.0f);
  }
}

TEST(TemporalState, CopiesTheBlocksAndInvertsTheShadowView) {
  TemporalState state;
  FrameInputs in = inputs(8, 8, true);
  in.lighting[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  in.atmosphere[5] = {5, 6, 7, 8};
  in.optics = {1, 2, 3, 4};
  in.motion_blur = {0.5f, 9, 0, 0};
  in.shadow_view = look_at({3, 4, 5}, {0, 0, 0}, {0, 1, 0});
  in.shadow_projection = reversed_orthographic(2, 3, 1, 10);
  in.shadow_view_proj = multiply(in.shadow_projection, in.shadow_view);
  const FrameUniforms u = state.prepare(perspective_camera({0, 0, 5}), in);
  EXPECT_EQ(u.lighting, in.lighting);
  EXPECT_EQ(u.atmosphere, in.atmosphere);
  EXPECT_EQ(u.optics, in.optics);
  EXPECT_EQ(u.motion_blur, in.motion_blur);
  EXPECT_EQ(u.shadow_view_proj, in.shadow_view_proj);
  // The origin of the shadow's view space is its eye, so the inverse must bring it back to (3, 4,
  // 5).
  const Vec4 eye = transform(u.shadow_inv_view, {0, 0, 0, 1});
  EXPECT_NEAR(eye[0], 3.0f, 1e-5f);
  EXPECT_NEAR(eye[1], 4.0f, 1e-5f);
  EXPECT_NEAR(eye[2], 5.0f, 1e-5f);
  // The uploaded bytes hold the fields at their offsets.
  const auto bytes = u.bytes();
  float lighting_key[4];
  // Lighting starts at byte 912 and each entry takes 16 bytes, so entry 4 is at 976.
  std::memcpy(lighting_key, bytes.data() + 912 + 4 * 16, sizeof lighting_key);
  EXPECT_EQ(lighting_key[3], 0.4f);
}

}  // namespace
}  // namespace vexora::render::engine_temporal_test
