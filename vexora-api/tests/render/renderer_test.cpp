// The renderer front end: the configuration it opens the engine with, and,
// on lavapipe with one renderer for the suite, the size checks, the tight
// rows read back, the tier and sample count of every image, a real entry
// drawn as a cartoon, and a failed image that leaves the renderer usable.
// Images stay small (at most 64 x 64, besides one row as wide as the
// device allows).
#include "vexora/api/render/renderer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gpu_helpers.hpp"
#include "support/library_provider.hpp"
#include "test_device.hpp"
#include "vexora/api/patch.hpp"
#include "vexora/api/render/framing.hpp"
#include "vexora/api/representation/spec.hpp"
#include "vexora/render/engine/graph_setup.hpp"
#include "vexora/render/graph/node.hpp"
#include "vexora/render/passes/frame_context.hpp"

namespace vexora::api::renderer_test {
namespace {

using render::QualityTier;
using render::RenderedImage;

TEST(RendererProfile, TheEngineConfigurationIsFixedBesidesTheProfile) {
  struct Case {
    std::uint16_t fps;
    std::uint8_t quality;
    bool illustrative;
    bool adaptive;
  };
  const std::vector<Case> cases = {
      {0, kQualityAuto, false, true},
      {60, kQualityInteractive, false, false},
      {30, kQualityPublication, true, false},
      {5000, 7, false, false},  // an unknown kind is neither auto nor publication
  };
  const render::ResolvedRenderPlan plain = render::RenderProfile{}.resolve();
  const render::ResolvedRenderPlan illustrated = render::RenderProfile::illustrative().resolve();
  ASSERT_FALSE(plain == illustrated);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.quality));
    const render::EngineConfig config = Renderer::engine_config(c.fps, c.quality);
    EXPECT_EQ(config.profile.layers.size(), c.illustrative ? 1u : 0u);
    EXPECT_TRUE(config.profile.resolve() == (c.illustrative ? illustrated : plain));
    EXPECT_EQ(config.arena_page_size, 65536u);
    EXPECT_EQ(config.upload_capacity, 262144u);
    EXPECT_EQ(config.upload_tickets, 256u);
    EXPECT_EQ(config.upload_epoch_budget, 262144u);
    EXPECT_EQ(config.upload_in_flight_budget, 262144u);
    EXPECT_EQ(config.upload_alignment, 256u);
    EXPECT_EQ(config.upload_command_capacity, 1024u);
    EXPECT_EQ(config.residency_slots, 1024u);
    EXPECT_EQ(config.arena_page_count, 256u);
    EXPECT_EQ(config.host_budgets,
              (std::array<std::uint64_t, 5>{536870912, 67108864, 536870912, 268435456, 134217728}));
    EXPECT_EQ(config.ledger_budget, 268435456u);
    EXPECT_EQ(config.target_frame_rate, c.fps);
    EXPECT_EQ(config.adaptive, c.adaptive);
    EXPECT_EQ(config.width, 1280u);
    EXPECT_EQ(config.height, 800u);
    EXPECT_EQ(config.picking_capacity, 1024u);
    EXPECT_FALSE(config.offline);
  }
}

// Counts the recordings of one pass node while it is in place, and records
// the node as it was.
class NodeCounter {
 public:
  explicit NodeCounter(render::PassNode& node) : node_(node), saved_(node.record) {
    original() = node.record;
    count() = 0;
    node.record = &counted;
  }
  ~NodeCounter() { node_.record = saved_; }
  NodeCounter(const NodeCounter&) = delete;
  NodeCounter& operator=(const NodeCounter&) = delete;

  static int& count() {
    static int value = 0;
    return value;
  }

 private:
  static render::RecordFn& original() {
    static render::RecordFn fn = nullptr;
    return fn;
  }
  static void counted(render::FrameContext& context) {
    ++count();
    if (original() != nullptr) original()(context);
  }

  render::PassNode& node_;
  render::RecordFn saved_;
};

// The engine's state as the renderer was opened, before any image.
struct Opened {
  QualityTier tier = QualityTier::Minimal;
  bool offline = true;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class RendererOnLavapipe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The renderer opens a device of its own: the binary's shared one goes.
    webgpu::testing::close_device();
    auto made = Renderer::with_profile(webgpu::testing::library(), 60, kQualityInteractive);
    ASSERT_TRUE(made.ok()) << made.error().text();
    renderer_.emplace(std::move(made).value());
    const render::Engine& e = renderer_->engine;
    opened_ = Opened{e.quality.tier, e.quality.offline, e.width, e.height};

