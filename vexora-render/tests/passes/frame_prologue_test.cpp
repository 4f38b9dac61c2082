// The compute prologue of every sample on lavapipe, one engine for the
// suite: what each sample records, the attribute timeline program and its
// recorder, and structure trajectories drawn through the frame driver at
// 64 x 64 (tier Reduced, four samples), down to a real NMR entry whose
// cartoon follows its models.
#include "vexora/render/passes/frame_prologue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame_driver.hpp"
#include "pass_harness.hpp"
#include "reference_png.hpp"
#include "support/library_provider.hpp"
#include "trevanix/front/read_buffer.hpp"
#include "vexora/render/scene_gpu/scene_layouts.hpp"

namespace vexora::render::frame_prologue_test {
namespace {

namespace wg = webgpu;
using core::RepresentationKind;
using testing::RenderedImage;
using testing::Rgba;

constexpr std::uint32_t kSize = 64;
constexpr std::uint32_t kNoEntity = 0xFFFFFFFFu;
constexpr ResourceId kEntityId = 3;
constexpr ResourceId kScreenMotion = 14;

class Prologue : public testing::PassSuite {
 protected:
  static RenderedImage render(const core::Scene& scene, const math::Camera& camera,
                              testing::FrameTimes* times = nullptr, std::uint32_t size = kSize) {
    Engine& e = engine();
    const QualityState saved = e.quality;
    e.quality.offline = true;
    e.quality.tier = QualityTier::Reduced;
    auto image = testing::render_image(e, scene, camera, size, size, times);
    e.quality = saved;
    EXPECT_TRUE(image.ok()) << (image.ok() ? "" : image.error().text());
    EXPECT_EQ(wg::testing::check_text(e.device), "ok");
    return image.ok() ? std::move(image).value() : RenderedImage{};
  }

  // The last sample's "gbuffer entity id".
  static std::vector<std::uint32_t> entities() {
    Engine& e = engine();
    const TransientPool<wg::WebGpuDevice>& pool = *e.pool;
    const std::vector<std::byte> bytes =
        testing::read_texels(e, pool.textures[pool.slot_of[kEntityId]].texture, 4);
    return wg::testing::as<std::uint32_t>(bytes);
  }

