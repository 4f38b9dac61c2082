// Empty frames on lavapipe through the test-support frame driver, with one
// engine shared by the suite: the image's size and padding, what each sample
// does, and the pool kept between images of one size.
#include "frame_driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "gpu_helpers.hpp"
#include "support/library_provider.hpp"
#include "test_device.hpp"
#include "vexora/render/passes/frame_context.hpp"

namespace vexora::render::frame_driver_test {
namespace {

using testing::FrameTimes;
using testing::render_image;
using testing::RenderedImage;

class EmptyFrame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Presentation tags other than the defaults, so the context shows them.
    EngineConfig config;
    Presentation presentation;
    presentation.transfer = 1;
    presentation.gamut = 2;
    config.profile.layers.push_back(EffectLayer{presentation, 1.0f, 0});
    auto made = Engine::from_opened(webgpu::testing::take_device(), config);
    ASSERT_TRUE(made.ok()) << made.error().text();
    engine_.emplace(std::move(made).value());
  }
  static void TearDownTestSuite() { engine_.reset(); }

  static Engine& engine() { return *engine_; }

  // Every image is of one empty scene: a scene first drawn, or drawn at a
  // new size, is probed for its pipelines first (a recording of its nodes
  // that submits nothing), which the recording counts below leave out by
  // drawing it once before they count.
  static RenderedImage render(std::uint32_t width, std::uint32_t height,
                              FrameTimes* times = nullptr) {
    static const core::Scene scene;
    auto image = render_image(engine(), scene,
                              testing::empty_scene_camera(static_cast<float>(width) /
                                                          static_cast<float>(height)),
                              width, height, times);
    if (!image.ok()) {
      ADD_FAILURE() << image.error().text();
      return {};
    }
    return std::move(image).value();
  }

  static inline std::optional<Engine> engine_;
};

// Puts record functions in place of the engine's for one test.
class RecordSwap {
 public:
  explicit RecordSwap(std::vector<PassNode>& nodes) : nodes_(nodes) {
    for (const PassNode& node : nodes) saved_.push_back(node.record);
  }
  ~RecordSwap() {
    for (std::size_t i = 0; i < nodes_.size(); ++i) nodes_[i].record = saved_[i];
  }
  RecordSwap(const RecordSwap&) = delete;
  RecordSwap& operator=(const RecordSwap&) = delete;

 private:
  std::vector<PassNode>& nodes_;
  std::vector<RecordFn> saved_;
};

std::vector<std::uint32_t>& calls() {
  static std::vector<std::uint32_t> list;
  return list;
}

template <std::uint32_t Node>
void trace(FrameContext&) {
  calls().push_back(Node);
}

template <std::uint32_t... Nodes>
constexpr std::array<RecordFn, sizeof...(Nodes)> tracers(
    std::integer_sequence<std::uint32_t, Nodes...>) {
  return {&trace<Nodes>...};
}

constexpr auto kTracers = tracers(std::make_integer_sequence<std::uint32_t, 35>{});

// Clears the frame's output to (0.2, 0.4, 0.6, 1.0): bytes 51, 102, 153, 255.
void clear_output(FrameContext& context) {
  const webgpu::WebGpuTextureView* view = context.view(kOutputTarget);
  ASSERT_NE(view, nullptr);
  webgpu::WebGpuRenderPass pass = context.encoder.begin_render_pass(webgpu::RenderPassDesc{
      "test output clear",
      {webgpu::ColorAttachment{std::cref(*view),
                               webgpu::Clear<webgpu::Color>{{0.2, 0.4, 0.6, 1.0}}}},
      std::nullopt,
      std::nullopt});
}

// What the first scheduled node saw of its context, sample by sample.
struct Seen {
  const void* scene = nullptr;
  const void* registry = nullptr;
  const void* pool = nullptr;
  const void* bindings = nullptr;
  std::uint8_t transfer = 0;
  std::uint8_t gamut = 0;
  bool high_quality = false;
  std::vector<std::uint32_t> frames;
};

Seen& seen() {
  static Seen value;
  return value;
}

void look(FrameContext& context) {
  Seen& s = seen();
  s.scene = &context.scene;
  s.registry = &context.registry;
  s.pool = &context.pool;
  s.bindings = context.bindings;
  s.transfer = context.transfer;
  s.gamut = context.gamut;
  s.high_quality = context.high_quality;
  s.frames.push_back(context.frame);
}

