// Categorical segmentations on lavapipe, with one engine shared by the
// suite: the sync steps (resources and their source ids, uploads once per
// revision, style tables, variants, the 3-D limit) on a GPU scene of the
// engine's device, 64 x 64 images of a labelled 32^3 grid holding two
// blobs, with the segment id targets read back under chosen pixels, and the
// program's label normal run by a compute entry. The images are written as
// PNGs to the build folder for a look.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine_images.hpp"
#include "frame_driver.hpp"
#include "passes/pass_harness.hpp"
#include "scene_gpu/gpu_test_support.hpp"
#include "support/library_provider.hpp"
#include "vexora/render/engine/camera_matrices.hpp"
#include "vexora/render/scene_gpu/sync/segmentation_sync.hpp"
#include "vexora/render/shaders/shader_library.hpp"

namespace vexora::render::segmentation_test {
namespace {

using testing::RenderedImage;

// One image size for the suite: render() draws at kSize and pixel_of() scales by it, so a changed
// value moves images and looked-up pixels together.
constexpr std::uint32_t kSize = 64;
constexpr std::uint32_t kGrid = 32;
// Expected in both id channels at a pixel that no segment covers. Zero cannot serve for that,
// since 0 is a real source id.
constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

// Label 1 in a ball of radius 6 around (9, 16, 16), label 2 around
// (23, 16, 16), 0 elsewhere.
std::vector<std::uint32_t> two_blobs() {
  // x varies fastest, then y, then z: voxel (9, 16, 16) is element (16 * 32 + 16) * 32 + 9 =
  // 16905. Voxels that neither ball reaches keep label 0.
  std::vector<std::uint32_t> labels(std::size_t{kGrid} * kGrid * kGrid, 0);
  const std::array<std::array<float, 3>, 2> centres{{{9, 16, 16}, {23, 16, 16}}};
  for (std::uint32_t z = 0; z < kGrid; ++z) {
    for (std::uint32_t y = 0; y < kGrid; ++y) {
      for (std::uint32_t x = 0; x < kGrid; ++x) {
        for (std::uint32_t b = 0; b < 2; ++b) {
          const float dx = static_cast<float>(x) - centres[b][0];
          const float dy = static_cast<float>(y) - centres[b][1];
          const float dz = static_cast<float>(z) - centres[b][2];
          // 36 is the squared radius, border included, so the balls cover x 3 to 15 and 17 to 29.
          // Column x = 16 stays free, no voxel is claimed twice, and the order of the two tests
          // does not matter.
          if (dx * dx + dy * dy + dz * dz <= 36.0f) {
            labels[(std::size_t{z} * kGrid + y) * kGrid + x] = b + 1;
          }
        }
      }
    }
  }
  return labels;
}

// Takes the labels by value and moves them into a shared, read-only vector. The caller must pass
// nx * ny * nz of them, x fastest, as nothing here checks the count. `at` is the world position of
// voxel (0, 0, 0).
core::StoredSegmentation segmentation_of(std::uint32_t nx, std::uint32_t ny, std::uint32_t nz,
                                         std::vector<std::uint32_t> labels,
                                         const math::Vec3& at = {0, 0, 0}) {
  core::StoredSegmentation s;
  s.dims = {nx, ny, nz};
  s.voxel_to_world = math::Mat4::translation(at);
  s.labels = std::make_shared<const std::vector<std::uint32_t>>(std::move(labels));
  return s;
}

core::SegmentStyle style(std::uint32_t label, core::Rgba8 color, float opacity = 1.0f) {
  return core::SegmentStyle{label, color, opacity};
}

const core::Rgba8 kRed{230, 30, 30, 255};
const core::Rgba8 kBlue{30, 30, 230, 255};
const core::Rgba8 kGreen{30, 230, 30, 255};

core::Representation segmentation_representation(std::vector<core::SegmentStyle> styles) {
  core::Representation r;
  r.kind = core::RepresentationKind::Segmentation;
  r.segmentation.styles = std::move(styles);
  return r;
}

core::RepresentationHandle add_representation(core::Scene& scene, core::SegmentationHandle target,
                                              core::Representation r, std::uint16_t order = 0) {
  r.target = core::RepresentationTarget{2, target.raw.index, target.raw.generation};
  core::StoredRepresentation stored;
  // The target is written into `r` before this move; the handle used for it must already be in the
  // scene, so tests add the segmentation first.
  stored.representation = std::move(r);
  stored.order = order;
  const core::RepresentationHandle handle = scene.representations.insert(stored);
  scene.raise_revision(core::kRepresentationsRevision);
  return handle;
}

core::SegmentationHandle add_segmentation(core::Scene& scene, core::StoredSegmentation s) {
  const core::SegmentationHandle handle = scene.segmentations.insert(std::move(s));
  scene.raise_revision(core::kSegmentationsRevision);
  return handle;
}

// Down -z onto `centre` (by default the grid's) from 74 units away.
math::Camera front(const math::Vec3& centre = {16, 16, 16}) {
  // At the target's distance the view is 2 * 74 * tan(22.5 degrees), about 61.3 units high, for 64
  // pixels: roughly one pixel per voxel, with the 32-voxel grid filling about half the image.
  // pixel_of() repeats the projection's numbers, so both have to change together.
  return math::Camera{{centre.x, centre.y, centre.z + 74},
                      centre,
                      {0, 1, 0},
                      math::Projection::Perspective{0.7853982f, 1.0f, 0.5f, 500.0f}};
}

// The pixel (from the top-left corner) that a world point projects to.
std::array<std::uint32_t, 2> pixel_of(const math::Vec3& p,
                                      const math::Vec3& centre = {16, 16, 16}) {
  // Pass the same centre that the image was rendered with, or the pixel belongs to another view.
  const math::Camera camera = front(centre);
  const math::Mat4 view = look_at(camera.eye, camera.target, camera.up);
  const math::Mat4 projection = reversed_perspective(0.7853982f, 1.0f, 0.5f, 500.0f);
  const Vec4 clip = transform(multiply(projection, view), Vec4{p.x, p.y, p.z, 1.0f});
  // The division by w gives -1 to 1, which is scaled to 0 to 64 and cut to a whole pixel. For (9,
  // 16, 22) the depth is 68, x is -7 / 28.17 = -0.249, and the column is 24.05, so 24. The point
  // must lie in view: a negative float has no defined unsigned value.
  const float x = (clip[0] / clip[3] * 0.5f + 0.5f) * kSize;
  // y is turned over because clip space points up while pixel rows count down from the top.
  const float y = (0.5f - clip[1] / clip[3] * 0.5f) * kSize;
  return {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
}

using Pixel = std::array<int, 4>;

Pixel pixel_at(const RenderedImage& image, const std::array<std::uint32_t, 2>& at) {
  // Rows are packed without padding, four bytes to a pixel: pixel (24, 32) starts at byte (32 * 64
  // + 24) * 4 = 8288. A position past the end throws from at() rather than reading stray memory.
  const std::size_t i = (std::size_t{at[1]} * image.width + at[0]) * 4;
  Pixel p{};
  for (std::size_t c = 0; c < 4; ++c) p[c] = std::to_integer<int>(image.pixels.at(i + c));
  return p;
}

// Fixture around the engine that the base suite sets up once. Tests that draw go through render()
// and then ids_at(), which reads what that last image left in the engine; the sync tests use only
// its device and queue, with a GPU scene of their own.
class CategoricalSegmentations : public testing::PassSuite {
 protected:
  static void SetUpTestSuite() {
    PassSuite::SetUpTestSuite();
    // The base set-up may leave no engine; the quality settings are then skipped instead of
    // written through a null pointer.
    if (!engine_) return;
    // Set once on the shared engine, so these settings hold for each test of the suite.
    engine_->quality.offline = true;
    engine_->quality.tier = QualityTier::Minimal;
  }

  static RenderedImage render(const core::Scene& scene, const std::string& name,
                              const math::Vec3& centre = {16, 16, 16}) {
    return testing::render_written(*engine_, scene, front(centre), kSize, kSize, name);
  }

  // The segment source id and label under a pixel of the last image.
  static std::array<std::uint32_t, 2> ids_at(const std::array<std::uint32_t, 2>& at) {
    // Reads the engine's targets, not a saved image, so call it after the render in question and
    // before another one. The result can be an error or hold no texels; both count as a failure.
    auto texels = testing::read_pick_texels(*engine_, at[0], at[1]);
    if (!texels.ok() || !texels.value()) {
      ADD_FAILURE() << "no pick texels at " << at[0] << ", " << at[1];
      // The failure is already recorded here; the zeros only let the test run on, and they match
      // none of the id pairs that the tests expect.
      return {0, 0};
    }
    return {texels.value()->segment_source, texels.value()->segment_label};
  }
};

// The sync steps on a GPU scene of their own, counting queue writes.
struct SyncHarness {
  // Kept between calls of run(), which is what lets a test see that a second run reuses resources
  // and slots.
  GpuScene<webgpu::WebGpuDevice> gpu;
  // Passes work on to the engine's queue while counting it. The counts run on over the whole test,
  // so expectations are totals, not writes per run.
  testing::CountingQueue queue;

  RenderResult<bool> run(Engine& engine, const core::Scene& scene) {
    // The order matters: entries are first matched to the scene, then the label textures are
    // brought up to date, and the slots come last because they depend on the source ids and
    // textures of the resources. An error ends the run at that step.
    reconcile_segmentations(gpu, scene);
    auto resources = sync_segmentation_resources(gpu, engine.device, queue, scene);
    if (!resources.ok()) return resources;
    auto slots = sync_segmentation_slots(gpu, engine.device, queue, scene);
    if (!slots.ok()) return slots;
    // True when either step reports a change.
    return resources.value() || slots.value();
  }
};

std::optional<SyncHarness> sync_harness(Engine& engine) {
  auto built = testing::build_scene(engine.device, EngineConfig{});
  if (!built.scene) {
    ADD_FAILURE() << "no GPU scene";
    return std::nullopt;
  }
  // The GPU scene is moved out of the build result, so the harness owns it; the queue is a
  // counting wrapper over the engine's.
  return SyncHarness{std::move(*built.scene), testing::CountingQueue{engine.queue}};
}

TEST_F(CategoricalSegmentations, ResourcesAreNumberedSharedAndUploadedOncePerRevision) {
  std::optional<SyncHarness> h = sync_harness(engine());
  ASSERT_TRUE(h);
  core::Scene scene;
  const core::SegmentationHandle first =
      add_segmentation(scene, segmentation_of(4, 3, 2, std::vector<std::uint32_t>(24, 1)));
  const core::SegmentationHandle second =
      add_segmentation(scene, segmentation_of(2, 2, 2, std::vector<std::uint32_t>(8, 2)));
  // Labels 1 to 3, small enough for a table indexed directly by label.
  const std::vector<core::SegmentStyle> three{style(1, kRed), style(2, kBlue), style(3, kGreen)};
  // Inserted with orders 5, 2 and 9, so that slots sorted by order (early, on_second, late) differ
  // from insertion order.
  const core::RepresentationHandle on_second =
      add_representation(scene, second, segmentation_representation(three), 5);
  const core::RepresentationHandle early =
      add_representation(scene, first, segmentation_representation(three), 2);
  const core::RepresentationHandle late =
      add_representation(scene, first, segmentation_representation(three), 9);

  auto changed = h->run(engine(), scene);
  ASSERT_TRUE(changed.ok()) << changed.error().text();
  EXPECT_TRUE(changed.value());
  // Three representations but two segmentations: the two that show `first` share one resource and
  // one source id.
  ASSERT_EQ(h->gpu.segmentation_resources.size(), 2u);
  EXPECT_EQ(h->gpu.segmentation_resources[0].segmentation, first);
  EXPECT_EQ(h->gpu.segmentation_resources[0].source_id, 0u);
  EXPECT_EQ(h->gpu.segmentation_resources[1].segmentation, second);
  EXPECT_EQ(h->gpu.segmentation_resources[1].source_id, 1u);
  ASSERT_EQ(h->gpu.segmentation_slots.size(), 3u);
  EXPECT_EQ(h->gpu.segmentation_slots[0].representation, early);
  EXPECT_EQ(h->gpu.segmentation_slots[1].representation, on_second);
  EXPECT_EQ(h->gpu.segmentation_slots[2].representation, late);
  for (const auto& slot : h->gpu.segmentation_slots) {
    EXPECT_TRUE(is_segmentation_drawable(slot));
    EXPECT_EQ(slot.variant, 0);
    // The direct table has an entry for each label from 0 up to the highest: labels 1 to 3 need
    // four entries of 32 bytes.
    EXPECT_EQ(slot.styles_bytes, 4u * 32u);
  }
  // One upload for each segmentation, not for each slot.
  EXPECT_EQ(h->queue.texture_writes, 2);
  EXPECT_EQ(h->queue.writes, 6);  // uniforms and styles of each slot

  // Nothing moved: no upload and no write.
  changed = h->run(engine(), scene);
  ASSERT_TRUE(changed.ok());
  EXPECT_FALSE(changed.value());
  EXPECT_EQ(h->queue.texture_writes, 2);
  EXPECT_EQ(h->queue.writes, 6);

  // A new order key moves a slot; it keeps its buffers and group, and
  // nothing is written.
  scene.representations.get(late)->order = 1;
  scene.raise_revision(core::kRepresentationsRevision);
  changed = h->run(engine(), scene);
  ASSERT_TRUE(changed.ok());
  // Orders are now 1, 2 and 5. The slots change places, yet the run reports no change, because no
  // GPU data had to be made or written.
  EXPECT_FALSE(changed.value());
  ASSERT_EQ(h->gpu.segmentation_slots.size(), 3u);
  EXPECT_EQ(h->gpu.segmentation_slots[0].representation, late);
  EXPECT_EQ(h->gpu.segmentation_slots[1].representation, early);
  EXPECT_TRUE(is_segmentation_drawable(h->gpu.segmentation_slots[0]));
  EXPECT_EQ(h->queue.writes, 6);

  // Hiding both representations of the first segmentation moves the second
  // to position 0: its slot is rebuilt with the new source id, but its
  // labels are not uploaded again.
  scene.representations.get(early)->visible = false;
  scene.representations.get(late)->visible = false;
  scene.raise_revision(core::kRepresentationsRevision);
  changed = h->run(engine(), scene);
  ASSERT_TRUE(changed.ok());
  EXPECT_TRUE(changed.value());
  ASSERT_EQ(h->gpu.segmentation_resources.size(), 1u);
  EXPECT_EQ(h->gpu.segmentation_resources[0].source_id, 0u);
  ASSERT_EQ(h->gpu.segmentation_slots.size(), 1u);
  // The stamp records what the slot was built from. The source id in it went from 1 to 0, which is
  // why the slot had to be rebuilt.
  EXPECT_EQ(h->gpu.segmentation_slots[0].stamp->source_id, 0u);
  EXPECT_EQ(h->queue.texture_writes, 2);
  // 6 earlier writes plus the uniforms and styles of the one rebuilt slot.
  EXPECT_EQ(h->queue.writes, 8);

  // A new revision of the labels: one upload, the slot rebuilt.
  scene.segmentations.get(second)->revision = 1;
  scene.raise_revision(core::kSegmentationsRevision);
  ASSERT_TRUE(h->run(engine(), scene).ok());
  EXPECT_EQ(h->queue.texture_writes, 3);
  // The GPU side holds a value one above the label revision: revision 1 is seen here as 2.
  EXPECT_EQ(h->gpu.segmentation_resources[0].gpu_revision, 2u);
  // 8 earlier writes plus the same two for the slot, rebuilt around the new labels.
  EXPECT_EQ(h->queue.writes, 10);

  // More styles: a larger table, the style buffer made again at its size.
  core::StoredRepresentation* stored = scene.representations.get(on_second);
  for (std::uint32_t label = 4; label <= 9; ++label) {
    stored->representation.segmentation.styles.push_back(style(label, kGreen));
  }
  // Only the representation's own revision goes up here, not the scene's; the sync has to notice
  // the new styles from that alone.
  ++stored->revision;
  ASSERT_TRUE(h->run(engine(), scene).ok());
  // Labels now run to 9, so the direct table needs entries 0 to 9: ten times 32 bytes.
  EXPECT_EQ(h->gpu.segmentation_slots[0].styles_bytes, 10u * 32u);
  // WebGPU does not return validation errors from the call that caused them, so they are collected
  // here once the work is done.
  EXPECT_TRUE(engine().device.errors()->check().ok());
}

TEST_F(CategoricalSegmentations, VariantsFollowTheTableAndTheSlicePlane) {
  std::optional<SyncHarness> h = sync_harness(engine());
  ASSERT_TRUE(h);
  core::Scene scene;
  const core::SegmentationHandle s =
      add_segmentation(scene, segmentation_of(2, 2, 2, std::vector<std::uint32_t>(8, 5)));
  const std::array<float, 4> plane{0, 0, 1, -1};
  struct Case {
    const char* name;
    std::vector<core::SegmentStyle> styles;
    bool slice;
    // The expected numbers add up from two choices: 1 for a slice plane and 2 for a hashed table,
    // so a hashed slice is 3.
    std::uint8_t variant;
    std::uint8_t has_styles;
  };
  // Label 2000000 forces the hashed table: indexed directly it would need 2000001 entries of 32
  // bytes, about 64 MB, for two styles.
  const std::vector<Case> cases{
      {"direct volume", {style(1, kRed), style(2, kBlue)}, false, 0, 1},
      {"direct slice", {style(1, kRed), style(2, kBlue)}, true, 1, 1},
      {"hashed volume", {style(5, kRed), style(2000000, kBlue)}, false, 2, 1},
      {"hashed slice", {style(5, kRed), style(2000000, kBlue)}, true, 3, 1},
      {"no styles: hashed, nothing drawn", {}, false, 2, 0},
  };
  // The representations share order 0, so the slots are expected in insertion order; the checks
  // below rely on that when they pair slot i with case i.
  for (const Case& c : cases) {
    core::Representation r = segmentation_representation(c.styles);
    if (c.slice) r.segmentation.slice_plane = plane;
    add_representation(scene, s, std::move(r));
  }
  ASSERT_TRUE(h->run(engine(), scene).ok());
  ASSERT_EQ(h->gpu.segmentation_slots.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto& slot = h->gpu.segmentation_slots[i];
    EXPECT_EQ(slot.variant, cases[i].variant);
    EXPECT_EQ(slot.has_styles, cases[i].has_styles);
    // The bind group exists even with no styles. What keeps that slot from being drawn is
    // has_styles being 0.
    EXPECT_TRUE(slot.bind_group.has_value());
    EXPECT_EQ(is_segmentation_drawable(slot), cases[i].has_styles != 0);
  }
  // The table without styles still takes one 32-byte entry, since WebGPU does not allow an empty
  // buffer binding.
  EXPECT_EQ(h->gpu.segmentation_slots.back().styles_bytes, 32u);
  EXPECT_TRUE(engine().device.errors()->check().ok());
}

TEST_F(CategoricalSegmentations, GridsBeyondTheDeviceLimitFail) {
  std::optional<SyncHarness> h = sync_harness(engine());
  ASSERT_TRUE(h);
  // Asked of the device instead of fixed, so the test holds whatever limit the adapter has.
  const std::uint32_t limit = engine().device.max_texture_dimension_3d();
  core::Scene scene;
  // Only y goes over the limit, by one. With x and z at 1 the grid needs just limit + 1 labels, so
  // the test stays small.
  const core::SegmentationHandle big = add_segmentation(
      scene, segmentation_of(1, limit + 1, 1, std::vector<std::uint32_t>(limit + 1, 1)));
  add_representation(scene, big, segmentation_representation({style(1, kRed)}));
  auto result = h->run(engine(), scene);
  ASSERT_FALSE(result.ok());
  const std::string expected =
      "resource \"3-D categorical segmentation texture\" exceeds device limit ";
  EXPECT_EQ(result.error().text(), expected + std::to_string(limit));
  // The resource entry is there, but without a texture: the size is refused before the device is
  // asked for one. That is also why the device has no error to report below.
  EXPECT_FALSE(h->gpu.segmentation_resources[0].labels.has_value());
  EXPECT_TRUE(engine().device.errors()->check().ok());
}

TEST_F(CategoricalSegmentations, BlobsShowTheirStyleColoursAndWriteTheirIds) {
  core::Scene scene;
  const core::SegmentationHandle blobs =
      add_segmentation(scene, segmentation_of(kGrid, kGrid, kGrid, two_blobs()));
  add_representation(scene, blobs, segmentation_representation({style(1, kRed), style(2, kBlue)}));
  const RenderedImage image = render(scene, "segmentation_blobs");
  ASSERT_FALSE(image.pixels.empty());

  // z = 22 is the front of each ball, 16 + 6, facing the camera. The two points land on columns 24
  // and 39 of row 32.
  const auto red = pixel_of({9, 16, 22});
  const auto blue = pixel_of({23, 16, 22});
  const auto between = pixel_of({16, 27, 22});  // inside the grid, outside both blobs
  const Pixel r = pixel_at(image, red);
  const Pixel b = pixel_at(image, blue);
  EXPECT_EQ(r[3], 255);
  EXPECT_EQ(b[3], 255);
  // Shading changes the brightness, so channels are compared with each other instead of with the
  // style colour. The styles differ by 200 between channels, which leaves room above the margin of
  // 60.
  EXPECT_GT(r[0], r[1] + 60) << "red blob";
  EXPECT_GT(r[0], r[2] + 60) << "red blob";
  EXPECT_GT(b[2], b[0] + 60) << "blue blob";
  EXPECT_GT(b[2], b[1] + 60) << "blue blob";
  // Whole discs, not a rim: most of a row through each blob's centre shows
  // its colour.
  for (const auto& [centre, channel] : {std::pair{red, 0}, std::pair{blue, 2}}) {
    int coloured = 0;
    for (std::uint32_t dx = 0; dx < 7; ++dx) {
      // Seven pixels around the centre, columns 21 to 27 for red. A ball is about 12 pixels wide,
      // so they all lie inside it.
      const Pixel p = pixel_at(image, {centre[0] - 3 + dx, centre[1]});
      coloured += p[channel] > p[1] + 60 ? 1 : 0;
    }
    // One pixel of the seven may miss the margin.
    EXPECT_GE(coloured, 6) << "channel " << channel;
  }
  // The sole segmentation has source id 0, so the two blobs differ only by label.
  EXPECT_EQ(ids_at(red), (std::array<std::uint32_t, 2>{0, 1}));
  EXPECT_EQ(ids_at(blue), (std::array<std::uint32_t, 2>{0, 2}));
  // The ray crosses the grid through voxels of label 0 only; these must leave the id targets at
  // their empty value.
  EXPECT_EQ(ids_at(between), (std::array<std::uint32_t, 2>{kEmpty, kEmpty}));
}

TEST_F(CategoricalSegmentations, ASecondSegmentationWritesSourceIdOne) {
  core::Scene scene;
  const core::SegmentationHandle blobs =
      add_segmentation(scene, segmentation_of(kGrid, kGrid, kGrid, two_blobs()));
  // A 4^3 block of label 7 below the blobs, in front of the grid's empty
  // lower part.
  const core::SegmentationHandle block = add_segmentation(
      scene, segmentation_of(4, 4, 4, std::vector<std::uint32_t>(64, 7), {14, 2, 28}));
  // Added before the block, so the blobs take source id 0 and the block takes 1.
  add_representation(scene, blobs, segmentation_representation({style(1, kRed), style(2, kBlue)}));
  add_representation(scene, block, segmentation_representation({style(7, kGreen)}));
  const RenderedImage image = render(scene, "segmentation_two_sources");
  ASSERT_FALSE(image.pixels.empty());
  // The middle of the block's front face: its voxel centres span x 14 to 17, y 2 to 5 and z 28 to
  // 31. The point falls on pixel (31, 48).
  const auto green = pixel_of({15.5f, 3.5f, 31});
  const Pixel g = pixel_at(image, green);
  EXPECT_GT(g[1], g[0] + 60);
  EXPECT_EQ(ids_at(green), (std::array<std::uint32_t, 2>{1, 7}));
  // The blobs must keep their own source id when a second segmentation is drawn.
  EXPECT_EQ(ids_at(pixel_of({9, 16, 22})), (std::array<std::uint32_t, 2>{0, 1}));
}

// Atoms bound the full-screen passes to the pixels they reach; a
// segmentation beside them, outside their rectangle, still shows. The
// molecule spans x -13 .. 11 (y -11 .. 12) at the left of the image, the
// blobs lie at x 29 and 43.
TEST_F(CategoricalSegmentations, ShowsAwayFromTheAtoms) {
  auto made = core::Scene::from_source(core::testing::provider_for("1l2y.cif"));
  ASSERT_TRUE(made.ok());
  core::Scene scene = std::move(made).value();
  auto all = scene.add_structure_selection(core::StructureHandle{}, core::AtomSelection::all());
  ASSERT_TRUE(all.ok());
  core::StoredRepresentation atoms;
  atoms.representation.target =
      core::RepresentationTarget{0, all.value().raw.index, all.value().raw.generation};
  scene.representations.insert(atoms);
  const math::Vec3 centre{18, 0, 0};
  // The shift moves the ball centres to (29, 0, 0) and (43, 0, 0), so their fronts lie at z = 6.
  const core::SegmentationHandle blobs =
      add_segmentation(scene, segmentation_of(kGrid, kGrid, kGrid, two_blobs(), {20, -16, -16}));
  add_representation(scene, blobs, segmentation_representation({style(1, kRed), style(2, kBlue)}));
  testing::FrameTimes times;
  // Rendered directly and not through render(), because the test also needs the frame's times.
  auto rendered = testing::render_image(engine(), scene, front(centre), kSize, kSize, &times);
  ASSERT_TRUE(rendered.ok()) << rendered.error().text();
  const RenderedImage& image = rendered.value();
  // The whole image: nothing bounds where a segmentation draws.
  EXPECT_FALSE(times.reach.has_value());
  for (const auto& [at, channel, label] :
       {std::tuple{pixel_of({29, 0, 6}, centre), 0, 1u}, {pixel_of({43, 0, 6}, centre), 2, 2u}}) {
    // The points fall on columns 44 and 60, while the molecule's right end at x = 11 projects to
    // about column 25.
    const Pixel p = pixel_at(image, at);
    EXPECT_GT(p[channel], p[1] + 60) << "label " << label;
    EXPECT_EQ(ids_at(at), (std::array<std::uint32_t, 2>{0, label}));
  }
}

// segment_normal of the program itself, run by a compute entry appended to
// the composed module: identity view and placement, so the view-space
// normal is the voxel-space one. A 4^3 grid of label 5 for x <= 1 and 6
// beyond.
TEST_F(CategoricalSegmentations, NormalsComeFromLabelChanges) {
  namespace wg = webgpu;
  using V = wg::WebGpuDevice::Values;
  Engine& e = engine();
  auto composed = shaders::compose_file("segmentation/segmentation.wgsl");
  ASSERT_TRUE(composed.ok());
  // The added entry writes its results to group 3, clear of groups 0 to 2, which the pipeline
  // below lays out for the module's own bindings.
  const std::string source = composed.value() + R"(
@group(3) @binding(0) var<storage, read_write> normals: array<vec4<f32>>;
@compute @workgroup_size(1) fn normal_main() {
  normals[0] = vec4<f32>(segment_normal(vec3<f32>(0.0, 1.0, 1.0), 5u), 0.0);
  normals[1] = vec4<f32>(segment_normal(vec3<f32>(3.0, 3.0, 3.0), 6u), 0.0);
  normals[2] = vec4<f32>(segment_normal(vec3<f32>(1.2, 1.0, 1.0), 5u), 0.0);
  normals[3] = vec4<f32>(segment_normal(vec3<f32>(2.0, 2.0, 0.0), 6u), 0.0);
}
)";
  wg::WebGpuShaderModule module = wg::testing::make_module(e.device, source);

  std::vector<std::uint32_t> labels(64);
  // i % 4 is x, as x varies fastest: columns 0 and 1 get label 5, columns 2 and 3 label 6, alike
  // in each row and slice.
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = i % 4 <= 1 ? 5 : 6;
  wg::WebGpuTexture texture = wg::testing::make_texture(
      e.device, {"normal labels", 4, 4, 4, V::texture_binding | V::texture_copy_dst,
                 V::format_r32_uint, V::dimension_3d});
  // 16 bytes to a row (four 32-bit labels) and four rows to a slice.
  e.queue.write_texture(
      texture, wg::TextureWrite{std::as_bytes(std::span(labels)), {0, 0, 0}, {4, 4, 4}, 16, 4});
  wg::WebGpuTextureView view = e.device.create_texture_view(texture);

  const std::vector<core::SegmentStyle> styles{style(5, kRed)};
  core::StoredSegmentation grid = segmentation_of(4, 4, 4, labels);
  const SegmentationUniforms u = SegmentationUniforms::from(
      grid, segmentation_representation(styles), 0, SegmentLookup::build(styles));
  const std::array<std::byte, 320> uniform_bytes = u.bytes();
  std::array<float, 260> frame{};  // 1040 bytes; the view first, identity
  // Elements 0, 5, 10 and 15 are the diagonal of the leading 4 x 4 matrix. The rest of the frame
  // stays zero.
  for (std::size_t i = 0; i < 4; ++i) frame[i * 5] = 1.0f;
  const auto uniform = [&](const void* data, std::size_t size, const char* label) {
    // COPY_DST is needed for the write that follows. The queue copies the bytes during that call,
    // so the source data need not outlive it.
    wg::WebGpuBuffer b = wg::testing::make_buffer(
        e.device, size, wg::BufferUsage::UNIFORM | wg::BufferUsage::COPY_DST, label);
    e.queue.write_buffer(b, 0, wg::testing::bytes_of(data, size));
    return b;
  };
  wg::WebGpuBuffer frame_buffer = uniform(frame.data(), sizeof(frame), "normal frame");
  wg::WebGpuBuffer volume_buffer =
      uniform(uniform_bytes.data(), uniform_bytes.size(), "normal segmentation");
  // Never written, since nothing reads them, but the bind group has to supply a buffer for each
  // binding in its layout.
  wg::WebGpuBuffer pages =
      wg::testing::make_buffer(e.device, 64, wg::BufferUsage::STORAGE, "normal pages");
  wg::WebGpuBuffer sparse =
      wg::testing::make_buffer(e.device, 48, wg::BufferUsage::UNIFORM, "normal sparse");
  // Room for four vec4 results of 16 bytes. WebGPU does not let a storage buffer be mapped for
  // reading, so it also gets COPY_SRC for the copy to staging.
  wg::WebGpuBuffer out = wg::testing::make_buffer(
      e.device, 64, wg::BufferUsage::STORAGE | wg::BufferUsage::COPY_SRC, "normals");

  const auto compute = wg::ShaderStage::COMPUTE;
  wg::WebGpuBindGroupLayout frame_layout =
      e.device.create_bind_group_layout({"normal frame", {{0, compute, V::kind_uniform, 0}}});
  // Layouts are matched to groups by position. Group 1 is unused here, and this placeholder keeps
  // the grid at group 2.
  wg::WebGpuBindGroupLayout empty_layout = e.device.create_bind_group_layout({"normal empty", {}});
  // The sparse page bindings are declared by the module but never read.
  wg::WebGpuBindGroupLayout grid_layout =
      e.device.create_bind_group_layout({"normal grid",
                                         {{0, compute, V::kind_texture_3d_uint, 0},
                                          {1, compute, V::kind_uniform, 0},
                                          {3, compute, V::kind_storage, V::param_read_only},
                                          {4, compute, V::kind_uniform, 0}}});
  wg::WebGpuBindGroupLayout out_layout =
      e.device.create_bind_group_layout({"normal out", {{0, compute, V::kind_storage, 0}}});
  auto pipeline =
      e.device.create_compute_pipeline({"segment normals",
                                        {&frame_layout, &empty_layout, &grid_layout, &out_layout},
                                        module,
                                        "normal_main"});
  ASSERT_TRUE(pipeline.ok()) << pipeline.error().text();
  wg::WebGpuBindGroup frame_group = e.device.create_bind_group(
      {"normal frame", std::cref(frame_layout), {{0, wg::BufferBinding{frame_buffer}}}});
  wg::WebGpuBindGroup empty_group =
      e.device.create_bind_group({"normal empty", std::cref(empty_layout), {}});
  wg::WebGpuBindGroup grid_group =
      e.device.create_bind_group({"normal grid",
                                  std::cref(grid_layout),
                                  {{0, wg::TextureViewBinding{std::cref(view)}},
                                   {1, wg::BufferBinding{volume_buffer}},
                                   {3, wg::BufferBinding{pages}},
                                   {4, wg::BufferBinding{sparse}}}});
  wg::WebGpuBindGroup out_group = e.device.create_bind_group(
      {"normal out", std::cref(out_layout), {{0, wg::BufferBinding{out}}}});
  wg::WebGpuCommandEncoder encoder = e.device.create_command_encoder();
  {
    // The pass has its own block so that it is over before the copy below is recorded; an encoder
    // takes no other commands while a pass is open.
    wg::WebGpuComputePass pass = encoder.begin_compute_pass({"segment normals", std::nullopt});
    pass.set_pipeline(pipeline.value());
    pass.set_bind_group(0, frame_group);
    pass.set_bind_group(1, empty_group);
    pass.set_bind_group(2, grid_group);
    pass.set_bind_group(3, out_group);
    pass.dispatch(1, 1, 1);
  }
  wg::WebGpuBuffer staging = wg::testing::make_buffer(
      e.device, 64, wg::BufferUsage::MAP_READ | wg::BufferUsage::COPY_DST, "normals staging");
  encoder.copy_buffer_to_buffer(out, staging, 64);
  e.queue.submit(std::move(encoder));
  auto read = e.queue.read_buffer_blocking(e.device, staging, 64);
  ASSERT_TRUE(read.ok());
  const std::vector<float> n = wg::testing::as<float>(read.value());
  ASSERT_EQ(n.size(), 16u);
  using N = std::array<float, 3>;
  // Drops the fourth component, which the shader sets to 0. Exact comparison works because the
  // expected normals are plain axis directions.
  const auto normal = [&](std::size_t i) { return N{n[4 * i], n[4 * i + 1], n[4 * i + 2]}; };
  // Every neighbour equal (the grid's edge clamps to the voxel itself).
  EXPECT_EQ(normal(0), (N{0, 0, 1}));
  // At corner (3, 3, 3) the neighbours inside the grid are all label 6 and the outer ones clamp to
  // the voxel. With no change of label to point along, the normal falls back to +z, towards the
  // viewer in view space.
  EXPECT_EQ(normal(1), (N{0, 0, 1}));
  // Label 5 with label 6 at +x: the normal points out of label 5, to +x.
  // The sample rounds to the same voxel 0.2 off its centre.
  EXPECT_EQ(normal(2), (N{1, 0, 0}));
  // Label 6 with label 5 at -x.
  EXPECT_EQ(normal(3), (N{-1, 0, 0}));
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

}  // namespace
}  // namespace vexora::render::segmentation_test
