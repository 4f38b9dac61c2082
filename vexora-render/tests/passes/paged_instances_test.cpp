// Paged instance batches on lavapipe, one engine for the suite: batches the
// chunk residency builds from resident instance payloads, their transforms
// written into the engine's instance arena at the byte offsets the payloads
// name, are culled, listed after the scene's own batches, drawn (opaque and
// translucent) and picked through their template-part chunk pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frame_driver.hpp"
#include "image_scenes.hpp"
#include "pass_harness.hpp"
#include "vexora/render/engine/png.hpp"

namespace vexora::render::paged_instances_test {
namespace {

using core::EntityKind;
using core::PayloadKind;
using testing::read_words;

constexpr std::uint32_t kSide = 64;
constexpr float kHeight = 16.0f;  // world units across the orthographic view
constexpr std::uint64_t kDataset = 31;

std::array<std::uint32_t, 2> pixel_of(float x, float y) {
  return testing::orthographic_pixel(x, y, kHeight, kSide);
}

ResidentPayloadKey instance_key(std::uint64_t chunk) {
  return ResidentPayloadKey{kDataset, chunk, PayloadKind::InstanceBatch, 700 + chunk};
}

// A sphere of radius 1 at the origin and a capsule of radius 0.5 from
// (1.5, 0, 0) to (3.5, 0, 0): a dumbbell along +X.
std::shared_ptr<const AnalyticTemplateGeometry> dumbbell() {
  auto t = std::make_shared<AnalyticTemplateGeometry>();
  t->spheres.push_back({{0, 0, 0}, 1.0f});
  t->capsules.push_back({{1.5f, 0, 0}, 0.5f, {3.5f, 0, 0}});
  t->bound_radius = 4.0f;
  t->dataset = kDataset;
  return t;
}

// A quarter turn about +Z: +X onto +Y.
constexpr std::array<float, 4> kQuarterZ{0, 0, 0.70710678f, 0.70710678f};

class PagedInstanceFrame : public testing::PassSuite {
 protected:
  void TearDown() override {
    ChunkGpuResidency<Engine::Device>& residency = engine().chunk_residency;
    residency.clear_plans();
    residency.raise_plan_revision();
  }

  // Writes `transforms` into the engine's instance arena from record
  // `first` on and makes them one resident payload of `chunk`, its dataset
  // rows starting at `first_row`.
  static void make_resident(std::uint64_t chunk, std::uint32_t first,
                            const std::vector<core::RigidTransform>& transforms,
                            std::uint64_t first_row) {
    Engine& e = engine();
    e.queue.write_buffer(e.unused_instances, 32 * std::uint64_t{first},
                         std::as_bytes(std::span<const core::RigidTransform>(transforms)));
    e.chunk_residency.insert_instance_batch({first_row,
                                             static_cast<std::uint32_t>(transforms.size()),
                                             instance_key(chunk), 32 * std::uint64_t{first}});
  }

  static void place(std::uint64_t chunk, std::shared_ptr<const AnalyticTemplateGeometry> geometry,
                    std::uint32_t count, std::uint32_t color) {
    InstanceChunkPlacement placement;
    placement.key = instance_key(chunk);
    placement.parts = {geometry->spheres.size(), geometry->capsules.size()};
    placement.instance_count = count;
    placement.occurrence = 40 + chunk;
    placement.geometry = std::move(geometry);
    placement.color = color;
    engine().chunk_residency.add_instance_placement(placement);
  }

