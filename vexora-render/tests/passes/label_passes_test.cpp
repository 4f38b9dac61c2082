// Labels and screen overlays on lavapipe, one engine for the suite: the
// semantic table driver on a fresh GPU scene, the decluttering of labels
// that compete for screen tiles, a distance measurement on 1l2y.cif picked
// through its guide line, and the screen overlays over the tonemapped image.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame_driver.hpp"
#include "image_scenes.hpp"
#include "pass_harness.hpp"
#include "reference_png.hpp"
#include "scene_gpu/gpu_test_support.hpp"
#include "support/library_provider.hpp"
#include "vexora/render/passes/frame_context.hpp"
#include "vexora/render/scene_gpu/label_types.hpp"
#include "vexora/render/scene_gpu/sync/neighbour_steps.hpp"
#include "vexora/render/scene_gpu/sync/sync.hpp"

namespace vexora::render::label_passes_test {
namespace {

namespace wg = webgpu;
using testing::read_words;
namespace annotation = core::annotation;
using math::Vec3;
using testing::PassSuite;

constexpr std::uint32_t kSide = 96;
constexpr float kHeight = 15.0f;  // world units across the orthographic view

// The world point (z = 0) at the centre of pixel (x, y), counted from the
// top-left corner, under testing::orthographic(kHeight).
Vec3 world_at(float x, float y) {
  return {(x + 0.5f) / kSide * kHeight - kHeight * 0.5f,
          kHeight * 0.5f - (y + 0.5f) / kSide * kHeight, 0.0f};
}

// The image's pixel (x, y) from the top-left corner, RGBA.
std::array<int, 4> pixel(const RenderedImage& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * image.width + x) * 4;
  return {std::to_integer<int>(image.pixels[at]), std::to_integer<int>(image.pixels[at + 1]),
          std::to_integer<int>(image.pixels[at + 2]), std::to_integer<int>(image.pixels[at + 3])};
}

std::string written(const std::string& name) {
  return std::string(VX_TEST_BINARY_DIR) + "/labels_" + name + ".png";
}

annotation::TextLabel text_label(core::StructureHandle owner, const char* text, Vec3 at,
                                 std::int16_t priority) {
  annotation::TextLabel label;
  label.text = std::make_shared<const std::string>(text);
  label.owner = owner;
  label.point = annotation::WorldPoint::free(at);
  label.priority = priority;
  return label;
}

annotation::Measurement distance(core::StructureHandle owner, Vec3 a, Vec3 b,
                                 std::int16_t priority) {
  std::array<annotation::WorldPoint, 4> points{annotation::WorldPoint::free(a),
                                               annotation::WorldPoint::free(b)};
  auto made = annotation::Measurement::make(owner, annotation::MeasurementKind::distance, points, 2,
                                            8.75f, "distance");
  EXPECT_TRUE(made.ok());
  annotation::Measurement m = std::move(made).value();
  m.set_priority(priority);
  return m;
}

class LabelFrame : public PassSuite {
 protected:
  static RenderedImage render(const core::Scene& scene, const math::Camera& camera) {
    auto image = testing::render_image(engine(), scene, camera, kSide, kSide);
    EXPECT_TRUE(image.ok()) << image.error().text();
    return image.ok() ? std::move(image).value() : RenderedImage{};
  }

