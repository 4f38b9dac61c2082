// Analytic primitives and particles on lavapipe through the frame driver,
// with one engine for the suite: the table the scene sync keeps, every
// shape drawn away from the atoms, a pick, the primitive shadows, and the
// particle advection of one image. Every image is written as a PNG to the
// build folder for a look.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/analytic_scenes.hpp"
#include "frame_driver.hpp"
#include "passes/pass_harness.hpp"
#include "support/library_provider.hpp"
#include "vexora/render/engine/adaptive.hpp"
#include "vexora/render/engine/camera_matrices.hpp"
#include "vexora/render/engine/png.hpp"
#include "vexora/render/scene_gpu/gpu_primitives.hpp"

namespace vexora::render::primitive_image_test {
namespace {

using math::Vec3;
using testing::RenderedImage;

constexpr std::uint32_t kImageSize = 96;

using namespace analytic_scenes;

const math::Camera kFront = looking({0, 0, 14}, {0, 0, 0}, 1.0f, 100.0f);

core::AnalyticPrimitive shape(std::uint8_t kind, std::uint8_t code, Vec3 at,
                              std::uint32_t color = 0xff3070e0u) {
  core::AnalyticPrimitive p;
  p.kind = kind;
  p.shape = code;
  p.centre = at;
  p.extent = {1.4f, 1.4f, 1.4f};
  p.color = color;
  p.exponents = {0.5f, 0.5f};
  // A slight tilt, so that the flat and round shapes show a side.
  p.rotation = {0.2f, 0.1f, 0.0f, 0.9746794f};
  if (kind == kPrimitiveEllipsoid) p.extent = {0.49f, 0.25f, 0.36f};
  if (kind == kPrimitiveBox) {
    p.width = 1.4f;
    p.height = 1.0f;
    p.u = {1, 0, 0};
    p.v = {0, 0.8f, 0.6f};
    p.normal = {0, -0.6f, 0.8f};
  }
  return p;
}

// The quaternion that turns +z onto the unit vector d.
std::array<float, 4> facing(const Vec3& d) {
  const float w = std::sqrt(0.5f * (1.0f + d.z));
  return {-d.y / (2 * w), d.x / (2 * w), 0.0f, w};
}

class AnalyticPrimitives : public testing::PassSuite {
 protected:
  static RenderedImage render(const core::Scene& scene, const math::Camera& camera,
                              const std::string& name, std::uint32_t size = kImageSize) {
    auto image = testing::render_image(*engine_, scene, camera, size, size);
    if (!image.ok()) {
      ADD_FAILURE() << image.error().text();
      return {};
    }
    keep(image.value(), name);
    EXPECT_EQ(webgpu::testing::check_text(engine_->device), "ok");
    return std::move(image).value();
  }

