// Rigid instance batches drawn on lavapipe, one engine for the suite: the
// sphere and capsule parts of each visible instance reach the image, a
// pick on a part resolves to the batch's template-part page, the culling
// counts parts per draw, and blended frames keep the orientation.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frame_driver.hpp"
#include "image_scenes.hpp"
#include "pass_harness.hpp"
#include "scene_gpu/gpu_test_support.hpp"
#include "scene_gpu/row_visual_programs.hpp"
#include "vexora/render/engine/png.hpp"

namespace vexora::render::generic_instances_test {
namespace {

using testing::PassSuite;
using testing::read_words;

constexpr std::uint32_t kSide = 96;
constexpr float kHeight = 16.0f;  // world units across the orthographic view

std::array<std::uint32_t, 2> pixel_of(float x, float y) {
  return testing::orthographic_pixel(x, y, kHeight, kSide);
}

std::array<int, 4> pixel(const RenderedImage& image, std::array<std::uint32_t, 2> at) {
  return testing::pixel_rgba(image, at);
}

std::uint64_t packed(core::InstanceBatchHandle h) {
  const core::RawHandle raw = core::raw_of(h);
  return std::uint64_t{raw.generation} << 32 | raw.index;
}

using Transforms = std::vector<core::RigidTransform>;

std::shared_ptr<const Transforms> shared(Transforms t) {
  return std::make_shared<const Transforms>(std::move(t));
}

// A sphere of radius 1 at the origin and a capsule of radius 0.5 from
// (1.5, 0, 0) to (3.5, 0, 0): a dumbbell along +X.
std::shared_ptr<const core::AnalyticTemplate> dumbbell() {
  auto t = std::make_shared<core::AnalyticTemplate>();
  t->spheres.push_back({{0, 0, 0}, 1.0f});
  t->capsules.push_back({{1.5f, 0, 0}, 0.5f, {3.5f, 0, 0}});
  t->bound_radius = 4.0f;
  t->dataset = 21;
  return t;
}

core::InstanceBatch instances(std::shared_ptr<const core::AnalyticTemplate> templ, Transforms t,
                              std::uint32_t color) {
  core::InstanceBatch b;
  b.templ = std::move(templ);
  b.count = static_cast<std::uint32_t>(t.size());
  b.transforms = shared(std::move(t));
  b.color = color;
  b.dataset = 5;
  return b;
}

// A quarter turn about +Z: +X onto +Y.
constexpr std::array<float, 4> kQuarterZ{0, 0, 0.70710678f, 0.70710678f};

class GenericInstanceFrame : public PassSuite {
 protected:
  static RenderedImage render(const core::Scene& scene, testing::FrameTimes* times = nullptr) {
    auto image =
        testing::render_image(engine(), scene, testing::orthographic(kHeight), kSide, kSide, times);
    EXPECT_TRUE(image.ok()) << image.error().text();
    return image.ok() ? std::move(image).value() : RenderedImage{};
  }
  static void write(const RenderedImage& image, const std::string& name) {
    auto png = encode_png(image.pixels, image.width, image.height);
    ASSERT_TRUE(png.ok());
    std::ofstream(std::string(VX_TEST_BINARY_DIR) + "/generic_instances_" + name + ".png",
                  std::ios::binary)
        .write(reinterpret_cast<const char*>(png.value().data()),
               static_cast<std::streamsize>(png.value().size()));
  }
  struct Expected {
    float x, y;
    bool hit;
    std::uint64_t row;  // instance x 2 + part
  };
  static void expect_picks(core::InstanceBatchHandle batch, std::span<const Expected> cases) {
    for (const Expected& c : cases) {
      SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
      const auto at = pixel_of(c.x, c.y);
      auto picked = testing::pick(engine(), at[0], at[1]);
      ASSERT_TRUE(picked.ok()) << picked.error().text();
      ASSERT_EQ(picked.value().has_value(), c.hit);
      if (!c.hit) continue;
      EXPECT_EQ(picked.value()->kind, core::EntityKind::TemplatePart);
      EXPECT_EQ(picked.value()->dataset, 21u);
      EXPECT_EQ(picked.value()->chunk, packed(batch));
      EXPECT_EQ(picked.value()->row, c.row);
    }
  }
};

TEST_F(GenericInstanceFrame, SpheresAndCapsulesDrawAndPickAsTemplateParts) {
  core::Scene scene;
  // Instance 0 at (-5, 3) as built; instance 1 at (-1, -4) turned a quarter
  // about +Z and scaled by 1.5 (its capsule runs up from y = -1.75 to 1.25).
  const auto batch = scene.instance_batches.insert(instances(
      dumbbell(), {{{-5.0f, 3.0f, 0, 1.0f}, {0, 0, 0, 1}}, {{-1.0f, -4.0f, 0, 1.5f}, kQuarterZ}},
      0xFF2020E0u));
  const RenderedImage image = render(scene);
  ASSERT_EQ(image.width, kSide);
  write(image, "dumbbells");
  const auto background = pixel(image, {2, 2});
  const auto sphere = pixel(image, pixel_of(-5.0f, 3.0f));
  const auto capsule = pixel(image, pixel_of(-2.5f, 3.0f));
  EXPECT_NE(sphere, background);
  EXPECT_NE(capsule, background);
  EXPECT_GT(sphere[0], sphere[1]);  // red survives lighting as the dominant channel

  const Expected cases[] = {
      {-5.0f, 3.0f, true, 0},    // instance 0 sphere
      {-2.5f, 3.0f, true, 1},    // its capsule, part 1 after the one sphere
      {-1.6f, 3.0f, true, 1},    // the capsule's rounded end
      {-1.0f, -4.0f, true, 2},   // instance 1 sphere
      {-1.0f, 0.5f, true, 3},    // its turned, scaled capsule, above the sphere
      {1.5f, -4.0f, false, 0},   // where the capsule would lie unturned
      {-3.25f, 3.7f, false, 0},  // beside the capsule's waist
  };
  expect_picks(batch, cases);
}

TEST_F(GenericInstanceFrame, CullingCountsPartsPerDraw) {
  core::Scene scene;
  // Ten visible instances of a two-sphere template and two far outside the
  // view; and capsule-only instances, five of them visible.
  auto two_spheres = std::make_shared<core::AnalyticTemplate>();
  two_spheres->spheres = {{{0, 0, 0}, 0.2f}, {{0.3f, 0, 0}, 0.2f}};
  two_spheres->bound_radius = 0.5f;
  two_spheres->dataset = 21;
  Transforms row;
  for (int i = 0; i < 10; ++i) row.push_back({{-6.0f + 1.2f * i, 6.0f, 0, 1.0f}, {0, 0, 0, 1}});
  row.push_back({{40.0f, 0, 0, 1.0f}, {0, 0, 0, 1}});
  row.push_back({{0, -40.0f, 0, 1.0f}, {0, 0, 0, 1}});
  scene.instance_batches.insert(instances(two_spheres, row, 0xFFE0E0E0u));
  auto one_capsule = std::make_shared<core::AnalyticTemplate>();
  one_capsule->capsules = {{{0, 0, 0}, 0.2f, {0, 1, 0}}};
  one_capsule->bound_radius = 1.2f;
  one_capsule->dataset = 21;
  Transforms capsules;
  for (int i = 0; i < 5; ++i)
    capsules.push_back({{-6.0f + 2.0f * i, -6.0f, 0, 1.0f}, {0, 0, 0, 1}});
  capsules.push_back({{0, 0, 60.0f, 1.0f}, {0, 0, 0, 1}});  // behind the camera
  scene.instance_batches.insert(instances(one_capsule, capsules, 0xFF20E020u));
  const RenderedImage image = render(scene);
  write(image, "culled");

  const auto& batches = engine().scene.semantic.instance_batches.batches;
  ASSERT_EQ(batches.size(), 2u);
  const auto spheres = read_words(engine(), *batches[0].cull_output, 32 + 4 * 12);
  ASSERT_EQ(spheres.size(), 20u);
  EXPECT_EQ(spheres[1], 20u);  // ten visible instances x two spheres
  EXPECT_EQ(spheres[5], 0u);
  std::vector<std::uint32_t> listed(spheres.begin() + 8, spheres.begin() + 18);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  const auto capsule_counts = read_words(engine(), *batches[1].cull_output, 32);
  ASSERT_EQ(capsule_counts.size(), 8u);
  EXPECT_EQ(capsule_counts[1], 0u);
  EXPECT_EQ(capsule_counts[5], 5u);  // without spheres the capsule draw counts
  EXPECT_NE(pixel(image, pixel_of(-6.0f, -5.5f)), pixel(image, {2, 2}));
}

// A row visual program over instances: instance 0 hidden, instance 1 red
// at its scale, instance 2 blue at twice its scale, parts and all.
TEST_F(GenericInstanceFrame, RowVisualProgramHidesColoursAndScalesInstances) {
  core::Scene scene;
  auto ball = std::make_shared<core::AnalyticTemplate>();
  ball->spheres = {{{0, 0, 0}, 1.0f}};
  ball->bound_radius = 1.0f;
  ball->dataset = 21;
  const auto batch = scene.instance_batches.insert(instances(ball,
                                                             {{{-5.0f, 0, 0, 1.0f}, {0, 0, 0, 1}},
                                                              {{0, 0, 0, 1.0f}, {0, 0, 0, 1}},
                                                              {{5.0f, 0, 0, 1.0f}, {0, 0, 0, 1}}},
                                                             0xFF20E020u));
  scene.row_visuals[core::RowDomain::instances(batch)] = {
      testing::row_programs::rows_hidden_coloured_scaled()};
  const RenderedImage image = render(scene);
  write(image, "row_program");
  testing::row_programs::expect_hidden_coloured_scaled(
      [&](float x) { return pixel(image, pixel_of(x, 0.0f)); }, pixel(image, {2, 2}));

  const auto& batches = engine().scene.semantic.instance_batches.batches;
  ASSERT_EQ(batches.size(), 1u);
  const auto counts = read_words(engine(), *batches[0].cull_output, 48);
  EXPECT_EQ(counts[1], 2u);  // two listed instances x one sphere
  EXPECT_EQ(std::set<std::uint32_t>(counts.begin() + 8, counts.begin() + 10),
            (std::set<std::uint32_t>{1, 2}));
  const Expected cases[] = {{6.5f, 0.0f, true, 2}, {-5.0f, 0.0f, false, 0}};
  expect_picks(batch, cases);
}

// The visual images are smaller: each probe lies well inside its instance.
constexpr std::uint32_t kProbeSide = 64;

// One sphere of radius `radius` at the instance's origin.
std::shared_ptr<const core::AnalyticTemplate> ball(float radius) {
  auto t = std::make_shared<core::AnalyticTemplate>();
  t->spheres = {{{0, 0, 0}, radius}};
  t->bound_radius = radius;
  t->dataset = 21;
  return t;
}

template <std::size_t N>
Transforms placed_at(const std::array<std::array<float, 3>, N>& rows) {
  Transforms out;
  for (const auto& r : rows) out.push_back({{r[0], r[1], r[2], 1.0f}, {0, 0, 0, 1}});
  return out;
}

constexpr std::uint32_t half_alpha(std::uint32_t color) {
  return (color & 0xFFFFFFu) | 0x80000000u;
}

// An entity-stage program's emission and roughness reach the G-buffer of
// each instance (emissive ones unlit), and its emission the blended
// shading of translucent ones.
TEST_F(GenericInstanceFrame, RowProgramEmissionAndRoughnessReachTheGbuffer) {
  namespace rp = testing::row_programs;
  core::Scene scene;
  const auto opaque = scene.instance_batches.insert(
      instances(ball(1.5f), placed_at(rp::kOpaqueRows), rp::kEmissiveColor));
  const auto translucent = scene.instance_batches.insert(
      instances(ball(1.5f), placed_at(rp::kTranslucentRows), half_alpha(rp::kEmissiveColor)));
  scene.instance_batches.insert(
      instances(ball(1.5f), {{{0, 0, 0, 1.0f}, {0, 0, 0, 1}}}, rp::kEmissiveColor));
  const auto program = rp::rows_emissive_rough();
  scene.row_visuals[core::RowDomain::instances(opaque)] = {program};
  scene.row_visuals[core::RowDomain::instances(translucent)] = {program};
  const testing::ProbedImage p = testing::probe_image(engine(), scene, kHeight, kProbeSide);
  ASSERT_EQ(p.image.width, kProbeSide);
  write(p.image, "emissive_rough");
  rp::expect_emissive_rough(p);
}

// A program of the world position runs per fragment: it shades one
// instance's sphere unevenly and hides part of it, opaque or translucent.
TEST_F(GenericInstanceFrame, FragmentStageProgramShadesAndHidesPartsOfOneInstance) {
  namespace rp = testing::row_programs;
  core::Scene scene;
  const auto opaque = scene.instance_batches.insert(instances(
      ball(2.5f), {{{rp::kFragmentX, rp::kFragmentY, 0, 1.0f}, {0, 0, 0, 1}}}, rp::kFragmentColor));
  const auto translucent = scene.instance_batches.insert(
      instances(ball(2.5f), {{{rp::kFragmentX, -rp::kFragmentY, 0, 1.0f}, {0, 0, 0, 1}}},
                half_alpha(rp::kFragmentColor)));
  const auto program = rp::fragment_world_x();
  scene.row_visuals[core::RowDomain::instances(opaque)] = {program};
  scene.row_visuals[core::RowDomain::instances(translucent)] = {program};
  const testing::ProbedImage p =
      testing::probe_image(engine(), scene, kHeight, kProbeSide, rp::kFragmentX);
  ASSERT_EQ(p.image.width, kProbeSide);
  write(p.image, "fragment_program");
  for (const auto& batch : engine().scene.semantic.instance_batches.batches) {
    EXPECT_EQ(batch.visual.pipeline_flags, 48u);
  }
  rp::expect_fragment_world_x(p, engine(), pixel(p.image, {2, 2}));
}

TEST_F(GenericInstanceFrame, FramesOfOppositeQuaternionsKeepTheOrientation) {
  // q and -q are the same quarter turn: blending them without taking the
  // short way would pass through a zero quaternion halfway.
  const std::array<float, 4> negated{-kQuarterZ[0], -kQuarterZ[1], -kQuarterZ[2], -kQuarterZ[3]};
  struct Case {
    float factor;
    bool materialised;  // else the ledger has no room and the shaders blend
  };
  const Case cases[] = {{0.0f, true}, {0.5f, true}, {1.0f, true}, {0.5f, false}};
  const std::uint64_t budget = engine().ledger.byte_budget();
  for (const auto& [factor, materialised] : cases) {
    SCOPED_TRACE(std::to_string(factor) + (materialised ? " materialised" : " blended"));
    engine().ledger = DerivedCache(materialised ? budget : 0);
    core::Scene scene;
    const auto batch = scene.instance_batches.insert(
        instances(dumbbell(), {{{6.0f, 6.0f, 0, 1.0f}, {0, 0, 0, 1}}}, 0xFFE0E0E0u));
    // Start at (-2, -4), end at (2, -4): the factor moves it along x.
    scene.temporal_instances[batch] = {shared({{{-2.0f, -4.0f, 0, 1.0f}, kQuarterZ}}),
                                       shared({{{2.0f, -4.0f, 0, 1.0f}, negated}}), factor};
    testing::FrameTimes times;
    const RenderedImage image = render(scene, &times);
    write(image, "opposite_frames_" + std::to_string(static_cast<int>(factor * 2)) +
                     (materialised ? "" : "_blended"));
    // With room in the ledger the frames were blended once, by the
    // timeline program, into the transforms the batch draws from.
    ASSERT_EQ(engine().scene.semantic.instance_batches.batches.size(), 1u);
    EXPECT_EQ(engine().scene.semantic.instance_batches.batches[0].materialization.has_value(),
              materialised);
    // Every sample's prologue blends them, and an instance timeline alone
    // does not count as moved relation sources.
    ASSERT_FALSE(times.prologues.empty());
    for (const FramePrologue& prologue : times.prologues) {
      EXPECT_EQ(prologue.instance_timelines, materialised);
      EXPECT_FALSE(prologue.point_timelines);
      EXPECT_FALSE(prologue.sources_moved);
    }
    const float x = -2.0f + 4.0f * factor;
    const Expected picks[] = {
        {x, -4.0f, true, 0},          // the sphere
        {x, -1.5f, true, 1},          // the capsule, turned up
        {x + 2.5f, -4.0f, false, 0},  // not along x
        {6.0f, 6.0f, false, 0},       // the batch's own transforms are not drawn
    };
    expect_picks(batch, picks);
  }
  engine().ledger = DerivedCache(budget);
}

TEST_F(GenericInstanceFrame, TranslucentBatchesBlendOverTheOpaqueOnes) {
  core::Scene scene;
  // An opaque green dumbbell behind a half-transparent red one at the same
  // place on screen, and the red one alone further down.
  const auto opaque = scene.instance_batches.insert(
      instances(dumbbell(), {{{-3.0f, 3.0f, -2.0f, 1.0f}, {0, 0, 0, 1}}}, 0xFF20E020u));
  scene.instance_batches.insert(instances(
      dumbbell(),
      {{{-3.0f, 3.0f, 0.0f, 1.0f}, {0, 0, 0, 1}}, {{-3.0f, -3.0f, 0.0f, 1.0f}, {0, 0, 0, 1}}},
      0x802020E0u));
  const RenderedImage image = render(scene);
  write(image, "translucent");
  const auto& batches = engine().scene.semantic.instance_batches.batches;
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_FALSE(batches[0].translucent);
  EXPECT_TRUE(batches[1].translucent);
  const auto background = pixel(image, {2, 2});
  const auto alone = pixel(image, pixel_of(-3.0f, -3.0f));
  const auto blended = pixel(image, pixel_of(-3.0f, 3.0f));
  EXPECT_NE(alone, background);
  EXPECT_GT(alone[0], alone[1]);  // red over the grey background
  // Both colours show where the red one lies over the green one: red and
  // green well above blue.
  EXPECT_GT(blended[0], blended[2] + 40);
  EXPECT_GT(blended[1], blended[2] + 40);
  // Picks see through translucent parts to the opaque ones.
  const Expected cases[] = {{-3.0f, 3.0f, true, 0}, {-3.0f, -3.0f, false, 0}};
  expect_picks(opaque, cases);
}

}  // namespace
}  // namespace vexora::render::generic_instances_test