  static RenderedImage render(const core::Scene& scene, const std::string& name,
                              FrameTimes* times = nullptr) {
    engine().chunk_residency.raise_plan_revision();
    auto image =
        testing::render_image(engine(), scene, testing::orthographic(kHeight), kSide, kSide, times);
    EXPECT_TRUE(image.ok()) << image.error().text();
    if (!image.ok()) return RenderedImage{};
    auto png = encode_png(image.value().pixels, kSide, kSide);
    EXPECT_TRUE(png.ok());
    if (png.ok()) {
      std::ofstream(std::string(VX_TEST_BINARY_DIR) + "/paged_instances_" + name + ".png",
                    std::ios::binary)
          .write(reinterpret_cast<const char*>(png.value().data()),
                 static_cast<std::streamsize>(png.value().size()));
    }
    return std::move(image).value();
  }
};

TEST_F(PagedInstanceFrame, SpheresAndCapsulesDrawAndPickThroughTheTemplatePartPage) {
  // Two dumbbells from record 2 of the arena: one as built at (-5, 3), one
  // turned a quarter about +Z and scaled by 1.5 at (-1, -4), its capsule
  // running up from y = -1.75 to 1.25. A carbon atom far to the right keeps
  // the molecule's own reach away from them.
  make_resident(
      3, 2, {{{-5.0f, 3.0f, 0, 1.0f}, {0, 0, 0, 1}}, {{-1.0f, -4.0f, 0, 1.5f}, kQuarterZ}}, 5000);
  place(3, dumbbell(), 2, 0xFF2020E0u);
  auto placed = testing::place(testing::carbons({{6.0f, 6.0f, 0.0f}}));
  placed->show(testing::of_kind(core::RepresentationKind::Spacefill));
  FrameTimes times;
  const RenderedImage image = render(placed->scene, "dumbbells", &times);
  ASSERT_EQ(image.width, kSide);
  // The full-screen passes cover the whole image, not the atom's corner.
  EXPECT_FALSE(times.reach.has_value());

  Engine& e = engine();
  ASSERT_EQ(e.scene.paged_instances.size(), 1u);
  const auto& batch = e.scene.paged_instances[0];
  EXPECT_TRUE(batch.cull_group && batch.render_group);
  EXPECT_EQ(batch.config.picking_style[2], 2u);
  const auto page = e.scene.pick_pages.page_for_chunk(kDataset, 3, EntityKind::TemplatePart);
  ASSERT_TRUE(page);
  EXPECT_EQ(batch.config.picking_style[0], *page);

  const auto background = testing::pixel_rgba(image, {32, 2});
  const auto sphere = testing::pixel_rgba(image, pixel_of(-5.0f, 3.0f));
  const auto capsule = testing::pixel_rgba(image, pixel_of(-2.5f, 3.0f));
  EXPECT_NE(sphere, background);
  EXPECT_NE(capsule, background);
  EXPECT_GT(sphere[0], sphere[1]);  // red survives lighting as the dominant channel

  struct Case {
    const char* what;
    float x, y;
    bool hit;
    std::uint64_t row;  // first row + instance x 2 + part
  };
  const Case cases[] = {
      {"first sphere", -5.0f, 3.0f, true, 5000},
      {"first capsule", -2.5f, 3.0f, true, 5001},
      {"second sphere", -1.0f, -4.0f, true, 5002},
      {"second capsule, turned", -1.0f, 0.5f, true, 5003},
      {"where it would lie unturned", 1.5f, -4.0f, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto at = pixel_of(c.x, c.y);
    auto picked = testing::pick(e, at[0], at[1]);
    ASSERT_TRUE(picked.ok()) << picked.error().text();
    ASSERT_EQ(picked.value().has_value(), c.hit);
    if (!c.hit) continue;
    EXPECT_EQ(*picked.value(), (PickHit{kDataset, 3, c.row, EntityKind::TemplatePart}));
  }
}

TEST_F(PagedInstanceFrame, PagedBatchesFollowSceneBatchesAndTranslucentOnesDrawOnlyThere) {
  // A scene batch of one dumbbell; an opaque paged batch of spheres only
  // and a translucent paged dumbbell.
  core::Scene scene;
  core::InstanceBatch own;
  auto own_template = std::make_shared<core::AnalyticTemplate>(*dumbbell());
  own.templ = own_template;
  own.count = 1;
  own.transforms = std::make_shared<const std::vector<core::RigidTransform>>(
      std::vector<core::RigidTransform>{{{-5.0f, 5.0f, 0, 1.0f}, {0, 0, 0, 1}}});
  own.color = 0xFFE0E0E0u;
  scene.instance_batches.insert(own);
  auto ball = std::make_shared<AnalyticTemplateGeometry>();
  ball->spheres.push_back({{0, 0, 0}, 1.0f});
  ball->bound_radius = 1.0f;
  ball->dataset = kDataset;
  make_resident(4, 0, {{{-4.0f, -4.0f, 0, 1.0f}, {0, 0, 0, 1}}}, 0);
  make_resident(5, 1, {{{2.0f, 0.0f, 0, 1.0f}, {0, 0, 0, 1}}}, 0);
  place(4, ball, 1, 0xFF20E020u);
  place(5, dumbbell(), 1, 0x802020E0u);
  const RenderedImage image = render(scene, "translucent");
  ASSERT_EQ(image.width, kSide);

  Engine& e = engine();
  const auto& own_batches = e.scene.semantic.instance_batches.batches;
  const auto& paged = e.scene.paged_instances;
  ASSERT_EQ(own_batches.size(), 1u);
  ASSERT_EQ(paged.size(), 2u);
  EXPECT_FALSE(paged[0].translucent);
  EXPECT_TRUE(paged[1].translucent);
  struct Draw {
    const Engine::Device::BindGroup* group;
    std::uint64_t offset;
    std::uint32_t shape;
  };
  auto listed = [&](bool translucent) {
    std::vector<Draw> out;
    for (const auto& d : e.scene.semantic.instance_batches.draws(translucent, paged)) {
      out.push_back({d.render_group, d.offset, d.shape});
    }
    return out;
  };
  const std::vector<Draw> opaque = listed(false);
  ASSERT_EQ(opaque.size(), 3u);
  EXPECT_EQ(opaque[0].group, &*own_batches[0].render_group);
  EXPECT_EQ(opaque[1].group, &*own_batches[0].render_group);
  EXPECT_EQ(opaque[1].shape, kGenericInstanceCapsule);
  EXPECT_EQ(opaque[2].group, &*paged[0].render_group);
  EXPECT_EQ(opaque[2].shape, kGenericInstanceSphere);
  const std::vector<Draw> translucent = listed(true);
  ASSERT_EQ(translucent.size(), 2u);
  EXPECT_EQ(translucent[0].group, &*paged[1].render_group);
  EXPECT_EQ(translucent[0].offset, 0u);
  EXPECT_EQ(translucent[1].group, &*paged[1].render_group);
  EXPECT_EQ(translucent[1].offset, 16u);
  EXPECT_TRUE(e.scene.has_translucency());

  // All three reach the image; the translucent one through the blend.
  const auto background = testing::pixel_rgba(image, {32, 2});
  const auto scene_sphere = testing::pixel_rgba(image, pixel_of(-5.0f, 5.0f));
  const auto paged_ball = testing::pixel_rgba(image, pixel_of(-4.0f, -4.0f));
  const auto translucent_capsule = testing::pixel_rgba(image, pixel_of(4.5f, 0.0f));
  EXPECT_NE(scene_sphere, background);
  EXPECT_GT(paged_ball[1], paged_ball[0] + 40);  // green
  EXPECT_NE(translucent_capsule, background);
  EXPECT_GT(translucent_capsule[0], translucent_capsule[1]);  // red over the backdrop
}

TEST_F(PagedInstanceFrame, CullingCountsTheVisibleInstancesOfTheBatchsOwnRecords) {
  // Five instances of a two-sphere template from record 3 of the arena:
  // three in view, one far to the side and one behind the eye. Records 0-2
  // hold instances in view that belong to no batch: reading from the
  // arena's start would count them.
  auto pair = std::make_shared<AnalyticTemplateGeometry>();
  pair->spheres = {{{0, 0, 0}, 0.2f}, {{0.3f, 0, 0}, 0.2f}};
  pair->bound_radius = 0.5f;
  pair->dataset = kDataset;
  const core::RigidTransform none{{0, 0, 0, 1.0f}, {0, 0, 0, 1}};
  make_resident(8, 0, {none, none, none}, 0);
  make_resident(6, 3,
                {{{-3.0f, 0, 0, 1.0f}, {0, 0, 0, 1}},
                 {{40.0f, 0, 0, 1.0f}, {0, 0, 0, 1}},
                 {{0, 2.0f, 0, 1.0f}, {0, 0, 0, 1}},
                 {{0, 0, 60.0f, 1.0f}, {0, 0, 0, 1}},
                 {{3.0f, -2.0f, 0, 1.0f}, {0, 0, 0, 1}}},
                100);
  place(6, pair, 5, 0xFFE0E0E0u);
  render(core::Scene{}, "culled");

  Engine& e = engine();
  ASSERT_EQ(e.scene.paged_instances.size(), 1u);
  const auto words = read_words(e, e.scene.paged_instances[0].cull_output, 32 + 4 * 5);
  ASSERT_EQ(words.size(), 13u);
  EXPECT_EQ(words[0], 6u);
  EXPECT_EQ(words[1], 6u);  // three visible instances x two spheres
  EXPECT_EQ(words[5], 0u);  // no capsules
  std::vector<std::uint32_t> visible(words.begin() + 8, words.begin() + 11);
  std::sort(visible.begin(), visible.end());
  EXPECT_EQ(visible, (std::vector<std::uint32_t>{0, 2, 4}));
}

TEST_F(PagedInstanceFrame, TimelineFramesBlendFromTheArenaRecordsTheyName) {
  // The batch's own transform (record 0) lies far outside the view; its
  // frames (records 4 and 6) run from (-6, -3) to (6, 3) and a quarter of
  // the way puts the ball at (-3, -1.5).
  auto ball = std::make_shared<AnalyticTemplateGeometry>();
  ball->spheres.push_back({{0, 0, 0}, 1.0f});
  ball->bound_radius = 1.0f;
  ball->dataset = kDataset;
  make_resident(9, 0, {{{60.0f, 60.0f, 0, 1.0f}, {0, 0, 0, 1}}}, 0);
  const ResidentPayloadKey start{kDataset, 9, PayloadKind::InstanceBatch, 1};
  const ResidentPayloadKey end{kDataset, 9, PayloadKind::InstanceBatch, 2};
  Engine& e = engine();
  const std::vector<core::RigidTransform> from{{{-6.0f, -3.0f, 0, 1.0f}, {0, 0, 0, 1}}};
  const std::vector<core::RigidTransform> to{{{6.0f, 3.0f, 0, 1.0f}, {0, 0, 0, 1}}};
  e.queue.write_buffer(e.unused_instances, 128,
                       std::as_bytes(std::span<const core::RigidTransform>(from)));
  e.queue.write_buffer(e.unused_instances, 192,
                       std::as_bytes(std::span<const core::RigidTransform>(to)));
  e.chunk_residency.insert_instance_batch({0, 1, start, 128});
  e.chunk_residency.insert_instance_batch({0, 1, end, 192});
  e.chunk_residency.add_instance_timeline({instance_key(9), start, end, 0.25f});
  place(9, ball, 1, 0xFF20E020u);
  const RenderedImage image = render(core::Scene{}, "timeline");
  ASSERT_EQ(image.width, kSide);

  ASSERT_EQ(e.scene.paged_instances.size(), 1u);
  const GenericInstanceConfig& config = e.scene.paged_instances[0].config;
  EXPECT_EQ(config.picking_style[3], 4u);
  EXPECT_EQ(config.end_frame, 6u);
  const auto blended = testing::pixel_rgba(image, pixel_of(-3.0f, -1.5f));
  EXPECT_GT(blended[1], blended[0] + 40);  // the green ball
  // Neither frame's end, nor the middle, shows it (the backdrop is grey).
  for (const auto& [x, y] :
       {std::pair{-6.0f, -3.0f}, std::pair{6.0f, 3.0f}, std::pair{0.0f, 0.0f}}) {
    SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
    const auto p = testing::pixel_rgba(image, pixel_of(x, y));
    EXPECT_LT(p[1], p[0] + 20);
  }
}

}  // namespace
}  // namespace vexora::render::paged_instances_test