  // The label row under pixel (x, y), or nothing.
  static std::optional<std::uint64_t> label_row_at(std::uint32_t x, std::uint32_t y) {
    auto picked = testing::pick(engine(), x, y);
    EXPECT_TRUE(picked.ok()) << picked.error().text();
    if (!picked.ok() || !picked.value()) return std::nullopt;
    EXPECT_EQ(picked.value()->kind, core::EntityKind::Label);
    return picked.value()->row;
  }
};

// ---------------------------------------------------------------------------
// The driver.

TEST_F(LabelFrame, TheFirstSyncWritesTheFallbacksAndTheSecondNothing) {
  Engine& e = engine();
  auto built = testing::build_scene(e.device, EngineConfig{});
  ASSERT_TRUE(built.scene.has_value());
  GpuScene<wg::WebGpuDevice>& gpu = *built.scene;
  const core::Scene scene;
  DerivedCache ledger;
  const neighbour_steps::SemanticTableInputs inputs{kSide, kSide, 1, false, false};

  testing::CountingQueue first{e.queue};
  auto synced = neighbour_steps::sync_semantic_tables(gpu, e.device, first, scene, ledger, inputs);
  ASSERT_TRUE(synced.ok()) << synced.error().text();
  EXPECT_TRUE(synced.value());
  EXPECT_GE(first.writes, 6);

  const VisualConfig disabled;
  const auto config = read_words(e, gpu.fallback.configuration, 256, true);
  std::vector<std::uint32_t> expected(64);
  std::memcpy(expected.data(), disabled.bytes().data(), 256);
  EXPECT_EQ(config, expected);
  EXPECT_EQ(config[4], 0xFFFFFFFFu);  // outputs0: every register missing
  EXPECT_EQ(read_words(e, gpu.fallback.instructions, 32), std::vector<std::uint32_t>(8, 0u));

  // No label objects and no overlays: 256-byte tables, zero counts, and
  // arguments that draw nothing.
  const auto& labels = gpu.semantic.labels;
  EXPECT_EQ(labels.header_capacity, 256u);
  EXPECT_EQ(labels.record_capacity, 256u);
  EXPECT_EQ(labels.visible_capacity, 256u);
  EXPECT_EQ(labels.label_count, 0u);
  EXPECT_EQ(labels.record_count, 0u);
  EXPECT_TRUE(labels.declutter_group && labels.visible_group);
  ASSERT_TRUE(labels.arguments);
  EXPECT_EQ(read_words(e, *labels.arguments, 16), (std::vector<std::uint32_t>{6, 0, 0, 0}));
  const auto& overlays = gpu.semantic.overlays;
  EXPECT_EQ(overlays.capacity, 256u);
  EXPECT_EQ(overlays.overlay_count, 0u);
  ASSERT_TRUE(overlays.arguments && overlays.group);
  EXPECT_EQ(read_words(e, *overlays.arguments, 16), (std::vector<std::uint32_t>{6, 0, 0, 0}));

  testing::CountingQueue second{e.queue};
  auto again = neighbour_steps::sync_semantic_tables(gpu, e.device, second, scene, ledger, inputs);
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_FALSE(again.value());
  EXPECT_EQ(second.writes, 0);
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

TEST_F(LabelFrame, TheSceneSyncRepacksLabelsAndOverlaysAndReportsTheirChanges) {
  Engine& e = engine();
  auto built = testing::build_scene(e.device, EngineConfig{});
  ASSERT_TRUE(built.scene.has_value());
  GpuScene<wg::WebGpuDevice>& gpu = *built.scene;
  auto p = testing::place(testing::carbons({{0, 0, 0}}));
  DerivedCache ledger;
  std::uint64_t frame = 0;
  auto sync = [&] {
    auto synced = gpu.sync(SceneSyncInputs<wg::WebGpuDevice, wg::WebGpuQueue>{
        e.device, e.queue, p->scene, ledger, kSide, kSide, nullptr, ++frame, false});
    EXPECT_TRUE(synced.ok()) << synced.error().text();
    return synced.ok() && synced.value();
  };
  EXPECT_TRUE(sync());
  EXPECT_FALSE(sync());
  const core::RawHandle label =
      p->scene.labels.insert(core::LabelObject{text_label(p->structure, "A", {}, 0)});
  p->scene.raise_revision(core::kLabelsRevision);
  EXPECT_TRUE(sync());
  EXPECT_EQ(gpu.semantic.labels.label_count, 1u);
  EXPECT_TRUE(gpu.has_translucency());
  EXPECT_FALSE(sync());
  // A new text in the same slot is repacked.
  std::get<annotation::TextLabel>(p->scene.labels.get(label)->value).text =
      std::make_shared<const std::string>("AB");
  p->scene.raise_revision(core::kLabelsRevision);
  EXPECT_TRUE(sync());
  EXPECT_EQ(gpu.semantic.labels.record_count, 2u);
  EXPECT_FALSE(sync());
  // Nothing else of the scene follows the overlay counter.
  core::ScreenOverlay overlay;
  overlay.content = core::OverlayText{"A", 0xFFFFFFFFu, 10.0f};
  p->scene.overlays.insert(overlay);
  p->scene.raise_revision(core::kOverlaysRevision);
  EXPECT_TRUE(sync());
  EXPECT_EQ(gpu.semantic.overlays.overlay_count, 1u);
  EXPECT_FALSE(sync());
}

TEST_F(LabelFrame, APickingLimitFailureUploadsNothingAndIsRetried) {
  Engine& e = engine();
  auto built = testing::build_scene(e.device, EngineConfig{});
  ASSERT_TRUE(built.scene.has_value());
  GpuScene<wg::WebGpuDevice>& gpu = *built.scene;
  auto p = testing::place(testing::carbons({{0, 0, 0}}));
  DerivedCache ledger;
  // The structure's GPU slot, as the structure step makes it.
  gpu.structures.emplace_back();
  gpu.structures.back().structure = p->structure;
  std::vector<core::SparseSlot<core::LabelObject>> sparse;
  sparse.push_back(
      {core::Slot<core::LabelObject>{core::LabelObject{text_label(p->structure, "A", {}, 0)}, 0},
       268435455u});
  auto map = core::SlotMap<core::LabelObject>::from_parts({}, std::move(sparse), {}, 1);
  ASSERT_TRUE(map.has_value());
  p->scene.labels = std::move(*map);
  p->scene.raise_revision(core::kLabelsRevision);
  const neighbour_steps::SemanticTableInputs inputs{kSide, kSide, 1, false, false};
  for (int attempt = 0; attempt < 2; ++attempt) {
    testing::CountingQueue queue{e.queue};
    auto synced =
        neighbour_steps::sync_semantic_tables(gpu, e.device, queue, p->scene, ledger, inputs);
    ASSERT_FALSE(synced.ok());
    EXPECT_EQ(synced.error().text(),
              "entity row 268435455 exceeds the GPU picking limit 268435454");
    // The fallbacks, the interaction glyph arguments and the primitive
    // table's one zero previous-centre and motion record, of the regions
    // before the labels, the first time; never a label buffer.
    EXPECT_EQ(queue.writes, attempt == 0 ? 9 : 0);
    EXPECT_FALSE(gpu.semantic.labels.header_buffer.has_value());
    EXPECT_FALSE(gpu.semantic.labels.counters.has_value());
  }
}

TEST_F(LabelFrame, ATableBeyondTheDeviceLimitFailsWithItsLabel) {
  Engine& e = engine();
  auto built = testing::build_scene(e.device, EngineConfig{});
  ASSERT_TRUE(built.scene.has_value());
  GpuScene<wg::WebGpuDevice>& gpu = *built.scene;
  auto p = testing::place(testing::carbons({{0, 0, 0}}));
  gpu.structures.emplace_back();
  gpu.structures.back().structure = p->structure;
  for (int i = 0; i < 6; ++i) {
    p->scene.labels.insert(core::LabelObject{text_label(p->structure, "A", {}, 0)});
  }
  p->scene.raise_revision(core::kLabelsRevision);
  DerivedCache ledger;
  const neighbour_steps::SemanticTableInputs inputs{kSide, kSide, 1, false, false};
  {
    // Six 48-byte headers do not fit 256 bytes, which the empty tables of
    // the regions before the labels (their smallest buffers) do.
    const testing::StorageLimitGuard narrow(e.device, 256,
                                            e.device.max_storage_buffers_per_shader_stage());
    auto synced =
        neighbour_steps::sync_semantic_tables(gpu, e.device, e.queue, p->scene, ledger, inputs);
    ASSERT_FALSE(synced.ok());
    EXPECT_EQ(synced.error().text(), "resource \"label headers\" exceeds device limit 256");
    EXPECT_FALSE(gpu.semantic.labels.counters.has_value());
  }
  // Under the device's own limit the next sync packs the label.
  auto synced =
      neighbour_steps::sync_semantic_tables(gpu, e.device, e.queue, p->scene, ledger, inputs);
  ASSERT_TRUE(synced.ok()) << synced.error().text();
  EXPECT_EQ(gpu.semantic.labels.label_count, 6u);
  EXPECT_EQ(gpu.semantic.labels.record_count, 6u);
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

// ---------------------------------------------------------------------------
// Decluttering.

TEST_F(LabelFrame, LabelsSharingATileKeepOnlyTheFirstInPriorityOrder) {
  // Two labels 22 px apart in one row: their padded boxes share the tile
  // from x 32 to 63, though their glyphs do not touch. `behind` puts a
  // third, first-priority label behind the camera over the same tile.
  struct Case {
    const char* name;
    std::int16_t left;
    std::int16_t right;
    bool behind;
    std::optional<std::uint64_t> left_row;
    std::optional<std::uint64_t> right_row;
  };
  const Case cases[] = {
      {"right first", 0, 1, false, std::nullopt, 1},
      {"left first", 1, 0, false, 0, std::nullopt},
      {"equal: lower slot", 2, 2, false, 0, std::nullopt},
      {"behind the camera", 0, 1, true, std::nullopt, 1},
  };
  const math::Camera camera = testing::orthographic(kHeight);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = testing::place(testing::carbons({{0, 0, -50}}));
    p->scene.labels.insert(
        core::LabelObject{text_label(p->structure, "H", world_at(36, 48), c.left)});
    p->scene.labels.insert(
        core::LabelObject{text_label(p->structure, "H", world_at(58, 48), c.right)});
    if (c.behind) {
      Vec3 at = world_at(47, 48);
      at.z = 20.0f;  // the eye is at z = 10
      p->scene.labels.insert(core::LabelObject{text_label(p->structure, "H", at, 9)});
    }
    p->scene.raise_revision(core::kLabelsRevision);
    const RenderedImage image = render(p->scene, camera);
    EXPECT_EQ(label_row_at(36, 48), c.left_row);
    EXPECT_EQ(label_row_at(58, 48), c.right_row);
    if (HasFailure()) {
      testing::write_actual_png(written("tiles"), image.pixels, kSide, kSide);
      return;
    }
  }
}

TEST_F(LabelFrame, AMeasurementWhoseTextLosesDropsItsGuideToo) {
  const math::Camera camera = testing::orthographic(kHeight);
  // A distance along row 80; its text goes 12 px under the midpoint.
  auto p = testing::place(testing::carbons({{0, 0, -50}}));
  p->scene.labels.insert(
      core::LabelObject{distance(p->structure, world_at(10, 80), world_at(86, 80), 0)});
  p->scene.raise_revision(core::kLabelsRevision);
  render(p->scene, camera);
  EXPECT_EQ(label_row_at(24, 80), std::optional<std::uint64_t>(0));

  // A label of higher priority whose box shares a tile with that text only.
  p->scene.labels.insert(core::LabelObject{text_label(p->structure, "H", world_at(48, 88), 4)});
  p->scene.raise_revision(core::kLabelsRevision);
  const RenderedImage image = render(p->scene, camera);
  EXPECT_EQ(label_row_at(24, 80), std::nullopt);
  EXPECT_EQ(label_row_at(48, 88), std::optional<std::uint64_t>(1));
  if (HasFailure()) testing::write_actual_png(written("measurement"), image.pixels, kSide, kSide);
}

TEST_F(LabelFrame, AViewportBeyondTheOccupancyWordsDrawsNoLabel) {
  EXPECT_EQ(label_occupancy_words(16384, 16384), 8192u);
  EXPECT_EQ(label_occupancy_words(kSide, kSide), 3u);
  Engine& e = engine();
  auto p = testing::place(testing::carbons({{0, 0, -50}}));
  p->scene.labels.insert(core::LabelObject{text_label(p->structure, "H", {}, 0)});
  p->scene.raise_revision(core::kLabelsRevision);
  render(p->scene, testing::orthographic(kHeight));
  const auto& labels = e.scene.semantic.labels;
  ASSERT_TRUE(labels.declutter_group && labels.arguments && e.registry.labels);
  auto declutter = [&](std::uint32_t side) {
    FrameUniforms f = testing::frame_block(side, side);
    f.view_proj.c[0] = 0.125f;
    f.view_proj.c[5] = 0.125f;
    testing::write_frame(e, f);
    wg::WebGpuCommandEncoder encoder = e.device.create_command_encoder();
    {
      wg::WebGpuComputePass pass = encoder.begin_compute_pass({"declutter", std::nullopt});
      pass.set_pipeline(e.registry.labels->declutter);
      pass.set_bind_group(0, e.scene.per_frame);
      pass.set_bind_group(1, e.registry.empty->group);
      pass.set_bind_group(2, *labels.declutter_group);
      pass.dispatch(1, 1, 1);
    }
    e.queue.submit(std::move(encoder));
    return read_words(e, *labels.arguments, 16);
  };
  EXPECT_EQ(declutter(kSide), (std::vector<std::uint32_t>{6, 1, 0, 0}));
  EXPECT_EQ(declutter(16384), (std::vector<std::uint32_t>{6, 0, 0, 0}));
  EXPECT_EQ(declutter(4096), (std::vector<std::uint32_t>{6, 1, 0, 0}));  // 4 x 128 words
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

// ---------------------------------------------------------------------------
// What the text looks like.

// The glyph program's distance, in pixels, from `p` (x right, y down, from
// the glyph's centre) to the ink of `mask`: cells 1.75 across and 1.95
// down, each a box reaching (0.72, 0.82) from its centre.
float ink_distance(std::uint64_t mask, float px, float py) {
  float best = 1.0e6f;
  for (std::uint32_t row = 0; row < 7; ++row) {
    for (std::uint32_t b = 0; b < 5; ++b) {
      if (((mask >> (row * 5 + b)) & 1u) == 0) continue;
      const float qx = std::abs(px - (2.0f - static_cast<float>(b)) * 1.75f) - 0.72f;
      const float qy = std::abs(py - (static_cast<float>(row) - 3.0f) * 1.95f) - 0.82f;
      const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
      best = std::min(best, outside + std::min(std::max(qx, qy), 0.0f));
    }
  }
  return best;
}

// WCAG relative luminance of an sRGB-encoded pixel.
double relative_luminance(const std::array<int, 4>& p) {
  const auto linear = [](int c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(p[0]) + 0.7152 * linear(p[1]) + 0.0722 * linear(p[2]);
}

double contrast_ratio(double a, double b) {
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// A one-letter label in the renderer's own colour, on the default light
// backdrop and on a dark one: its ink pixels, where the font puts ink,
// stand out from the backdrop behind them by a contrast ratio of at least
// 4.5 : 1, and the pixels well clear of the ink and its rim are the
// backdrop's. "F" has no mirror symmetry, so a glyph drawn mirrored puts
// ink where the font has none.
TEST_F(LabelFrame, TextInTheRenderersColoursReadsOnTheBackdropInTheFontsShape) {
  Engine& e = engine();
  const Backdrop saved = e.plan.backdrop;
  const math::Camera camera = testing::orthographic(kHeight);
  const std::uint64_t mask = label_types::glyph_bits(U'F');
  // One letter's centre lies half a pixel left of its anchor.
  constexpr float kAnchor = 24.0f;
  const float cx = kAnchor + 0.5f - 0.5f;
  const float cy = kAnchor + 0.5f;
  Backdrop dark;
  dark.top = {0x14, 0x18, 0x1c, 0xff};
  dark.bottom = {0x10, 0x12, 0x16, 0xff};
  dark.pool_strength = 0.0f;
  const std::array<std::pair<const char*, Backdrop>, 2> backdrops{
      {{"light", saved}, {"dark", dark}}};
  for (const auto& [name, backdrop] : backdrops) {
    SCOPED_TRACE(name);
    e.plan.backdrop = backdrop;
    auto p = testing::place(testing::carbons({{0, 0, -50}}));
    const RenderedImage plain = render(p->scene, camera);
    p->scene.labels.insert(
        core::LabelObject{text_label(p->structure, "F", world_at(kAnchor, kAnchor), 0)});
    p->scene.raise_revision(core::kLabelsRevision);
    const RenderedImage image = render(p->scene, camera);
    ASSERT_EQ(image.pixels.size(), plain.pixels.size());
    std::size_t ink = 0;
    std::size_t legible = 0;
    double worst = 1.0e9;
    std::size_t clear = 0;
    std::size_t untouched = 0;
    for (std::uint32_t y = 8; y < 41; ++y) {
      for (std::uint32_t x = 8; x < 41; ++x) {
        const float d = ink_distance(mask, static_cast<float>(x) + 0.5f - cx,
                                     static_cast<float>(y) + 0.5f - cy);
        const std::array<int, 4> got = pixel(image, x, y);
        const std::array<int, 4> behind = pixel(plain, x, y);
        if (d <= -0.1f) {
          ++ink;
          const double ratio =
              contrast_ratio(relative_luminance(got), relative_luminance(behind));
          worst = std::min(worst, ratio);
          legible += ratio >= 4.5 ? 1 : 0;
        } else if (d >= 2.5f) {
          ++clear;
          bool same = true;
          for (std::size_t c = 0; c < 3; ++c) same = same && std::abs(got[c] - behind[c]) <= 3;
          untouched += same ? 1 : 0;
        }
      }
    }
    EXPECT_GT(ink, 10u);
    EXPECT_EQ(legible, ink) << "ink pixels under 4.5 : 1 against the backdrop, the worst " << worst;
    EXPECT_GT(clear, 500u);
    EXPECT_EQ(untouched, clear) << "pixels away from the font's ink that the label changed";
    testing::write_actual_png(written(std::string("legible_") + name), image.pixels, kSide, kSide);
  }
  e.plan.backdrop = saved;
}

// ---------------------------------------------------------------------------
// A measurement on a real entry.

TEST_F(LabelFrame, ADistanceOn1l2yIsPickedOnItsGuideAsALabel) {
  if (!std::ifstream(std::string(VX_TESTDATA_DIR) + "/1l2y.cif").good()) {
    GTEST_SKIP() << "1l2y.cif is not in the test data";
  }
  Engine& e = engine();
  auto p = testing::place(core::testing::provider_for("1l2y.cif"));
  const auto coordinates = p->placed().provider->coordinates();
  ASSERT_GT(coordinates.size(), 150u);
  const Vec3 a = coordinates[5];
  const Vec3 b = coordinates[150];
  // A camera looking down -z at the midpoint, the pair across 60% of the
  // view.
  const Vec3 middle{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f};
  const float span = std::hypot(b.x - a.x, b.y - a.y);
  const math::Camera camera{{middle.x, middle.y, middle.z + 60.0f},
                            middle,
                            {0.0f, 1.0f, 0.0f},
                            math::Projection::Orthographic{span / 0.6f, 1.0f, 1.0f, 200.0f}};
  const RenderedImage empty = render(p->scene, camera);
  EXPECT_FALSE(e.scene.has_translucency());

  auto added = p->scene.add_measurement(core::LabelObject{distance(p->structure, a, b, 0)});
  ASSERT_TRUE(added.ok());
  const RenderedImage drawn = render(p->scene, camera);
  EXPECT_TRUE(e.scene.has_translucency());
  // The guide's midpoint (the image centre; the text lies 12 px under it)
  // and a point a quarter of the way along.
  const std::uint32_t x =
      kSide / 2 - static_cast<std::uint32_t>(0.15f * kSide * (b.x - a.x) / span);
  const std::uint32_t y =
      kSide / 2 + static_cast<std::uint32_t>(0.15f * kSide * (b.y - a.y) / span);
  for (const auto& [px, py] : {std::pair{kSide / 2, kSide / 2}, std::pair{x, y}}) {
    auto picked = testing::pick(e, px, py);
    ASSERT_TRUE(picked.ok()) << picked.error().text();
    ASSERT_TRUE(picked.value().has_value()) << px << ", " << py;
    EXPECT_EQ(picked.value()->kind, core::EntityKind::Label);
    EXPECT_EQ(picked.value()->row, added.value().index);
    EXPECT_EQ(picked.value()->dataset, p->placed().asset.dataset_id());
  }
  // Its pixels differ from the empty frame's.
  std::size_t changed = 0;
  for (std::size_t i = 0; i < drawn.pixels.size(); i += 4) {
    if (drawn.pixels[i] != empty.pixels[i] || drawn.pixels[i + 1] != empty.pixels[i + 1]) {
      ++changed;
    }
  }
  EXPECT_GT(changed, 60u);
  EXPECT_NE(pixel(drawn, x, y), pixel(empty, x, y));

  // With labels only, the transparency composite still runs: a green in
  // its place shows.
  {
    testing::NodeSwap swap(e, "weighted transparency composite", [](FrameContext& context) {
      const auto* target = context.view(11);
      if (target == nullptr) return;
      wg::WebGpuRenderPass pass = context.encoder.begin_render_pass(wg::RenderPassDesc{
          "green composite",
          {wg::ColorAttachment{std::cref(*target), wg::Clear<wg::Color>{{0, 40, 0, 1}}}},
          std::nullopt,
          std::nullopt});
    });
    const RenderedImage green = render(p->scene, camera);
    EXPECT_GT(pixel(green, 2, 2)[1], pixel(drawn, 2, 2)[1] + 20);
  }
  testing::write_actual_png(written("1l2y_distance"), drawn.pixels, kSide, kSide);
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

// ---------------------------------------------------------------------------
// Screen overlays.

core::ScreenOverlay overlay_at(float x, float y, std::int16_t order) {
  core::ScreenOverlay o;
  o.anchor = {x / kSide, y / kSide, 0.0f, 0.0f};  // pixels from the bottom-left
  o.draw_order = order;
  return o;
}

TEST_F(LabelFrame, WithoutOverlaysTheOutputIsTheTonemapsAlone) {
  Engine& e = engine();
  auto p = testing::place(testing::carbons({{0, 0, 0}}));
  p->show(testing::of_kind(core::RepresentationKind::Spacefill));
  const math::Camera camera = testing::orthographic(kHeight);
  const RenderedImage image = render(p->scene, camera);
  const auto& overlays = e.scene.semantic.overlays;
  EXPECT_EQ(overlays.capacity, 256u);
  ASSERT_TRUE(overlays.arguments);
  EXPECT_EQ(read_words(e, *overlays.arguments, 16), (std::vector<std::uint32_t>{6, 0, 0, 0}));
  testing::NodeSwap swap(e, "screen overlays", [](FrameContext&) {});
  const RenderedImage tonemapped = render(p->scene, camera);
  EXPECT_TRUE(image.pixels == tonemapped.pixels);
}

TEST_F(LabelFrame, OverlaysAreDrawnInStablePixelsOverTheImage) {
  Engine& e = engine();
  auto p = testing::place(testing::carbons({{0, 0, -50}}));
  core::Scene& s = p->scene;
  // A legend from red to blue, 40 x 8 px, at (8, 70) up from the bottom.
  core::ScreenOverlay legend = overlay_at(8, 70, 0);
  legend.content = core::OverlayLegend{"T", 0.0f, 1.0f, 0xFF0000FFu, 0xFFFF0000u, 40.0f, 8.0f};
  s.overlays.insert(legend);
  // A black full stop 20 px high centred at (24, 40), on the light
  // backdrop.
  core::ScreenOverlay stop = overlay_at(24, 40, 0);
  stop.content = core::OverlayText{".", 0xFF000000u, 20.0f};
  s.overlays.insert(stop);
  // Axes at (64, 24): z points at the viewer and is drawn along +x, over x.
  core::ScreenOverlay axes = overlay_at(64, 24, 0);
  axes.content = core::OverlayAxes{20.0f, 3.0f};
  s.overlays.insert(axes);
  // Two H at (72, 64): the red one (order 5) over the green (order -1).
  core::ScreenOverlay red = overlay_at(72, 64, 5);
  red.content = core::OverlayText{"H", 0xFF0000FFu, 20.0f};
  s.overlays.insert(red);
  core::ScreenOverlay green = overlay_at(72, 64, -1);
  green.content = core::OverlayText{"H", 0xFF00FF00u, 20.0f};
  s.overlays.insert(green);
  // A black scale bar of 3 world units at (8, 8): 3 x 96 / 15 = 19.2 px
  // under this camera.
  core::ScreenOverlay bar = overlay_at(8, 8, 0);
  bar.content = core::OverlayScaleBar{3.0f, 0xFF000000u, 3.0f};
  s.overlays.insert(bar);
  s.raise_revision(core::kOverlaysRevision);

  const RenderedImage image = render(s, testing::orthographic(kHeight));
  ASSERT_EQ(e.scene.semantic.overlays.overlay_count, 1u + 1u + 12u + 1u + 3u + 2u + 1u);
  // Image rows count from the top.
  auto at = [&](std::uint32_t x, std::uint32_t up) { return pixel(image, x, kSide - 1 - up); };
  const auto left = at(10, 74);
  const auto right = at(45, 74);
  EXPECT_GT(left[0], left[2] + 100);
  EXPECT_GT(right[2], right[0] + 100);
  // The full stop's ink lies in the bottom of its box (5 to 9 px under the
  // centre), none in the top.
  EXPECT_LT(at(23, 33)[0], 60);
  EXPECT_GT(at(23, 45)[0], 200);  // the light backdrop
  EXPECT_GT(at(23, 40)[0], 200);
  // Blue along +x, green up.
  const auto along = at(76, 24);
  EXPECT_GT(along[2], along[0] + 60);
  const auto up = at(64, 36);
  EXPECT_GT(up[1], up[0] + 60);
  EXPECT_GT(up[1], up[2] + 60);
  EXPECT_LT(at(9, 8)[0], 60);
  EXPECT_LT(at(26, 8)[0], 60);
  EXPECT_GT(at(29, 8)[0], 200);
  EXPECT_GT(at(16, 12)[0], 200);  // 3 px thick about y = 8
  // The later draw order covers the earlier.
  const auto h = at(72, 64);
  EXPECT_GT(h[0], 150);
  EXPECT_LT(h[1], 60);
  testing::write_actual_png(written("overlays"), image.pixels, kSide, kSide);
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

}  // namespace
}  // namespace vexora::render::label_passes_test