  static std::vector<float> read_floats(const std::optional<webgpu::WebGpuBuffer>& buffer,
                                        std::uint32_t bytes) {
    std::vector<float> out;
    if (!buffer) return out;
    for (const std::uint32_t w : testing::read_words(*engine_, *buffer, bytes)) {
      out.push_back(std::bit_cast<float>(w));
    }
    return out;
  }
};

// Without primitives the table holds no groups and one zero record in each
// motion table, and the advection records nothing; a moving particle fills
// both tables, and once it is gone they shrink back to one record.
TEST_F(AnalyticPrimitives, TheTableFollowsTheStore) {
  Engine& e = engine();
  const GpuPrimitives<webgpu::WebGpuDevice>& table = e.scene.semantic.primitives;
  core::Scene scene = owner_scene({{0, 0, -20}}, false);
  render(scene, kFront, "primitive_none");
  EXPECT_TRUE(table.groups().empty());
  EXPECT_EQ(table.primitive_count, 0u);
  EXPECT_EQ(table.moving_count, 0u);
  EXPECT_EQ(table.previous_capacity, 256u);
  EXPECT_EQ(table.motion_capacity, 256u);
  EXPECT_EQ(read_floats(table.motion, 64), std::vector<float>(16, 0.0f));
  EXPECT_EQ(read_floats(table.previous_centers, 16), std::vector<float>(4, 0.0f));
  {
    auto encoder = e.device.create_command_encoder();
    EXPECT_FALSE(table.record_particle_motion(encoder, e.registry.particle_motion->pipeline));
  }

  std::vector<core::AnalyticPrimitive> many;
  for (int i = 0; i < 5; ++i) {
    auto p = shape(kPrimitiveParticle, 0, {static_cast<float>(i), 0, 0});
    p.boundary = 0;
    p.velocity = {0.01f, 0, 0};
    p.bounds_min = {-10, -10, -10};
    p.bounds_max = {10, 10, 10};
    scene.primitives.insert(p);
  }
  scene.raise_revision(core::kPrimitivesRevision);
  render(scene, kFront, "primitive_moving");
  EXPECT_EQ(table.primitive_count, 5u);
  EXPECT_EQ(table.moving_count, 5u);
  EXPECT_EQ(table.motion_capacity, 512u);
  EXPECT_TRUE(table.motion_group.has_value());

  scene.primitives = {};
  scene.raise_revision(core::kPrimitivesRevision);
  render(scene, kFront, "primitive_removed");
  EXPECT_EQ(table.primitive_count, 0u);
  EXPECT_EQ(table.motion_capacity, 256u);
  EXPECT_EQ(table.previous_capacity, 256u);
}

// Every kind and particle shape, laid out on a grid far from the only
// atom: each draws over the background (the full-screen passes must reach
// it), and a pick names the primitive's slot row.
TEST_F(AnalyticPrimitives, EveryShapeDrawsAwayFromTheAtoms) {
  Engine& e = engine();
  const core::Scene empty;
  const RenderedImage background = render(empty, kFront, "primitive_background");
  core::Scene scene = owner_scene({{30, 30, -20}}, true);
  struct Placed {
    const char* name;
    core::AnalyticPrimitive primitive;
  };
  std::vector<Placed> placed = {{"ellipsoid", shape(kPrimitiveEllipsoid, 0, {})},
                                {"box", shape(kPrimitiveBox, 0, {})},
                                {"pentagon", shape(kPrimitivePolygon, 4, {})},
                                {"hexagon", shape(kPrimitivePolygon, 0, {})},
                                {"wide hexagon", shape(kPrimitivePolygon, 6, {})},
                                {"sphere particle", shape(kPrimitiveParticle, 0, {})},
                                {"cylinder particle", shape(kPrimitiveParticle, 2, {})},
                                {"spherocylinder particle", shape(kPrimitiveParticle, 3, {})},
                                {"gaussian particle", shape(kPrimitiveParticle, 4, {})},
                                {"circle particle", shape(kPrimitiveParticle, 5, {})},
                                {"square particle", shape(kPrimitiveParticle, 6, {})},
                                {"superquadric particle", shape(kPrimitiveParticle, 7, {})}};
  for (std::size_t i = 0; i < placed.size(); ++i) {
    placed[i].primitive.centre = {-4.5f + 3.0f * static_cast<float>(i % 4),
                                  3.0f - 3.0f * static_cast<float>(i / 4), 0.0f};
    scene.primitives.insert(placed[i].primitive);
  }
  const RenderedImage image = render(scene, kFront, "primitive_shapes");
  EXPECT_EQ(e.scene.semantic.primitives.primitive_count, placed.size());
  EXPECT_TRUE(e.scene.has_translucency()) << "the Gaussian is always translucent";
  for (const Placed& p : placed) {
    SCOPED_TRACE(p.name);
    const auto at = project(kFront, p.primitive.centre, kImageSize);
    ASSERT_TRUE(at.has_value());
    EXPECT_TRUE(
        differs(pixel_at(image, (*at)[0], (*at)[1]), pixel_at(background, (*at)[0], (*at)[1]), 12));
  }
  // Slot 5 is the sphere particle.
  const auto sphere = project(kFront, placed[5].primitive.centre, kImageSize);
  ASSERT_TRUE(sphere.has_value());
  auto picked = testing::pick(e, (*sphere)[0], (*sphere)[1]);
  ASSERT_TRUE(picked.ok()) << picked.error().text();
  ASSERT_TRUE(picked.value().has_value());
  EXPECT_EQ(picked.value()->kind, core::EntityKind::Primitive);
  EXPECT_EQ(picked.value()->row, 5u);
}

// Flat casters facing the key light over a large lit sphere: a hexagon of
// code 6 darkens 1.18 times the area of a plain one (it is stretched along
// its local x only); a Gaussian particle casts nothing where a sphere
// particle of its size does. Only pixels on the receiver count, so the
// casters' own pixels do not.
TEST_F(AnalyticPrimitives, ShadowsFollowTheCasterKind) {
  const float l = std::sqrt(0.42f * 0.42f + 0.58f * 0.58f + 0.7f * 0.7f);
  const Vec3 light{-0.42f / l, 0.58f / l, 0.7f / l};
  const math::Camera camera = looking({0, 0, 40}, {0, 0, 0}, 1.0f, 100.0f);
  const Vec3 over{light.x * 14.0f, light.y * 14.0f, light.z * 14.0f};
  constexpr std::uint32_t kSize = 128;
  // The receiver's radius of 8.5 covers about 33 pixels around the centre.
  constexpr int kReceiverPixels = 30;
  const auto receiver = [&] { return owner_scene({{0, 0, 0}, over}, true, 5.0f); };
  const RenderedImage lit = render(receiver(), camera, "primitive_shadow_none", kSize);
  const auto darkened = [&](const RenderedImage& shaded) {
    int count = 0;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        const int dx = static_cast<int>(x) - static_cast<int>(kSize / 2);
        const int dy = static_cast<int>(y) - static_cast<int>(kSize / 2);
        if (dx * dx + dy * dy > kReceiverPixels * kReceiverPixels) continue;
        const int before = luminance(pixel_at(lit, x, y));
        if (before > 20 && luminance(pixel_at(shaded, x, y)) * 10 < before * 8) ++count;
      }
    }
    return count;
  };
  const auto cast = [&](core::AnalyticPrimitive caster, const std::string& name) {
    core::Scene scene = receiver();
    caster.centre = over;
    caster.rotation = facing(light);
    scene.primitives.insert(caster);
    return darkened(render(scene, camera, name, kSize));
  };
  auto hexagon = shape(kPrimitivePolygon, 0, {});
  hexagon.extent = {4.0f, 4.0f, 0.1f};
  const int plain = cast(hexagon, "primitive_shadow_hexagon");
  hexagon.shape = 6;
  const int wide = cast(hexagon, "primitive_shadow_wide_hexagon");
  ASSERT_GT(plain, 60);
  EXPECT_GT(wide * 100, plain * 110) << wide << " against " << plain;
  EXPECT_LT(wide * 100, plain * 126) << wide << " against " << plain;