    provider_ = core::testing::provider_for("1aki.cif");
    auto bare = Scene::create(provider_);
    ASSERT_TRUE(bare.ok()) << bare.error().text();
    bare_.emplace(std::move(bare).value());
  }
  static void TearDownTestSuite() {
    bare_.reset();
    renderer_.reset();
    provider_.reset();
  }

  void SetUp() override { ASSERT_TRUE(renderer_.has_value()); }

  static Renderer& renderer() { return *renderer_; }
  static render::Engine& engine() { return renderer_->engine; }
  static const Scene& bare() { return *bare_; }

  // A live scene of 1aki changed by one patch.
  static Scene patched(PatchOperation operation) {
    auto made = Scene::create(provider_);
    EXPECT_TRUE(made.ok());
    Scene scene = std::move(made).value();
    auto applied = scene.apply(ScenePatch{0, {std::move(operation)}});
    EXPECT_TRUE(applied.ok()) << applied.error().text();
    return scene;
  }

  // 1aki with every atom drawn as a cartoon (the default representation).
  static Scene cartoon() {
    RepresentationSpec spec;
    spec.common.structure = StructureId{1};
    Scene scene = patched({PatchOperation::AddRepresentation{RepresentationId{1}, spec}});
    EXPECT_EQ(scene.store.representations.len(), 1u);
    return scene;
  }

  static RenderedImage render(const Scene& scene, std::uint32_t width, std::uint32_t height,
                              render::FrameTimes* times = nullptr) {
    auto image = renderer().render_image(scene, width, height, times);
    if (!image.ok()) {
      ADD_FAILURE() << image.error().text();
      return {};
    }
    EXPECT_EQ(webgpu::testing::check_text(engine().device), "ok");
    return std::move(image).value();
  }

  static inline std::optional<Renderer> renderer_;
  static inline Opened opened_;
  static inline std::shared_ptr<const core::testing::LibraryProvider> provider_;
  static inline std::optional<Scene> bare_;
};

TEST_F(RendererOnLavapipe, OpensAtTierReducedWithoutRayQueries) {
  // As opened, before any image.
  EXPECT_EQ(opened_.tier, QualityTier::Reduced);
  EXPECT_FALSE(opened_.offline);
  EXPECT_EQ(opened_.width, 1280u);
  EXPECT_EQ(opened_.height, 800u);

  const render::Engine& e = engine();
  EXPECT_EQ(renderer().target_fps, 60);
  EXPECT_EQ(renderer().quality, kQualityInteractive);
  EXPECT_EQ(e.quality.target_frame_rate, 60);
  EXPECT_EQ(e.quality.frame_budget_ns, 16666666u);
  EXPECT_FALSE(e.quality.adaptive);
  EXPECT_TRUE(e.plan == render::RenderProfile{}.resolve());
  // No surface: the image is Rgba8Unorm and never swapped.
  EXPECT_FALSE(e.surface.has_value());
  EXPECT_EQ(e.output_format, render::transient_format::Rgba8Unorm);
  // No ray queries on lavapipe: the hardware-quality pipelines stay absent.
  EXPECT_FALSE(e.device.has_capability(webgpu::kCapabilityRayQuery));
  ASSERT_TRUE(e.registry.ambient_occlusion_pass.has_value());
  EXPECT_FALSE(e.registry.ambient_occlusion_pass->hardware.has_value());
  // The limit the sides are checked against is the one opening requested.
  const std::uint32_t limit = e.device.max_texture_dimension_2d();
  EXPECT_GE(limit, 64u);
  RecordProperty("texture_size_limit", std::to_string(limit));
}

TEST_F(RendererOnLavapipe, AZeroSideIsRefusedBeforeAnyGpuWork) {
  const render::Engine& e = engine();
  const std::uint64_t frames = e.frame_counter;
  const std::uint64_t submissions = e.queue.next_submission();
  const QualityTier tier = e.quality.tier;
  const bool offline = e.quality.offline;
  const std::uint32_t last[2] = {e.last_width, e.last_height};
  for (const auto& [width, height] : {std::pair{0u, 10u}, std::pair{10u, 0u}, std::pair{0u, 0u}}) {
    SCOPED_TRACE(::testing::Message() << width << " x " << height);
    auto refused = renderer().render_image(bare(), width, height);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), Error::Kind::InvalidSpec);
    EXPECT_EQ(refused.error().text(),
              "invalid scene specification: image width and height must be non-zero");
  }
  EXPECT_EQ(e.frame_counter, frames);
  EXPECT_EQ(e.queue.next_submission(), submissions);
  EXPECT_EQ(e.quality.tier, tier);
  EXPECT_EQ(e.quality.offline, offline);
  EXPECT_EQ(e.last_width, last[0]);
  EXPECT_EQ(e.last_height, last[1]);
}

