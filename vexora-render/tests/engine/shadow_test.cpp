/*
 * Checks how a shadow camera is fitted around a scene's bounds for a directional key light. The
 * tests call the cache either with a real scene or with an identity and a bounds callback, then
 * read the result back out of the returned matrices: the eye from the inverted view, near and far
 * from the projection. Expected values are worked out by hand from the box radius and the light
 * direction. Except where caching itself is tested, each fit starts from a fresh cache, so no
 * bounds carry over.
 */
#include "vexora/render/engine/shadow.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/library_provider.hpp"
#include "vexora/render/engine/camera_matrices.hpp"

namespace vexora::render::engine_shadow_test {
namespace {

using math::Aabb;
using math::Camera;
using math::Projection;
using math::Vec3;

// Looks down -z with y up, so view-space directions are world directions.
const Camera kCamera{{0, 0, 5}, {0, 0, 0}, {0, 1, 0}, Projection::Perspective{0.8f, 1, 0.1f, 100}};

// Unlike the default lighting used elsewhere, this is not passed through sanitize(), so zero and
// NaN directions reach the fit as given.
LightingEnvironment key(float x, float y, float z) {
  LightingEnvironment l;
  l.key_direction = {x, y, z};
  return l;
}

Vec3 eye_of(const ShadowFrame& frame) {
  // The eye is the origin of light view space, so the inverse view takes it back to the world.
  // That matrix is affine, so w stays 1 and no divide is needed.
  const Vec4 e = transform(inverse(frame.view), {0, 0, 0, 1});
  return {e[0], e[1], e[2]};
}

float norm(Vec3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// near and far recovered from the reversed orthographic projection.
std::pair<float, float> near_far(const ShadowFrame& frame) {
  // c[10] holds 1 / (far - near) and c[14] holds far / (far - near). With near 3 and far 5 they
  // are 0.5 and 2.5, which gives depth 2 and far 5.
  const float depth = 1.0f / frame.projection.c[10];
  const float far = frame.projection.c[14] * depth;
  return {far - depth, far};
}

TEST(ShadowBoundCache, EmptySceneUsesTheUnitBox) {
  const core::Scene scene;
  ShadowBoundCache cache;
  const ShadowFrame frame = cache.fit(scene, kCamera, LightingEnvironment{}.sanitize(), false);
  EXPECT_TRUE(cache.valid);
  EXPECT_EQ(cache.scene_identity, scene.identity());
  // The eye stands 2.5 radii plus 1 from the box centre. Half extents of 1 give radius sqrt(3), so
  // about 5.33 from the origin.
  EXPECT_NEAR(norm(eye_of(frame)), 2.5f * std::sqrt(3.0f) + 1.0f, 1e-4f);
  EXPECT_EQ(frame.view_proj, multiply(frame.projection, frame.view));
}

TEST(ShadowBoundCache, KeyDirectionFallbackAndLightFromAbove) {
  struct Case {
    const char* what;
    LightingEnvironment lighting;
    Vec3 expected;  // the light direction, normalised
  };
  // The fallback is not quite unit length (about 1.0014), so it is normalised before the
  // comparison.
  const float l = std::sqrt(0.42f * 0.42f + 0.58f * 0.58f + 0.70f * 0.70f);
  const Vec3 fallback{-0.42f / l, 0.58f / l, 0.70f / l};
  const std::vector<Case> cases = {
      {"zero", key(0, 0, 0), fallback},
      {"tiny", key(1e-5f, 0, 0), fallback},
      {"not finite", key(NAN, 1, 0), fallback},
      {"from above", key(0, 1, 0), {0, 1, 0}},
      {"from below", key(0, -3, 0.1f), {0, -3 / std::sqrt(9.01f), 0.1f / std::sqrt(9.01f)}},
      {"along x", key(2, 0, 0), {1, 0, 0}},
  };
  for (const Case& c : cases) {
    ShadowBoundCache cache;
    const ShadowFrame frame = cache.fit_with(1, [] { return Aabb::empty(); }, kCamera,
                                             c.lighting, false);
    // An empty box is fitted around the origin, so the eye's position divided by its distance is
    // the light direction itself.
    const Vec3 eye = eye_of(frame);
    const float d = norm(eye);
    EXPECT_NEAR(eye.x / d, c.expected.x, 1e-5f) << c.what;
    EXPECT_NEAR(eye.y / d, c.expected.y, 1e-5f) << c.what;
    EXPECT_NEAR(eye.z / d, c.expected.z, 1e-5f) << c.what;
    // Light straight along y is parallel to the camera's up vector, where a basis built from their
    // cross product would collapse.
    for (float v : frame.view_proj.c) EXPECT_TRUE(std::isfinite(v)) << c.what;
  }
}

TEST(ShadowBoundCache, KeyDirectionIsTurnedIntoWorldSpace) {
  // A camera on +x looking at the origin: view-space +z (towards the viewer)
  // is world +x.
  const Camera side{{5, 0, 0}, {0, 0, 0}, {0, 1, 0}, Projection::Perspective{0.8f, 1, 0.1f, 100}};
  ShadowBoundCache cache;
  const ShadowFrame frame =
      cache.fit_with(1, [] { return Aabb::empty(); }, side, key(0, 0, 1), false);
  const Vec3 eye = eye_of(frame);
  // Were the direction left in view space, the eye would sit at this distance on z instead.
  EXPECT_NEAR(eye.x, 2.5f * std::sqrt(3.0f) + 1.0f, 1e-4f);
  EXPECT_NEAR(eye.y, 0.0f, 1e-4f);
  EXPECT_NEAR(eye.z, 0.0f, 1e-4f);
}

TEST(ShadowBoundCache, SinglePointHasRadiusOneAndMargin033) {
  ShadowBoundCache cache;
  const Aabb point{{2, 3, 4}, {2, 3, 4}};
  const ShadowFrame frame = cache.fit_with(1, [&] { return point; }, kCamera, key(0, 0, 1), false);
  // Eye 3.5 from the point; the point sits at depth 3.5 of the light view.
  const auto [near, far] = near_far(frame);
  EXPECT_NEAR(near, 3.5f - 0.33f, 1e-4f);
  // The margins alone would span only 0.66, from 3.17 to 3.83, so the minimum depth of 1 decides
  // and far is 4.17.
  EXPECT_NEAR(far, near + 1.0f, 1e-4f);
  EXPECT_NEAR(1.0f / frame.projection.c[0], 0.33f, 1e-5f);
  EXPECT_NEAR(1.0f / frame.projection.c[5], 0.33f, 1e-5f);
}

TEST(ShadowBoundCache, NearAndFarBounds) {
  const std::vector<Aabb> boxes = {
      {{0, 0, 0}, {0, 0, 0}},
      {{-1000, -5, -5}, {1000, 5, 5}},
      {{1e6f, 1e6f, 1e6f}, {1e6f + 1, 1e6f + 1, 1e6f + 1}},
      {{-0.01f, -0.01f, -0.01f}, {0.01f, 0.01f, 0.01f}},
      {{-3, 0, 0}, {3, 0, 0}},
  };
  for (const Aabb& box : boxes) {
    ShadowBoundCache cache;
    const ShadowFrame frame =
        cache.fit_with(1, [&] { return box; }, kCamera, key(-0.3f, 0.2f, 0.9f), false);
    const auto [near, far] = near_far(frame);
    EXPECT_GE(near, 0.01f) << box.max.x;
    // The slack grows with far because near and far are recovered from rounded floats, and their
    // difference loses precision at large distances.
    EXPECT_GE(far, near + 1.0f - 1e-3f * far) << box.max.x;
  }
}

TEST(ShadowBoundCache, BoundsAreQueriedOnlyWhenNeeded) {
  ShadowBoundCache cache;
  int queries = 0;
  auto bounds = [&queries] {
    ++queries;
    return Aabb{{0, 0, 0}, {1, 1, 1}};
  };
  struct Step {
    std::uint64_t identity;
    bool force;
    int queries_after;
  };
  // Only the latest identity is remembered: going back to 5 after 6 queries again. A forced query
  // refreshes the entry, so the unforced call after it is a hit.
  const std::vector<Step> steps = {
      {5, false, 1}, {5, false, 1}, {5, true, 2}, {5, false, 2}, {6, false, 3}, {5, false, 4},
  };
  for (const Step& s : steps) {
    cache.fit_with(s.identity, bounds, kCamera, key(0, 1, 1), s.force);
    EXPECT_EQ(queries, s.queries_after);
  }
}

TEST(ShadowBoundCache, RealEntryFitsInsideTheClipVolume) {
  auto scene = core::Scene::from_source(core::testing::provider_for("1aki.cif"));
  ASSERT_TRUE(scene.ok());
  const Aabb box = scene.value().world_aabb();
  ASSERT_FALSE(box.is_empty());
  for (const auto& lighting : {LightingEnvironment{}.sanitize(), key(0, 1, 0), key(0.2f, -1, 0)}) {
    ShadowBoundCache cache;
    const ShadowFrame frame = cache.fit(scene.value(), kCamera, lighting, false);
    // The bits of k choose max or min per axis: k = 5 is max x, min y, max z.
    for (int k = 0; k < 8; ++k) {
      const Vec4 corner{(k & 1) ? box.max.x : box.min.x, (k & 2) ? box.max.y : box.min.y,
                        (k & 4) ? box.max.z : box.min.z, 1.0f};
      const Vec4 clip = transform(frame.view_proj, corner);
      EXPECT_EQ(clip[3], 1.0f);
      EXPECT_LE(std::fabs(clip[0]), 1.0f) << k;
      EXPECT_LE(std::fabs(clip[1]), 1.0f) << k;
      // Depth is reversed, 1 at near and 0 at far; the strict bounds require every corner to lie
      // clear of both planes.
      EXPECT_GT(clip[2], 0.0f) << k;
      EXPECT_LT(clip[2], 1.0f) << k;
    }
  }
}

}  // namespace
}  // namespace vexora::render::engine_shadow_test
