// Generic point batches drawn on lavapipe, one engine for the suite: discs
// and spheres reach the image, a pick on a point resolves to its batch's
// page and remapped row, and small points keep one per 8 x 8 screen tile.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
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
#include "vexora/render/passes/compute_dispatch.hpp"
#include "vexora/render/scene_gpu/scene_layouts.hpp"

namespace vexora::render::generic_points_test {
namespace {

namespace wg = webgpu;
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

core::PointBatch points(std::vector<float> positions, float radius, std::uint32_t shape,
                        std::uint32_t color) {
  core::PointBatch b;
  b.count = static_cast<std::uint32_t>(positions.size() / 3);
  b.positions = std::make_shared<const std::vector<float>>(std::move(positions));
  b.radius = radius;
  b.shape = shape;
  b.color = color;
  b.dataset = 11;
  // The world bounds, and the shadow map fitted to them, take the batch's
  // box as given.
  b.box = core::point_batch_box(*b.positions, radius);
  return b;
}

std::uint64_t packed(core::PointBatchHandle h) {
  const core::RawHandle raw = core::raw_of(h);
  return std::uint64_t{raw.generation} << 32 | raw.index;
}

class GenericPointFrame : public PassSuite {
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
    std::ofstream(std::string(VX_TEST_BINARY_DIR) + "/generic_points_" + name + ".png",
                  std::ios::binary)
        .write(reinterpret_cast<const char*>(png.value().data()),
               static_cast<std::streamsize>(png.value().size()));
  }
};

TEST_F(GenericPointFrame, DiscsAndSpheresDrawAndPick) {
  core::Scene scene;
  // Red discs on the left, green spheres on the right; the spheres' rows
  // stand for source rows 100 and 101.
  const auto discs = scene.point_batches.insert(
      points({-4.0f, 2.5f, 0.0f, -4.0f, -2.5f, 0.0f}, 1.5f, 0, 0xFF2020E0u));
  core::PointBatch sphere_batch =
      points({4.0f, 2.5f, 0.0f, 4.0f, -2.5f, 0.0f}, 1.5f, 1, 0xFF20E020u);
  sphere_batch.row_remap =
      std::make_shared<const std::vector<std::uint64_t>>(std::vector<std::uint64_t>{100, 101});
  const auto spheres = scene.point_batches.insert(sphere_batch);

  const RenderedImage image = render(scene);
  ASSERT_EQ(image.width, kSide);
  write(image, "discs_spheres");
  const auto background = pixel(image, {2, 2});
  const auto disc = pixel(image, pixel_of(-4.0f, 2.5f));
  const auto sphere = pixel(image, pixel_of(4.0f, -2.5f));
  EXPECT_NE(disc, background);
  EXPECT_NE(sphere, background);
  // The colours survive lighting as the dominant channel.
  EXPECT_GT(disc[0], disc[1]);
  EXPECT_GT(sphere[1], sphere[0]);
  // Between the batches only the grey background shows.
  const auto between = pixel(image, pixel_of(0.0f, 0.0f));
  EXPECT_LE(std::abs(between[0] - between[1]), 3);
  EXPECT_LE(std::abs(between[1] - between[2]), 3);

  struct Case {
    float x, y;
    core::PointBatchHandle batch;
    std::uint64_t row;
  };
  const Case cases[] = {
      {4.0f, -2.5f, spheres, 101}, {4.0f, 2.5f, spheres, 100}, {-4.0f, -2.5f, discs, 1}};
  for (const Case& c : cases) {
    const auto at = pixel_of(c.x, c.y);
    auto picked = testing::pick(engine(), at[0], at[1]);
    ASSERT_TRUE(picked.ok()) << picked.error().text();
    ASSERT_TRUE(picked.value().has_value()) << c.x << ", " << c.y;
    EXPECT_EQ(picked.value()->kind, core::EntityKind::Point);
    EXPECT_EQ(picked.value()->dataset, 11u);
    EXPECT_EQ(picked.value()->chunk, packed(c.batch));
    EXPECT_EQ(picked.value()->row, c.row);
  }
  const auto empty = pixel_of(0.0f, 0.0f);
  auto nothing = testing::pick(engine(), empty[0], empty[1]);
  ASSERT_TRUE(nothing.ok());
  EXPECT_FALSE(nothing.value().has_value());
}

// A row visual program evaluated by culling and read by the draw: row 0
// hidden, row 1 red at its radius, row 2 blue at twice its radius.
TEST_F(GenericPointFrame, RowVisualProgramHidesColoursAndScalesRows) {
  core::Scene scene;
  const auto batch = scene.point_batches.insert(
      points({-5.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 5.0f, 0.0f, 0.0f}, 1.0f, 0, 0xFF20E020u));
  scene.row_visuals[core::RowDomain::points(batch)] = {
      testing::row_programs::rows_hidden_coloured_scaled()};
  const RenderedImage image = render(scene);
  ASSERT_EQ(image.width, kSide);
  write(image, "row_program");
  testing::row_programs::expect_hidden_coloured_scaled(
      [&](float x) { return pixel(image, pixel_of(x, 0.0f)); }, pixel(image, {2, 2}));

  const auto& gpu = engine().scene.semantic.point_batches.batches;
  ASSERT_EQ(gpu.size(), 1u);
  EXPECT_EQ(gpu[0].visual.pipeline_flags, 16u);
  // Culling listed rows 1 and 2 only.
  const auto listed = read_words(engine(), *gpu[0].cull_output, 32);
  EXPECT_EQ(listed[1], 2u);
  EXPECT_EQ(std::set<std::uint32_t>(listed.begin() + 4, listed.begin() + 6),
            (std::set<std::uint32_t>{1, 2}));
  auto picked = testing::pick(engine(), pixel_of(6.5f, 0.0f)[0], pixel_of(6.5f, 0.0f)[1]);
  ASSERT_TRUE(picked.ok()) << picked.error().text();
  ASSERT_TRUE(picked.value().has_value());
  EXPECT_EQ(picked.value()->row, 2u);
}

// Translucent batches, by colour alpha or by a program writing opacity,
// blend over the opaque ones through the transparency pass and leave the
// picks to what lies behind them.
TEST_F(GenericPointFrame, TranslucentBatchesBlendOverTheOpaqueOnes) {
  core::Scene scene;
  // Opaque green spheres behind; half-transparent red discs in front of
  // the upper one and alone further down; a blue batch made translucent by
  // its program in front of the lower sphere.
  const auto opaque = scene.point_batches.insert(
      points({-3.0f, 3.0f, -2.0f, 3.0f, 3.0f, -2.0f}, 1.5f, 1, 0xFF20E020u));
  scene.point_batches.insert(points({-3.0f, 3.0f, 0.0f, -3.0f, -3.0f, 0.0f}, 1.5f, 0, 0x802020E0u));
  const auto programmed =
      scene.point_batches.insert(points({3.0f, 3.0f, 0.0f}, 1.5f, 0, 0xFFE02020u));
  scene.row_visuals[core::RowDomain::points(programmed)] = {testing::row_programs::half_opacity()};
  const RenderedImage image = render(scene);
  write(image, "translucent");
  const auto& batches = engine().scene.semantic.point_batches.batches;
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_FALSE(batches[0].translucent);
  EXPECT_TRUE(batches[1].translucent);
  EXPECT_TRUE(batches[2].translucent);
  EXPECT_EQ(batches[2].visual.pipeline_flags, 16u);
  const auto background = pixel(image, {2, 2});
  const auto alone = pixel(image, pixel_of(-3.0f, -3.0f));
  EXPECT_NE(alone, background);
  EXPECT_GT(alone[0], alone[1] + 10);  // red over the grey background
  // Both colours show where a translucent disc lies over the green sphere.
  const auto red_over_green = pixel(image, pixel_of(-3.0f, 3.0f));
  EXPECT_GT(red_over_green[0], red_over_green[2] + 40);
  EXPECT_GT(red_over_green[1], red_over_green[2] + 40);
  const auto blue_over_green = pixel(image, pixel_of(3.0f, 3.0f));
  EXPECT_GT(blue_over_green[2], blue_over_green[0] + 40);
  EXPECT_GT(blue_over_green[1], blue_over_green[0] + 40);
  // Picks see through the translucent discs to the opaque spheres.
  for (const auto& [x, row] : {std::pair{-3.0f, 0u}, std::pair{3.0f, 1u}}) {
    const auto at = pixel_of(x, 3.0f);
    auto picked = testing::pick(engine(), at[0], at[1]);
    ASSERT_TRUE(picked.ok()) << picked.error().text();
    ASSERT_TRUE(picked.value().has_value()) << x;
    EXPECT_EQ(picked.value()->chunk, packed(opaque));
    EXPECT_EQ(picked.value()->row, row);
  }
  const auto below = pixel_of(-3.0f, -3.0f);
  auto nothing = testing::pick(engine(), below[0], below[1]);
  ASSERT_TRUE(nothing.ok());
  EXPECT_FALSE(nothing.value().has_value());
}

// The visual images are smaller: each probe lies well inside its point.
constexpr std::uint32_t kProbeSide = 64;

template <std::size_t N>
std::vector<float> flat(const std::array<std::array<float, 3>, N>& rows) {
  std::vector<float> out;
  for (const auto& r : rows) out.insert(out.end(), r.begin(), r.end());
  return out;
}

// An entity-stage program's emission and roughness reach the G-buffer of
// each row (emissive rows unlit), and its emission the blended shading of
// translucent rows.
TEST_F(GenericPointFrame, RowProgramEmissionAndRoughnessReachTheGbuffer) {
  namespace rp = testing::row_programs;
  core::Scene scene;
  const auto opaque =
      scene.point_batches.insert(points(flat(rp::kOpaqueRows), 1.5f, 0, rp::kEmissiveColor));
  const auto translucent = scene.point_batches.insert(
      points(flat(rp::kTranslucentRows), 1.5f, 0, (rp::kEmissiveColor & 0xFFFFFFu) | 0x80000000u));
  scene.point_batches.insert(points({0.0f, 0.0f, 0.0f}, 1.5f, 0, rp::kEmissiveColor));
  const auto program = rp::rows_emissive_rough();
  scene.row_visuals[core::RowDomain::points(opaque)] = {program};
  scene.row_visuals[core::RowDomain::points(translucent)] = {program};
  const testing::ProbedImage p = testing::probe_image(engine(), scene, kHeight, kProbeSide);
  ASSERT_EQ(p.image.width, kProbeSide);
  write(p.image, "emissive_rough");
  rp::expect_emissive_rough(p);
}

// A program of the world position runs per fragment: it shades one sphere
// unevenly and hides part of it, opaque or translucent.
TEST_F(GenericPointFrame, FragmentStageProgramShadesAndHidesPartsOfOnePoint) {
  namespace rp = testing::row_programs;
  core::Scene scene;
  const auto opaque = scene.point_batches.insert(
      points({rp::kFragmentX, rp::kFragmentY, 0.0f}, 2.5f, 1, rp::kFragmentColor));
  const auto translucent =
      scene.point_batches.insert(points({rp::kFragmentX, -rp::kFragmentY, 0.0f}, 2.5f, 1,
                                        (rp::kFragmentColor & 0xFFFFFFu) | 0x80000000u));
  const auto program = rp::fragment_world_x();
  scene.row_visuals[core::RowDomain::points(opaque)] = {program};
  scene.row_visuals[core::RowDomain::points(translucent)] = {program};
  const testing::ProbedImage p =
      testing::probe_image(engine(), scene, kHeight, kProbeSide, rp::kFragmentX);
  ASSERT_EQ(p.image.width, kProbeSide);
  write(p.image, "fragment_program");
  for (const auto& batch : engine().scene.semantic.point_batches.batches) {
    EXPECT_EQ(batch.visual.pipeline_flags, 48u);
  }
  rp::expect_fragment_world_x(p, engine(), pixel(p.image, {2, 2}));
}

TEST_F(GenericPointFrame, TimelineFramesPlaceThePointsBetweenThem) {
  core::Scene scene;
  // The batch's own positions are far off to the left; its frames move the
  // point from (-5, 4) to (5, 4) and the factor puts it a quarter of the way.
  const auto batch = scene.point_batches.insert(points({-7.0f, -7.0f, 0.0f}, 1.0f, 1, 0xFFE0E0E0u));
  const auto frame = [](std::vector<float> p) {
    return std::make_shared<const std::vector<float>>(std::move(p));
  };
  scene.temporal_points[batch] = {frame({-5.0f, 4.0f, 0.0f}), frame({5.0f, 4.0f, 0.0f}), 0.25f};
  struct Case {
    float x, y;
    bool hit;
  };
  const Case cases[] = {{-2.5f, 4.0f, true}, {-5.0f, 4.0f, false}, {-7.0f, -7.0f, false}};
  const auto picks_between_the_frames = [&] {
    for (const Case& c : cases) {
      const auto at = pixel_of(c.x, c.y);
      auto picked = testing::pick(engine(), at[0], at[1]);
      ASSERT_TRUE(picked.ok()) << picked.error().text();
      EXPECT_EQ(picked.value().has_value(), c.hit) << c.x << ", " << c.y;
      if (c.hit && picked.value()) {
        EXPECT_EQ(picked.value()->kind, core::EntityKind::Point);
        EXPECT_EQ(picked.value()->row, 0u);
      }
    }
  };
  Engine& e = engine();
  testing::FrameTimes times;
  write(render(scene, &times), "timeline");
  // Every sample's prologue interpolates the points, which moves relation
  // sources.
  ASSERT_FALSE(times.prologues.empty());
  for (const FramePrologue& prologue : times.prologues) {
    EXPECT_TRUE(prologue.point_timelines);
    EXPECT_TRUE(prologue.sources_moved);
  }
  // The ledger keeps the booking: the prologue interpolates into the
  // batch's own output, bound at both ends, and the factor is 0.
  const auto& gpu = e.scene.semantic.point_batches.batches;
  ASSERT_EQ(gpu.size(), 1u);
  ASSERT_TRUE(gpu[0].materialization.has_value());
  EXPECT_EQ(gpu[0].config.timeline[0], 0.0f);
  EXPECT_TRUE(e.ledger.contains(point_timeline_key(batch)));
  picks_between_the_frames();

  // Another product takes the whole budget at a later stamp: the booking
  // is evicted, the materialisation dropped in the same pass and the factor
  // back at the frames' alpha; the point stays where it was.
  const DerivedCacheKey hog{core::InstanceBatchHandle{{7, 7}}};
  ASSERT_TRUE(e.ledger.retain(hog, eviction_class::kTimeline, e.ledger.byte_budget(),
                              std::numeric_limits<std::uint64_t>::max()));
  scene.raise_revision(core::kGenericFramesRevision);
  testing::FrameTimes evicted;
  write(render(scene, &evicted), "timeline_evicted");
  ASSERT_FALSE(evicted.prologues.empty());
  EXPECT_FALSE(evicted.prologues[0].point_timelines);
  e.ledger.release(hog);
  ASSERT_EQ(gpu.size(), 1u);
  EXPECT_FALSE(gpu[0].materialization.has_value());
  EXPECT_FALSE(e.ledger.contains(point_timeline_key(batch)));
  EXPECT_EQ(gpu[0].config.timeline[0], 0.25f);
  picks_between_the_frames();
}

TEST_F(GenericPointFrame, TimelineProgramWritesEveryPointOfTwoDispatchRows) {
  // 65,535 workgroups of 64 cover 4,194,240 points: one more needs a second
  // row of workgroups, and 5,000,000 points split into two rows as well.
  EXPECT_EQ(compute_dispatch(5000000), (ComputeDispatch{39063, 2, 1}));
  constexpr std::uint32_t kCount = 4194241;
  ASSERT_EQ(compute_dispatch(kCount), (ComputeDispatch{32768, 2, 1}));
  Engine& e = engine();
  ASSERT_TRUE(e.registry.cull && e.registry.cull->point_timeline);
  // x goes from i to i + 2, y from -i to 2 - i, z from 0 to 8: at 0.5 every
  // point lands on (i + 1, 1 - i, 4), exactly in f32.
  std::vector<float> start(3 * std::size_t{kCount});
  std::vector<float> end(start.size());
  for (std::uint32_t i = 0; i < kCount; ++i) {
    const float f = static_cast<float>(i);
    start[3 * i] = f;
    start[3 * i + 1] = -f;
    start[3 * i + 2] = 0.0f;
    end[3 * i] = f + 2.0f;
    end[3 * i + 1] = 2.0f - f;
    end[3 * i + 2] = 8.0f;
  }
  const std::uint64_t bytes = 12 * std::uint64_t{kCount};
  const auto frame_buffer = [&](const std::vector<float>& values, const char* label) {
    wg::WebGpuBuffer buffer = wg::testing::make_buffer(
        e.device, bytes, wg::BufferUsage::STORAGE | wg::BufferUsage::COPY_DST, label);
    e.queue.write_buffer(buffer, 0, wg::testing::bytes_of(values.data(), bytes));
    return buffer;
  };
  wg::WebGpuBuffer first = frame_buffer(start, "generic point timeline start");
  wg::WebGpuBuffer last = frame_buffer(end, "generic point timeline end");
  std::vector<float>().swap(start);
  std::vector<float>().swap(end);
  // The output can be copied from here, so it is made by hand with the
  // batch table's layout and record.
  wg::WebGpuBuffer output = wg::testing::make_buffer(
      e.device, bytes, wg::BufferUsage::STORAGE | wg::BufferUsage::COPY_SRC,
      "materialized generic point timeline");
  const PointTimelineConfig record{{0.5f, 0, 0, 0}, {kCount, 0, 0, 0}};
  wg::WebGpuBuffer config = wg::testing::make_buffer(
      e.device, sizeof record, wg::BufferUsage::UNIFORM | wg::BufferUsage::COPY_DST,
      "generic point timeline configuration");
  e.queue.write_buffer(config, 0, wg::testing::bytes_of(&record, sizeof record));
  wg::WebGpuBindGroup group =
      e.device.create_bind_group({"group0: generic point timeline",
                                  std::cref(e.scene.layout(kGenericInstanceTimelineLayout)),
                                  {{0, wg::BufferBinding{first}},
                                   {1, wg::BufferBinding{last}},
                                   {2, wg::BufferBinding{output}},
                                   {3, wg::BufferBinding{config}}}});
  PointBatchTable<wg::WebGpuDevice> table;
  table.batches.emplace_back();
  table.batches.back().point_count = kCount;
  // A batch without a materialisation is passed over.
  table.batches.emplace_back();
  table.batches.front().materialization.emplace(PointTimelineMaterialization<wg::WebGpuDevice>{
      std::move(output), std::move(config), std::move(group), kCount});

  wg::WebGpuCommandEncoder encoder = e.device.create_command_encoder();
  EXPECT_TRUE(CullPass::record_point_timelines(*e.registry.cull->point_timeline, table, encoder));
  wg::WebGpuBuffer staging = wg::testing::make_buffer(
      e.device, bytes, wg::BufferUsage::MAP_READ | wg::BufferUsage::COPY_DST, "staging");
  encoder.copy_buffer_to_buffer(table.batches.front().materialization->output, staging, bytes);
  e.queue.submit(std::move(encoder));
  auto read = e.queue.read_buffer_blocking(e.device, staging, bytes);
  ASSERT_TRUE(read.ok()) << read.error().text();
  const std::vector<float> out = wg::testing::as<float>(read.value());
  ASSERT_EQ(out.size(), 3 * std::size_t{kCount});
  std::uint32_t wrong = 0;
  std::uint32_t first_wrong = kCount;
  for (std::uint32_t i = 0; i < kCount; ++i) {
    const float f = static_cast<float>(i);
    if (out[3 * i] != f + 1.0f || out[3 * i + 1] != 1.0f - f || out[3 * i + 2] != 4.0f) {
      first_wrong = std::min(first_wrong, i);
      ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0u) << "first at " << first_wrong;

  // Without a materialisation nothing is recorded.
  table.batches.front().materialization.reset();
  wg::WebGpuCommandEncoder idle = e.device.create_command_encoder();
  EXPECT_FALSE(CullPass::record_point_timelines(*e.registry.cull->point_timeline, table, idle));
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

TEST_F(GenericPointFrame, SmallPointsKeepOnePerScreenTile) {
  core::Scene scene;
  // 400 tiny points on a 20 x 20 lattice filling world [-4, 4): 48 x 48
  // pixels, so 6 x 6 tiles at most (7 x 7 when the square straddles tile
  // edges).
  std::vector<float> positions;
  for (int i = 0; i < 20; ++i) {
    for (int j = 0; j < 20; ++j) {
      // Offset by 0.1 so that no point sits on a tile edge (0.6 pixels).
      positions.insert(positions.end(), {-3.9f + 0.4f * i, -3.9f + 0.4f * j, 0.0f});
    }
  }
  scene.point_batches.insert(points(positions, 0.05f, 1, 0xFFFFFFFFu));
  // The same lattice with large points is not binned: every point is kept.
  std::vector<float> shifted = positions;
  for (std::size_t i = 2; i < shifted.size(); i += 3) shifted[i] = -1.0f;
  scene.point_batches.insert(points(shifted, 2.0f, 0, 0xFF808080u));
  // Alpha 0 keeps the batch but culls every point.
  scene.point_batches.insert(points({0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f}, 2.0f, 0, 0x00FFFFFFu));
  // Who wins a tile: rows 0-2 share the tile around (6, 6), rows 3-4 the
  // one around (6, 4.67) (world 1.33 a tile; every point at least 2.5
  // pixels from a tile edge, beyond the sub-pixel jitter). Row 1 is nearer
  // than row 0 and wins although its row is higher; rows 1 and 2 are at one
  // depth, as are rows 3 and 4, and the lower row wins.
  constexpr float kTileRow2 = 28.0f / 6.0f;
  const std::vector<float> contest{6.0f - 0.2f, 6.0f, -1.0f, 6.0f + 0.2f, 6.0f,
                                   1.0f,        6.0f, 6.2f,  1.0f,        6.0f,
                                   kTileRow2,   0.0f, 6.2f,  kTileRow2,   0.0f};
  scene.point_batches.insert(points(contest, 0.05f, 1, 0xFFFFFFFFu));
  const RenderedImage image = render(scene);
  write(image, "small_points");

  const auto& batches = engine().scene.semantic.point_batches.batches;
  ASSERT_EQ(batches.size(), 4u);
  {
    const auto tile = [](float x, float y) {
      const auto at = pixel_of(x, y);
      return std::array<std::uint32_t, 2>{at[0] / 8, at[1] / 8};
    };
    ASSERT_EQ(tile(contest[0], contest[1]), tile(contest[6], contest[7]));
    ASSERT_EQ(tile(contest[3], contest[4]), tile(contest[6], contest[7]));
    ASSERT_EQ(tile(contest[9], contest[10]), tile(contest[12], contest[13]));
    ASSERT_NE(tile(contest[0], contest[1]), tile(contest[9], contest[10]));
    const auto won = read_words(engine(), *batches[3].cull_output, 16 + 4 * 5);
    ASSERT_EQ(won.size(), 9u);
    EXPECT_EQ(won[1], 2u);
    EXPECT_EQ(std::set<std::uint32_t>(won.begin() + 4, won.begin() + 6),
              (std::set<std::uint32_t>{1, 3}));
  }
  EXPECT_EQ(read_words(engine(), *batches[2].cull_output, 16),
            (std::vector<std::uint32_t>{6, 0, 0, 0}));
  const auto small = read_words(engine(), *batches[0].cull_output, 16 + 4 * 400);
  const auto large = read_words(engine(), *batches[1].cull_output, 16);
  ASSERT_FALSE(small.empty());
  const std::uint32_t kept = small[1];
  SCOPED_TRACE(kept);
  EXPECT_GE(kept, 36u);
  EXPECT_LE(kept, 49u);
  // Each kept point is alone in its tile, and they are real rows.
  std::set<std::uint32_t> tiles;
  for (std::uint32_t i = 0; i < kept; ++i) {
    const std::uint32_t row = small[4 + i];
    ASSERT_LT(row, 400u);
    const auto at = pixel_of(positions[3 * row], positions[3 * row + 1]);
    EXPECT_TRUE(tiles.insert(at[0] / 8 + at[1] / 8 * 1000).second) << "row " << row;
  }
  ASSERT_FALSE(large.empty());
  EXPECT_EQ(large[1], 400u);
}

TEST_F(GenericPointFrame, OverlappingDiscsAtOneDepthAreLitEvenly) {
  core::Scene scene;
  // 400 large grey discs at one depth, away from the origin in z: the
  // shadow map must be fitted to their box, else the part of their plane
  // beyond its depth range reads as shadowed.
  std::vector<float> positions;
  for (int i = 0; i < 20; ++i) {
    for (int j = 0; j < 20; ++j) {
      positions.insert(positions.end(), {-3.9f + 0.4f * i, -3.9f + 0.4f * j, -1.0f});
    }
  }
  scene.point_batches.insert(points(positions, 2.0f, 0, 0xFF808080u));
  const RenderedImage image = render(scene);
  write(image, "even_discs");
  // Every pixel of the square the discs cover fully is as bright as its
  // centre: a flat surface facing the camera has one shade.
  const int centre = pixel(image, pixel_of(0.0f, 0.0f))[0];
  const auto low = pixel_of(-5.0f, -5.0f);
  const auto high = pixel_of(5.0f, 5.0f);
  int darker = 0;
  for (std::uint32_t y = high[1]; y <= low[1]; ++y) {
    for (std::uint32_t x = low[0]; x <= high[0]; ++x) {
      darker += pixel(image, {x, y})[0] < centre - 12 ? 1 : 0;
    }
  }
  EXPECT_GT(centre, 100);
  EXPECT_EQ(darker, 0);
}

}  // namespace
}  // namespace vexora::render::generic_points_test