TEST_F(RendererOnLavapipe, SidesAreCheckedAgainstTheDeviceTextureLimit) {
  const render::Engine& e = engine();
  const std::uint32_t limit = e.device.max_texture_dimension_2d();
  const std::uint64_t frames = e.frame_counter;
  for (const auto& [width, height] : {std::pair{limit + 1, 1u}, std::pair{1u, limit + 1}}) {
    SCOPED_TRACE(::testing::Message() << width << " x " << height);
    auto refused = renderer().render_image(bare(), width, height);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), Error::Kind::Render);
    EXPECT_EQ(refused.error().text(), "invalid off-screen image dimensions");
  }
  EXPECT_EQ(e.frame_counter, frames);

  const RenderedImage widest = render(bare(), limit, 1);
  EXPECT_EQ(widest.width, limit);
  EXPECT_EQ(widest.height, 1u);
  EXPECT_EQ(widest.pixels.size(), std::size_t{limit} * 4);
  EXPECT_EQ(e.last_width, limit);
  EXPECT_EQ(e.last_height, 1u);
}

TEST_F(RendererOnLavapipe, RowsAreReadBackTightTopRowFirst) {
  const RenderedImage one = render(bare(), 1, 1);
  EXPECT_EQ(one.pixels.size(), 4u);
  EXPECT_EQ(one.pixels[3], std::byte{255});

  // Rows of 260 bytes read back 512 bytes apart. The backdrop is a
  // vertical gradient, lighter at the top, with a light pool on the centre
  // column: away from the centre each row is one colour. A padding byte
  // left in the image reads as 0 (the readback buffer starts zeroed) and
  // breaks a row's run; rows read bottom first would grow lighter.
  const RenderedImage image = render(bare(), 65, 3);
  EXPECT_EQ(image.width, 65u);
  EXPECT_EQ(image.height, 3u);
  ASSERT_EQ(image.pixels.size(), 780u);
  auto pixel = [&](std::size_t x, std::size_t y) {
    const std::byte* p = &image.pixels[(y * 65 + x) * 4];
    return std::array<int, 4>{int(p[0]), int(p[1]), int(p[2]), int(p[3])};
  };
  for (std::size_t y = 0; y < 3; ++y) {
    EXPECT_EQ(pixel(0, y)[3], 255);
    for (std::size_t x = 0; x < 65; ++x) {
      SCOPED_TRACE(::testing::Message() << "pixel " << x << ", " << y);
      EXPECT_EQ(pixel(x, y)[3], 255);
      if (x + 8 <= 32 || x >= 32 + 8) {
        EXPECT_EQ(pixel(x, y), pixel(0, y));
      }
    }
  }
  for (std::size_t channel = 0; channel < 3; ++channel) {
    EXPECT_GT(pixel(0, 0)[channel], pixel(0, 1)[channel]);
    EXPECT_GT(pixel(0, 1)[channel], pixel(0, 2)[channel]);
  }
  EXPECT_EQ(engine().last_width, 65u);
  EXPECT_EQ(engine().last_height, 3u);
  EXPECT_FALSE(engine().drawing_scene.has_value());
  // Without a camera in the document the scene framed itself.
  ASSERT_TRUE(engine().temporal.previous_camera.has_value());
  EXPECT_EQ(*engine().temporal.previous_camera, framing_camera(bare().store, 65.0f / 3.0f));
}

TEST_F(RendererOnLavapipe, EveryImageIsThirtyTwoSamplesAtTierStandard) {
  render::Engine& e = engine();
  ASSERT_FALSE(e.schedule.empty());
  // Past the probe of the first image at this size, which records the
  // node once more and submits nothing.
  render(bare(), 4, 4);
  NodeCounter counter(e.nodes[e.schedule.front()]);
  for (int image = 0; image < 2; ++image) {
    SCOPED_TRACE(image);
    NodeCounter::count() = 0;
    const std::uint64_t frames = e.frame_counter;
    const std::uint64_t tracked = e.queue.next_submission();
    render(bare(), 4, 4);
    // One recording of the node per sample, and of the samples only the
    // last submission is tracked.
    EXPECT_EQ(NodeCounter::count(), 32);
    EXPECT_EQ(e.queue.next_submission(), tracked + 1);
    EXPECT_EQ(e.frame_counter, frames + 1);
    EXPECT_EQ(e.quality.tier, QualityTier::Standard);
    EXPECT_TRUE(e.quality.offline);
    EXPECT_EQ(e.temporal.sample_count, 32u);
    // Nothing writes or resolves frame timestamps, so no frame time is
    // ever measured.
    EXPECT_EQ(e.quality.smoothed_frame_time_ns, 0u);
  }
}