TEST_F(EmptyFrame, TheContextCarriesTheEnginesPartsAndThePlansTags) {
  Engine& e = engine();
  // The first image of a scene also probes its nodes once for the pipelines
  // they set; the image looked at here is the next one.
  render(4, 4);
  RecordSwap swap(e.nodes);
  e.nodes[e.schedule.front()].record = &look;
  seen() = Seen{};

  render(4, 4);

  const Seen& s = seen();
  EXPECT_EQ(s.scene, &e.scene);
  EXPECT_EQ(s.registry, &e.registry);
  ASSERT_TRUE(e.pool.has_value());
  EXPECT_EQ(s.pool, &*e.pool);
  ASSERT_TRUE(e.bindings.has_value());
  EXPECT_EQ(s.bindings, &*e.bindings);
  EXPECT_EQ(s.transfer, 1);
  EXPECT_EQ(s.gamut, 2);
  EXPECT_TRUE(s.high_quality);
  // The temporal counter after each sample's preparation: a fresh start
  // for every image.
  std::vector<std::uint32_t> frames(32);
  std::iota(frames.begin(), frames.end(), 1u);
  EXPECT_EQ(s.frames, frames);
}

TEST_F(EmptyFrame, ImagesAreTightRowsOfOpaquePixels) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    std::size_t bytes;
  };
  const std::vector<Case> cases = {
      {3, 2, 24},
      {65, 3, 780},  // rows of 260 bytes read with a pitch of 512
      {64, 2, 512},  // rows exactly one copy pitch long
      {1, 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    const RenderedImage image = render(c.width, c.height);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    ASSERT_EQ(image.pixels.size(), c.bytes);
    // The tonemap covers every pixel with the opaque default backdrop; a
    // row padding byte left in the image would read as alpha 0.
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
      ASSERT_EQ(image.pixels[i], std::byte{255}) << i;
    }
    EXPECT_EQ(engine().last_width, c.width);
    EXPECT_EQ(engine().last_height, c.height);
    EXPECT_FALSE(engine().drawing_scene.has_value());
    EXPECT_EQ(webgpu::testing::check_text(engine().device), "ok");
  }
  EXPECT_EQ(engine().quality.tier, QualityTier::Standard);
  EXPECT_TRUE(engine().quality.offline);
}

// Every sample records the schedule in order, except that the nodes whose
// products no node reads (tonemap and overlays: the output image; the clear
// of the segment ids, which picking reads after the image) run for the last
// sample alone.
TEST_F(EmptyFrame, EachSampleUploadsOnceAndRecordsEveryNodeInScheduleOrder) {
  Engine& e = engine();
  // Past the probe of the scene's first image (counted below).
  render(3, 2);
  RecordSwap swap(e.nodes);
  for (std::uint32_t i = 0; i < e.nodes.size(); ++i) e.nodes[i].record = kTracers[i];
  calls().clear();
  const std::uint64_t writes = e.scene.frame_upload.writes();
  const std::uint64_t frame = e.frame_counter;

  render(3, 2);

  const std::vector<std::string_view> last_only{"clear categorical segment ids", "HDR tonemap",
                                                "screen overlays"};
  std::vector<std::uint32_t> expected;
  for (int sample = 0; sample < 32; ++sample) {
    for (const std::uint32_t index : e.schedule) {
      const bool last = std::find(last_only.begin(), last_only.end(), e.nodes[index].name) !=
                        last_only.end();
      if (!last || sample == 31) expected.push_back(index);
    }
  }
  EXPECT_EQ(e.schedule.size(), 29u);
  EXPECT_EQ(expected.size(), 29u * 32u - 3u * 31u);
  EXPECT_EQ(calls(), expected);
  EXPECT_EQ(e.scene.frame_upload.writes() - writes, 32u);
  EXPECT_EQ(e.frame_counter, frame + 1);
}

// The first image of a scene, a revision of it or an image size records
// every scheduled node once more, ahead of the samples, into an encoder
// that submits nothing: the probe for pipelines still to compile. The same
// scene at the same size is not probed again.
TEST_F(EmptyFrame, OnlyAChangedSceneOrPoolProbesItsNodes) {
  Engine& e = engine();
  render(5, 3);
  RecordSwap swap(e.nodes);
  for (std::uint32_t i = 0; i < e.nodes.size(); ++i) e.nodes[i].record = kTracers[i];
  const std::size_t per_image = 29u * 32u - 3u * 31u;
  struct Case {
    std::uint32_t width;
    std::size_t records;
  };
  // Same size: no probe; a new size: one probe, then none.
  for (const Case& c : {Case{5, per_image}, Case{9, per_image + 29u}, Case{9, per_image}}) {
    SCOPED_TRACE(c.width);
    calls().clear();
    render(c.width, 3);
    EXPECT_EQ(calls().size(), c.records);
  }
}