  // The last sample's "opaque screen-space motion" (uv units).
  static std::vector<Rgba> motion() {
    Engine& e = engine();
    return testing::load_texels(e, *e.pool->view(kScreenMotion), kSize, kSize);
  }
};

// The structure of `provider` shown whole as one representation.
core::Scene scene_of(core::MolecularSource provider, RepresentationKind kind) {
  auto made = core::Scene::from_source(std::move(provider));
  EXPECT_TRUE(made.ok());
  core::Scene scene = std::move(made).value();
  auto all = scene.add_structure_selection(core::StructureHandle{}, core::AtomSelection::all());
  EXPECT_TRUE(all.ok());
  core::StoredRepresentation stored;
  stored.representation.kind = kind;
  stored.representation.target =
      core::RepresentationTarget{0, all.value().raw.index, all.value().raw.generation};
  scene.representations.insert(stored);
  scene.raise_revision(core::kRepresentationsRevision);
  scene.raise_revision(core::kRepresentationPlanRevision);
  return scene;
}

// Looking down -z at the origin from (0, 0, 10).
math::Camera down_z() {
  return math::Camera{{0.0f, 0.0f, 10.0f},
                      {0.0f, 0.0f, 0.0f},
                      {0.0f, 1.0f, 0.0f},
                      math::Projection::Perspective{0.7853982f, 1.0f, 1.0f, 100.0f}};
}

TEST_F(Prologue, AFrameWithNothingToInterpolateRecordsNoInterpolation) {
  const core::Scene empty;
  const core::Scene still = scene_of(core::testing::plain_provider({{0.0f, 0.0f, 0.0f}}, {6}),
                                     RepresentationKind::Spacefill);
  for (const core::Scene* scene : {&empty, &still}) {
    testing::FrameTimes times;
    render(*scene, down_z(), &times);
    ASSERT_EQ(times.prologues.size(), times.samples);
    ASSERT_GT(times.samples, 1u);
    for (const FramePrologue& prologue : times.prologues) {
      EXPECT_EQ(prologue, FramePrologue{});
    }
  }
}

// A uniform "attribute timeline materialization configuration".
wg::WebGpuBuffer timeline_config(Engine& e, std::array<std::uint32_t, 4> offsets,
                                 std::array<std::uint32_t, 4> counts) {
  const AttributeTimelineConfig record{offsets, counts};
  wg::WebGpuBuffer config = wg::testing::make_buffer(
      e.device, sizeof(record), wg::BufferUsage::UNIFORM | wg::BufferUsage::COPY_DST,
      "attribute timeline materialization configuration");
  e.queue.write_buffer(config, 0, wg::testing::bytes_of(&record, sizeof(record)));
  return config;
}

TEST_F(Prologue, AttributeTimelinesInterpolateInPlaceResidentBeforePaged) {
  Engine& e = engine();
  render(core::Scene{}, down_z());
  GpuScene<wg::WebGpuDevice>& scene = e.scene;
  ASSERT_TRUE(scene.visual_properties.timelines.empty());

  // Words 0-3 the start frame, 4-7 the end frame, 12 the factor word; every
  // other word starts as -1.
  std::vector<float> words(32, -1.0f);
  const std::array<float, 4> start{1.0f, 2.0f, 3.0f, 4.0f};
  const std::array<float, 4> end{5.0f, 10.0f, -3.0f, 8.0f};
  std::copy(start.begin(), start.end(), words.begin());
  std::copy(end.begin(), end.end(), words.begin() + 4);
  words[12] = 0.25f;
  wg::WebGpuBuffer arena = wg::testing::make_buffer(
      e.device, words.size() * 4,
      wg::BufferUsage::STORAGE | wg::BufferUsage::COPY_SRC | wg::BufferUsage::COPY_DST,
      "visual property table");
  e.queue.write_buffer(arena, 0, wg::testing::bytes_of(words.data(), words.size() * 4));

  const std::uint32_t three_quarters = std::bit_cast<std::uint32_t>(0.75f);
  const std::uint32_t half = std::bit_cast<std::uint32_t>(0.5f);
  auto entry = [&](std::array<std::uint32_t, 4> offsets, std::array<std::uint32_t, 4> counts) {
    wg::WebGpuBuffer config = timeline_config(e, offsets, counts);
    wg::WebGpuBindGroup group = e.device.create_bind_group(
        {"attribute timeline materialization",
         std::cref(scene.layout(kAttributeTimelineLayout)),
         {{0, wg::BufferBinding{arena}}, {1, wg::BufferBinding{config}}}});
    return AttributeTimelineGpu<wg::WebGpuDevice>{std::move(config), std::move(group),
                                                  dispatch_2d(counts[0])};
  };
  // The override factor 0.75 although the factor word holds 0.25.
  scene.visual_properties.timelines.push_back(entry({0, 4, 8, 12}, {4, three_quarters, 1, 0}));
  // Without the override the factor word rules; three words only.
  scene.visual_properties.timelines.push_back(entry({0, 4, 16, 12}, {3, three_quarters, 0, 0}));
  // A paged entry copying the first output: it runs after the resident ones.
  scene.paged_attribute_timelines.push_back(entry({8, 8, 20, 12}, {4, half, 1, 0}));

  wg::WebGpuCommandEncoder encoder = e.device.create_command_encoder();
  const FramePrologue prologue = record_frame_prologue(scene, e.registry, encoder, false);
  e.queue.submit(std::move(encoder));
  scene.visual_properties.timelines.clear();
  scene.paged_attribute_timelines.clear();
  FramePrologue expected;
  expected.attribute_timelines = true;
  // Attribute timelines move no relation source.
  EXPECT_EQ(prologue, expected);

  wg::WebGpuBuffer staging = wg::testing::make_buffer(
      e.device, words.size() * 4, wg::BufferUsage::MAP_READ | wg::BufferUsage::COPY_DST);
  wg::WebGpuCommandEncoder copy = e.device.create_command_encoder();
  copy.copy_buffer_to_buffer(arena, staging, words.size() * 4);
  e.queue.submit(std::move(copy));
  auto read = e.queue.read_buffer_blocking(e.device, staging, words.size() * 4);
  ASSERT_TRUE(read.ok()) << read.error().text();
  const std::vector<float> out = wg::testing::as<float>(read.value());
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const float overridden = start[i] * 0.25f + end[i] * 0.75f;
    EXPECT_EQ(out[8 + i], overridden);
    EXPECT_EQ(out[16 + i], i < 3 ? start[i] * 0.75f + end[i] * 0.25f : -1.0f);
    EXPECT_EQ(out[20 + i], overridden);
    EXPECT_EQ(out[i], start[i]);
    EXPECT_EQ(out[4 + i], end[i]);
  }
  EXPECT_EQ(out[12], 0.25f);
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

TEST_F(Prologue, AStructureTrajectoryIsInterpolatedInTheFirstSampleAfterAChange) {
  Engine& e = engine();
  core::Scene scene = scene_of(core::testing::plain_provider({{0.0f, 0.0f, 0.0f}}, {6}),
                               RepresentationKind::Spacefill);
  // Halfway from x = 2 to x = 4: the atom lies right of the centre, where
  // the provider (and a buffer nobody wrote) would not put it.
  testing::play_trajectory(scene, {{2.0f, 0.0f, 0.0f}}, {{4.0f, 0.0f, 0.0f}}, 0.5f);
  FramePrologue moved;
  moved.trajectories = true;
  moved.sources_moved = true;

  testing::FrameTimes times;
  render(scene, down_z(), &times);
  ASSERT_EQ(times.prologues.size(), times.samples);
  ASSERT_GT(times.samples, 1u);
  EXPECT_EQ(times.prologues[0], moved);
  for (std::size_t s = 1; s < times.prologues.size(); ++s) {
    EXPECT_EQ(times.prologues[s], FramePrologue{}) << "sample " << s;
  }
  ASSERT_EQ(e.scene.structures.size(), 1u);
  EXPECT_FALSE(e.scene.structures[0].interpolation_pending);
  // (3, 0, 0) from 10 away under 45 degrees: x = 32 + 32 * 3 / 4.14.
  const std::vector<std::uint32_t> ids = entities();
  ASSERT_EQ(ids.size(), std::size_t{kSize} * kSize);
  EXPECT_EQ(ids[32 * kSize + 55], 0u);
  EXPECT_EQ(ids[32 * kSize + 32], kNoEntity);
  EXPECT_EQ(ids[32 * kSize + 8], kNoEntity);
  const std::vector<Rgba> played = motion();

  // Unchanged, nothing is pending and no sample interpolates.
  render(scene, down_z(), &times);
  for (const FramePrologue& prologue : times.prologues) EXPECT_EQ(prologue, FramePrologue{});

  // A new segment interpolates again, in its first sample only.
  testing::play_trajectory(scene, {{2.0f, 0.0f, 0.0f}}, {{4.0f, 0.0f, 0.0f}}, 0.75f);
  render(scene, down_z(), &times);
  ASSERT_GT(times.prologues.size(), 1u);
  EXPECT_EQ(times.prologues[0], moved);
  EXPECT_EQ(times.prologues[1], FramePrologue{});

  // With the previous factor equal to this one the motion is the camera
  // jitter's alone, as for an atom that stands where the played one is.
  const core::Scene standing = scene_of(core::testing::plain_provider({{3.0f, 0.0f, 0.0f}}, {6}),
                                        RepresentationKind::Spacefill);
  render(standing, down_z());
  const std::vector<Rgba> still = motion();
  ASSERT_EQ(played.size(), still.size());
  float largest = 0.0f;
  for (std::size_t p = 0; p < played.size(); ++p) {
    largest = std::max(
        {largest, std::fabs(played[p][0] - still[p][0]), std::fabs(played[p][1] - still[p][1])});
  }
  EXPECT_EQ(largest, 0.0f);
  // The camera jitter gives even a standing atom some motion, hence the
  // comparison with it rather than with zero.
  EXPECT_NE(std::count_if(still.begin(), still.end(),
                          [](const Rgba& m) { return m[0] != 0.0f || m[1] != 0.0f; }),
            0);
}

// An mmCIF entry of the shared test data with the atom rows of one model
// only (the model number ends each row): that model as a structure of its
// own, its ribbons built from its own coordinates.
std::shared_ptr<const core::testing::LibraryProvider> one_model(const std::string& file,
                                                                const std::string& model) {
  std::ifstream in(std::string(VX_TESTDATA_DIR) + "/" + file);
  std::string text;
  for (std::string line; std::getline(in, line);) {
    const bool row = line.rfind("ATOM ", 0) == 0 || line.rfind("HETATM ", 0) == 0;
    if (row) {
      const std::size_t last = line.find_last_not_of(' ');
      const std::size_t first = line.find_last_of(' ', last);
      if (line.substr(first + 1, last - first) != model) continue;
    }
    text += line;
    text += '\n';
  }
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  auto read = trevanix::read_buffer(bytes, file, trevanix::core::ReadOptions{});
  EXPECT_TRUE(read.ok());
  if (!read.ok()) return nullptr;
  return std::make_shared<core::testing::LibraryProvider>(std::move(read).value().structure, 2);
}

std::vector<math::Vec3> coordinates_of(const core::MolecularProvider& provider) {
  const std::span<const math::Vec3> c = provider.coordinates();
  return {c.begin(), c.end()};
}

TEST_F(Prologue, ACartoonFollowsItsStructuresModels) {
  if (!std::ifstream(std::string(VX_TESTDATA_DIR) + "/1l2y.cif").good()) {
    GTEST_SKIP() << "1l2y.cif is not in the test data";
  }
  constexpr std::uint32_t kImage = 128;
  const auto base = core::testing::provider_for("1l2y.cif");
  // Model 7 lies far from model 1 among the entry's 38.
  const auto seventh = one_model("1l2y.cif", "7");
  ASSERT_NE(seventh, nullptr);
  const std::vector<math::Vec3> first = coordinates_of(*base);
  const std::vector<math::Vec3> other = coordinates_of(*seventh);
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(other.size(), first.size());
  ASSERT_NE(first[0].x, other[0].x);

  const core::Scene model1 = scene_of(base, RepresentationKind::Cartoon);
  const core::Scene model7 = scene_of(seventh, RepresentationKind::Cartoon);
  const math::Camera camera = testing::close_camera(model1.world_aabb());
  const RenderedImage background = render(core::Scene{}, camera, nullptr, kImage);
  const RenderedImage still1 = render(model1, camera, nullptr, kImage);
  const RenderedImage still7 = render(model7, camera, nullptr, kImage);

  core::Scene played = scene_of(base, RepresentationKind::Cartoon);
  testing::play_trajectory(played, first, other, 0.0f);
  const RenderedImage at_start = render(played, camera, nullptr, kImage);
  testing::play_trajectory(played, first, other, 1.0f);
  const RenderedImage at_end = render(played, camera, nullptr, kImage);
  ASSERT_EQ(at_start.pixels.size(), still1.pixels.size());
  ASSERT_EQ(at_end.pixels.size(), still7.pixels.size());

  // At the start the played structure is model 1 itself. Only the shadow
  // map may tell them apart: it is fitted to the bounds of both frames, so
  // a few texels fall differently.
  std::size_t over_one = 0;
  int largest = 0;
  for (std::size_t i = 0; i < still1.pixels.size(); ++i) {
    const int d =
        std::abs(static_cast<int>(at_start.pixels[i]) - static_cast<int>(still1.pixels[i]));
    largest = std::max(largest, d);
    if (d > 1) ++over_one;
  }
  EXPECT_LE(largest, 2);
  EXPECT_LE(over_one, 8u);

  // At the end the ribbons built from model 1 are re-posed onto model 7:
  // where the two models' own ribbons cover different pixels, the played
  // ones mostly take model 7's side.
  const auto covered = [&](const RenderedImage& image, std::size_t p) {
    for (std::size_t c = 0; c < 3; ++c) {
      if (std::abs(static_cast<int>(image.pixels[p * 4 + c]) -
                   static_cast<int>(background.pixels[p * 4 + c])) > 8) {
        return true;
      }
    }
    return false;
  };
  std::size_t cover = 0;
  std::size_t agree = 0;
  std::size_t either = 0;
  std::size_t moved = 0;
  std::size_t followed = 0;
  for (std::size_t p = 0; p < std::size_t{kImage} * kImage; ++p) {
    const bool played_pixel = covered(at_end, p);
    const bool other_pixel = covered(still7, p);
    const bool first_pixel = covered(still1, p);
    cover += other_pixel;
    agree += played_pixel && other_pixel;
    either += played_pixel || other_pixel;
    if (other_pixel != first_pixel) {
      ++moved;
      if (played_pixel == other_pixel) ++followed;
    }
  }
  EXPECT_GT(cover, 400u);
  EXPECT_GT(moved, 200u);
  EXPECT_GE(followed * 10, moved * 6);
  EXPECT_GE(agree * 100, either * 65);
  if (HasFailure()) {
    const std::string written = std::string(VX_TEST_BINARY_DIR) + "/played_1l2y_cartoon";
    testing::write_actual_png(written + ".png", at_end.pixels, kImage, kImage);
    testing::write_actual_png(written + "_model.png", still7.pixels, kImage, kImage);
    ADD_FAILURE() << "the images are in " << written << "*.png";
  }
}

}  // namespace
}  // namespace vexora::render::frame_prologue_test