// The interaction state written by a focus patch decides the camera of a
// scene without one.
TEST_F(RendererOnLavapipe, AFocusedSelectionIsFramed) {
  const Scene focused = patched({PatchOperation::SetFocus{Selection(std::string("resid 1"))}});
  const FocusedBounds bounds = focused_bounds(focused.store);
  ASSERT_TRUE(bounds.seen);
  const math::Camera expected = framing_camera_for(bounds.box, 1.0f);
  ASSERT_FALSE(expected == framing_camera_for(focused.store.world_aabb(), 1.0f));
  render(focused, 4, 4);
  ASSERT_TRUE(engine().temporal.previous_camera.has_value());
  EXPECT_EQ(*engine().temporal.previous_camera, expected);
}

TEST_F(RendererOnLavapipe, ACartoonIsDrawnAndAnUnchangedSceneRebuildsNothing) {
  const RenderedImage background = render(bare(), 64, 64);
  const Scene scene = cartoon();
  const RenderedImage first = render(scene, 64, 64);
  ASSERT_EQ(first.pixels.size(), background.pixels.size());
  std::size_t drawn = 0;
  for (std::size_t i = 0; i < first.pixels.size(); i += 4) {
    for (std::size_t k = 0; k < 3; ++k) {
      if (first.pixels[i + k] != background.pixels[i + k]) {
        ++drawn;
        break;
      }
    }
  }
  EXPECT_GT(drawn, 64u) << "the cartoon covers too few pixels";
  EXPECT_LT(drawn, 64u * 64u) << "the cartoon should leave background around it";

  const webgpu::CompilationCounts compiled = engine().device.compilations();
  render::FrameTimes times;
  const RenderedImage second = render(scene, 64, 64, &times);
  EXPECT_EQ(second.pixels.size(), first.pixels.size());
  EXPECT_FALSE(times.pool_rebuilt);
  EXPECT_EQ(times.samples, 32u);
  EXPECT_EQ(engine().device.compilations(), compiled);
}

// A device error pending when an image starts fails that image alone: the
// last image's size, which bounds picking, stays the previous image's.
TEST_F(RendererOnLavapipe, AFailedImageKeepsTheLastSizeAndTheRendererUsable) {
  render::Engine& e = engine();
  render(bare(), 32, 32);
  ASSERT_EQ(e.last_width, 32u);

  // An invalid command: a copy past the end of both buffers.
  {
    auto source = webgpu::testing::make_buffer(
        e.device, 16, webgpu::BufferUsage::COPY_SRC | webgpu::BufferUsage::COPY_DST, "source");
    auto target =
        webgpu::testing::make_buffer(e.device, 16, webgpu::BufferUsage::COPY_DST, "target");
    webgpu::WebGpuCommandEncoder encoder = e.device.create_command_encoder();
    encoder.copy_buffer_to_buffer(source, target, 64);
    e.queue.submit(std::move(encoder));
  }
  auto failed = renderer().render_image(bare(), 64, 64);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), Error::Kind::Render);
  EXPECT_EQ(failed.error().text().rfind("GPU runtime operation failed: ", 0), 0u)
      << failed.error().text();
  EXPECT_EQ(e.last_width, 32u);
  EXPECT_EQ(e.last_height, 32u);

  const RenderedImage next = render(bare(), 64, 64);
  EXPECT_EQ(next.pixels.size(), 64u * 64u * 4u);
  EXPECT_EQ(e.last_width, 64u);
  EXPECT_EQ(e.last_height, 64u);
}