TEST_F(EmptyFrame, SecondImageOfTheSameSizeKeepsThePool) {
  Engine& e = engine();
  FrameTimes first;
  render(7, 5, &first);
  ASSERT_TRUE(e.pool.has_value());
  const WGPUTexture texture = e.pool->textures.front().texture.raw();

  FrameTimes second;
  render(7, 5, &second);
  EXPECT_FALSE(second.pool_rebuilt);
  ASSERT_TRUE(e.pool.has_value());
  EXPECT_EQ(e.pool->textures.front().texture.raw(), texture);
  EXPECT_TRUE(e.bindings.has_value());
  EXPECT_EQ(webgpu::testing::check_text(e.device), "ok");

  FrameTimes resized;
  render(7, 6, &resized);
  EXPECT_TRUE(resized.pool_rebuilt);
  EXPECT_EQ(e.pool->height, 6u);
}

TEST_F(EmptyFrame, TheOutputTargetIsTheImage) {
  Engine& e = engine();
  RecordSwap swap(e.nodes);
  int writers = 0;
  for (PassNode& node : e.nodes) {
    if (node.writes.contains(kOutputTarget)) {
      node.record = &clear_output;
      ++writers;
    }
  }
  ASSERT_GT(writers, 0);

  const RenderedImage image = render(65, 3);
  ASSERT_EQ(image.pixels.size(), 780u);
  const std::array<std::byte, 4> cleared{std::byte{51}, std::byte{102}, std::byte{153},
                                         std::byte{255}};
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    ASSERT_EQ(image.pixels[i], cleared[0]) << i;
    ASSERT_EQ(image.pixels[i + 1], cleared[1]) << i;
    ASSERT_EQ(image.pixels[i + 2], cleared[2]) << i;
    ASSERT_EQ(image.pixels[i + 3], cleared[3]) << i;
  }
  EXPECT_EQ(webgpu::testing::check_text(e.device), "ok");
}

TEST_F(EmptyFrame, TheScenesStoreReachesTheGpuScene) {
  Engine& e = engine();
  const core::Scene empty;
  auto blank = render_image(e, empty, testing::empty_scene_camera(1.0f), 16, 16);
  ASSERT_TRUE(blank.ok()) << blank.error().text();
  EXPECT_EQ(e.scene.revisions.identity, empty.identity());
  EXPECT_TRUE(e.scene.structures.empty());
  EXPECT_TRUE(e.scene.slots.empty());
  EXPECT_EQ(webgpu::testing::check_text(e.device), "ok");

  auto made = core::Scene::from_source(core::testing::provider_for("1aki.cif"));
  ASSERT_TRUE(made.ok());
  core::Scene aki = std::move(made).value();
  auto all = aki.add_structure_selection(core::StructureHandle{}, core::AtomSelection::all());
  ASSERT_TRUE(all.ok());
  core::StoredRepresentation spacefill;
  spacefill.representation.kind = core::RepresentationKind::Spacefill;
  spacefill.representation.target =
      core::RepresentationTarget{0, all.value().raw.index, all.value().raw.generation};
  aki.representations.insert(spacefill);
  aki.raise_revision(core::kRepresentationsRevision);
  aki.raise_revision(core::kRepresentationPlanRevision);

  auto drawn = render_image(e, aki, testing::empty_scene_camera(1.0f), 16, 16);
  ASSERT_TRUE(drawn.ok()) << drawn.error().text();
  EXPECT_EQ(e.scene.revisions.identity, aki.identity());
  ASSERT_EQ(e.scene.structures.size(), 1u);
  EXPECT_EQ(e.scene.assets.size(), 1u);
  ASSERT_EQ(e.scene.slots.size(), 1u);
  EXPECT_TRUE(e.scene.slots[0].visible);
  EXPECT_EQ(e.scene.screen_tile_count, 4u);
  // The structure's model record and the instruction buffer exist.
  EXPECT_TRUE(e.scene.structures[0].model_transform.has_value());
  EXPECT_TRUE(e.scene.visual_programs.buffer.has_value());
  EXPECT_EQ(webgpu::testing::check_text(e.device), "ok");

  // Back to the empty store: its structures and slots are gone.
  auto again = render_image(e, empty, testing::empty_scene_camera(1.0f), 16, 16);
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_TRUE(e.scene.structures.empty());
  EXPECT_TRUE(e.scene.assets.empty());
  EXPECT_EQ(e.scene.asset_arena.pages().bytes_in_use(), 0u);
  EXPECT_EQ(webgpu::testing::check_text(e.device), "ok");
}