  auto particle = shape(kPrimitiveParticle, 0, {});
  particle.extent = {3.0f, 3.0f, 3.0f};
  EXPECT_GT(cast(particle, "primitive_shadow_sphere"), 30);
  particle.shape = kParticleGaussian;
  EXPECT_EQ(cast(particle, "primitive_shadow_gaussian"), 0);
}

// The respawn point of the advection program for (seed, index), on the
// host.
Vec3 respawn(std::uint32_t seed, std::uint32_t index, const Vec3& lo, const Vec3& hi) {
  const std::uint32_t base = seed ^ ((index + 1u) * 0x9e3779b9u);
  std::array<float, 3> h{};
  for (std::uint32_t c = 1; c <= 3; ++c) {
    std::uint32_t v = base ^ (c * 0x85ebca6bu);
    v = (v ^ (v >> 16)) * 0x7feb352du;
    v = (v ^ (v >> 15)) * 0x846ca68bu;
    v = v ^ (v >> 16);
    h[c - 1] = static_cast<float>(v & 0x00ffffffu) / 16777215.0f;
  }
  return {lo.x + (hi.x - lo.x) * h[0], lo.y + (hi.y - lo.y) * h[1], lo.z + (hi.z - lo.z) * h[2]};
}

// One image of N samples advances every moving particle N steps: a
// particle without lifetime moves N velocities (here bouncing once off its
// bound), one of lifetime 1 respawns at its hashed point every step, and a
// fresh store draws the same again.
TEST_F(AnalyticPrimitives, AdvectionStepsOncePerSample) {
  Engine& e = engine();
  const auto make = [] {
    core::Scene scene = owner_scene({{0, 0, -20}}, false);
    auto drifting = shape(kPrimitiveParticle, 0, {0, 0, 0});
    drifting.extent = {0.5f, 0.5f, 0.5f};
    drifting.boundary = 0;
    drifting.velocity = {0.25f, 0.125f, 0};
    drifting.bounds_min = {-5, -5, -5};
    drifting.bounds_max = {5, 5, 5};
    scene.primitives.insert(drifting);
    auto respawning = drifting;
    respawning.lifetime = 1;
    respawning.seed = 1234;
    scene.primitives.insert(respawning);
    return scene;
  };
  const auto centres = [&] {
    const std::vector<float> records =
        read_floats(e.scene.semantic.primitives.primitives, 2 * sizeof(PrimitiveGpu));
    const std::vector<float> previous =
        read_floats(e.scene.semantic.primitives.previous_centers, 32);
    EXPECT_EQ(records.size(), 56u);
    return std::array<float, 8>{records[0],  records[1],  previous[3], 0.0f,
                                records[28], records[29], records[30], previous[7]};
  };
  render(make(), kFront, "primitive_advection");
  const auto first = centres();
  const std::uint32_t n = sample_count(e.quality.tier);
  // Each step reflects the candidate into the bounds; the velocity keeps
  // its sign, so past the bound the particle rocks at the wall.
  Vec3 at{0, 0, 0};
  for (std::uint32_t step = 0; step < n; ++step) {
    const auto bounce = [](float candidate) {
      const float cycle = (candidate + 5.0f) * 0.1f * 0.5f;
      const float folded = (cycle - std::floor(cycle)) * 2.0f;
      return -5.0f + (1.0f - std::fabs(folded - 1.0f)) * 10.0f;
    };
    at = {bounce(at.x + 0.25f), bounce(at.y + 0.125f), at.z};
  }
  ASSERT_GT(0.25f * static_cast<float>(n), 5.0f) << "the particle meets its bound";
  EXPECT_NEAR(first[0], at.x, 1e-4f);
  EXPECT_NEAR(first[1], at.y, 1e-4f);
  const float radius = 0.5f * std::sqrt(0.75f);
  EXPECT_NEAR(first[2], radius + static_cast<float>(n), 1e-4f)
      << "the age starts at the bounding radius";
  const Vec3 expected = respawn(1234, 1, {-5, -5, -5}, {5, 5, 5});
  EXPECT_NEAR(first[4], expected.x, 1e-5f);
  EXPECT_NEAR(first[5], expected.y, 1e-5f);
  EXPECT_NEAR(first[6], expected.z, 1e-5f);
  EXPECT_EQ(first[7], 0.0f);
  render(make(), kFront, "primitive_advection_again");
  EXPECT_EQ(centres(), first);
}

}  // namespace
}  // namespace vexora::render::primitive_image_test