TEST_F(RendererOnLavapipe, PickStaysWithinTheLastImageAndThePooledTextures) {
  render::Engine& e = engine();
  const Scene scene = cartoon();
  render(scene, 24, 16);
  for (const auto& [x, y] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {24, 0}, {0, 16}, {4000000000u, 3}}) {
    auto outside = renderer().pick(x, y);
    ASSERT_TRUE(outside.ok()) << outside.error().text();
    EXPECT_FALSE(outside.value().has_value()) << x << "," << y;
  }
  auto corner = renderer().pick(0, 0);
  ASSERT_TRUE(corner.ok()) << corner.error().text();
  EXPECT_FALSE(corner.value().has_value());

  // Bounds recorded beyond the pooled textures (their size can lag the
  // bounds): the pixel past the textures answers nothing, and no copy from
  // beyond them reaches the device.
  const std::uint32_t pooled_width = e.width;
  const std::uint32_t pooled_height = e.height;
  e.last_width = pooled_width + 64;
  e.last_height = pooled_height + 64;
  auto beyond = renderer().pick(pooled_width + 8, pooled_height + 8);
  e.last_width = 24;
  e.last_height = 16;
  ASSERT_TRUE(beyond.ok()) << beyond.error().text();
  EXPECT_FALSE(beyond.value().has_value());
  EXPECT_EQ(webgpu::testing::check_text(e.device), "ok");
}

// A categorical segmentation filling the box of 1aki, labelled 7 and 9 in
// quadrants across x and y: a pick on it answers the label at the
// pixel and no dataset, chunk or row.
TEST_F(RendererOnLavapipe, APickOnASegmentationAnswersItsLabel) {
  auto made = Scene::create(provider_);
  ASSERT_TRUE(made.ok()) << made.error().text();
  Scene scene = std::move(made).value();
  const math::Aabb box = scene.store.world_aabb();
  ASSERT_FALSE(box.is_empty());
  constexpr std::uint32_t kCells = 8;
  core::StoredSegmentation grid;
  grid.dims = {kCells, kCells, kCells};
  const math::Vec3 extent{box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z};
  math::Mat4 to_world = math::Mat4::translation(box.min);
  to_world.c[0] = extent.x / (kCells - 1);
  to_world.c[5] = extent.y / (kCells - 1);
  to_world.c[10] = extent.z / (kCells - 1);
  grid.voxel_to_world = to_world;
  std::vector<std::uint32_t> labels(std::size_t{kCells} * kCells * kCells);
  // Quadrants across x and y: two labels face the camera along any axis.
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const bool low_x = i % kCells < kCells / 2;
    const bool low_y = i / kCells % kCells < kCells / 2;
    labels[i] = low_x == low_y ? 7 : 9;
  }
  grid.labels = std::make_shared<const std::vector<std::uint32_t>>(std::move(labels));
  const core::SegmentationHandle target = scene.store.segmentations.insert(std::move(grid));
  scene.store.raise_revision(core::kSegmentationsRevision);
  core::StoredRepresentation shown;
  shown.representation.kind = core::RepresentationKind::Segmentation;
  shown.representation.segmentation.styles = {{7, core::Rgba8{200, 40, 40, 255}, 1.0f},
                                              {9, core::Rgba8{40, 40, 200, 255}, 1.0f}};
  shown.representation.target =
      core::RepresentationTarget{2, target.raw.index, target.raw.generation};
  scene.store.representations.insert(shown);
  scene.store.raise_revision(core::kRepresentationsRevision);
  scene.store.raise_revision(core::kRepresentationPlanRevision);

  render(scene, 64, 64);
  std::array<std::size_t, 2> found{};  // picks of label 7, of label 9
  for (std::uint32_t i = 0; i < 64; ++i) {
    const std::uint32_t x = 4 + 8 * (i % 8);
    const std::uint32_t y = 4 + 8 * (i / 8);
    auto hit = renderer().pick(x, y);
    ASSERT_TRUE(hit.ok()) << hit.error().text();
    if (!hit.value()) continue;
    const PickAnswer& answer = *hit.value();
    EXPECT_EQ(answer.kind, kVolumeSegmentKind) << x << ", " << y;
    EXPECT_FALSE(answer.dataset.has_value());
    EXPECT_FALSE(answer.chunk.has_value());
    EXPECT_FALSE(answer.row.has_value());
    ASSERT_TRUE(answer.volume_label.has_value());
    const std::uint32_t label = *answer.volume_label;
    ASSERT_TRUE(label == 7 || label == 9) << label;
    ++found[label == 7 ? 0 : 1];
  }
  // Both labels show, whichever axis the framing looks along.
  EXPECT_GT(found[0], 0u);
  EXPECT_GT(found[1], 0u);
}

}  // namespace
}  // namespace vexora::api::renderer_test