TEST_F(EmptyFrame, TheFocusIsResolvedBeforeAnySample) {
  Engine& e = engine();
  RecordSwap swap(e.nodes);
  for (std::uint32_t i = 0; i < e.nodes.size(); ++i) e.nodes[i].record = kTracers[i];
  const PlanDepthOfField saved = e.plan.depth_of_field;
  const math::Camera camera = testing::empty_scene_camera(1.0f);

  // A focus point behind the eye fails the image before the first sample.
  calls().clear();
  const std::uint64_t writes = e.scene.frame_upload.writes();
  e.plan.depth_of_field.focus_kind = 2;
  e.plan.depth_of_field.focus_c = camera.eye.z + 5.0f;
  const core::Scene empty;
  auto refused = render_image(e, empty, camera, 4, 4);
  e.plan.depth_of_field = saved;
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(),
            "invalid optical focus target: target must lie in front of the camera");
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(e.scene.frame_upload.writes(), writes);

  // A selection target is followed into the engine's tracker.
  auto made = core::Scene::from_source(core::testing::provider_for("1aki.cif"));
  ASSERT_TRUE(made.ok());
  core::Scene aki = std::move(made).value();
  auto all = aki.add_structure_selection(core::StructureHandle{}, core::AtomSelection::all());
  ASSERT_TRUE(all.ok());
  const FocusTarget target = FocusTarget::selection(all.value());
  e.plan.depth_of_field.focus_kind = 3;
  e.plan.depth_of_field.focus_a = target.a;
  e.plan.depth_of_field.focus_b = target.b;
  const math::Camera framing{{0, 0, 200}, {0, 0, 0}, {0, 1, 0}, camera.projection};
  auto drawn = render_image(e, aki, framing, 4, 4);
  e.plan.depth_of_field = saved;
  ASSERT_TRUE(drawn.ok()) << drawn.error().text();
  ASSERT_EQ(e.focus.centroids.size(), 1u);
  EXPECT_EQ(e.focus.centroids[0].count, aki.structure(core::StructureHandle{})->atom_count());
  EXPECT_EQ(webgpu::testing::check_text(e.device), "ok");
}

TEST_F(EmptyFrame, SizesTheReadbackCannotCarryAreRefused) {
  const core::Scene scene;
  const math::Camera camera = testing::empty_scene_camera(1.0f);
  const std::uint32_t limit = engine().device.max_texture_dimension_2d();
  for (const auto& [width, height] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {limit + 1, 1}, {1, limit + 1}}) {
    auto image = render_image(engine(), scene, camera, width, height);
    ASSERT_FALSE(image.ok()) << width << " x " << height;
    EXPECT_EQ(image.error().text(), "invalid off-screen image dimensions");
  }
}

TEST_F(EmptyFrame, ADiagnosticImageTimesEachPassAndDrawsTheSamePixels) {
  Engine& e = engine();
  auto made = core::Scene::from_source(core::testing::provider_for("1aki.cif"));
  ASSERT_TRUE(made.ok());
  core::Scene aki = std::move(made).value();
  auto all = aki.add_structure_selection(core::StructureHandle{}, core::AtomSelection::all());
  ASSERT_TRUE(all.ok());
  core::StoredRepresentation spacefill;
  spacefill.representation.kind = core::RepresentationKind::Spacefill;
  spacefill.representation.target =
      core::RepresentationTarget{0, all.value().raw.index, all.value().raw.generation};
  aki.representations.insert(spacefill);
  aki.raise_revision(core::kRepresentationsRevision);
  const math::Camera framing{{0, 0, 120}, {0, 0, 0}, {0, 1, 0},
                             math::Projection::Perspective{0.8f, 1.5f, 1.0f, 400.0f}};

  FrameTimes plain;
  auto drawn = render_image(e, aki, framing, 24, 16, &plain);
  ASSERT_TRUE(drawn.ok()) << drawn.error().text();
  EXPECT_TRUE(plain.pass_ns.empty());
  EXPECT_EQ(plain.samples, 32u);
  EXPECT_GT(plain.samples_ns, 0u);
  EXPECT_LE(plain.sync_ns + plain.samples_ns, plain.total_ns);
  EXPECT_GE(plain.samples_ns, plain.readback_ns);

  // Submitting every node alone runs the same work in the same order.
  FrameTimes diagnostic;
  diagnostic.per_pass = true;
  auto timed = render_image(e, aki, framing, 24, 16, &diagnostic);
  ASSERT_TRUE(timed.ok()) << timed.error().text();
  EXPECT_EQ(timed.value().pixels, drawn.value().pixels);
  ASSERT_EQ(diagnostic.pass_ns.size(), e.nodes.size());
  std::uint64_t passes = 0;
  for (const std::uint32_t index : e.schedule) {
    if (e.nodes[index].record == nullptr) continue;
    EXPECT_GT(diagnostic.pass_ns[index], 0u) << e.nodes[index].name;
    passes += diagnostic.pass_ns[index];
  }
  EXPECT_LE(passes, diagnostic.samples_ns);
  EXPECT_EQ(webgpu::testing::check_text(e.device), "ok");
}

}  // namespace
}  // namespace vexora::render::frame_driver_test
