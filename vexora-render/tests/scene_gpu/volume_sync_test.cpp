/*
 * Checks how volume settings become a packed uniform record, and how a scene's volumes become GPU
 * textures, bounds and drawable slots. The uniform tests run on the host alone and read the packed
 * bytes back by offset. The device tests build dense grids, add representations to a scene and
 * pass both through a harness that reconciles slots, then syncs resources, then syncs slots. What
 * a sync did is judged by its changed flag and by a counting queue whose totals run on across
 * calls. Scene edits are followed by raising the matching revision before the next sync.
 */
#include "vexora/render/scene_gpu/sync/volume_sync.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gpu_test_support.hpp"
#include "vexora/core/volume/empty_space_bounds.hpp"
#include "vexora/render/scene_gpu/volume_uniforms.hpp"

namespace vexora::render::volume_sync_test {
namespace {

using webgpu::WebGpuDevice;
using webgpu::testing::device;
using Gpu = GpuScene<WebGpuDevice>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

core::Representation volume_representation() {
  core::Representation r;
  r.kind = core::RepresentationKind::Volume;
  return r;
}

// --- VolumeUniforms (host) ---

struct SanitiseCase {
  const char* name;
  float isovalue;
  float density_scale;
  float step;
  float opacity;
  // Expected results after sanitising, not inputs. The extinction is density scale times opacity
  // once both are sanitised: 1.5 x 0.5 gives 0.75 in the first case.
  std::array<float, 4> scalar;    // min, max, level, opacity
  std::array<float, 2> sampling;  // extinction, step
};

// Finite values out of range are clamped, while non-finite ones are replaced. That is why an
// isovalue of 9 ends at 6, the top of the range, but infinity ends at the middle, (2 + 6) / 2 = 4,
// instead of the top.
TEST(VolumeUniforms, NonFiniteSettingsTakeTheirDefaults) {
  // Range (2, 6); voxel size 1.
  const SanitiseCase cases[] = {
      {"finite", 3.0f, 1.5f, 1.0f, 0.5f, {2, 6, 3, 0.5f}, {0.75f, 1.0f}},
      {"nan isovalue -> middle", kNaN, 1.0f, 1.0f, 1.0f, {2, 6, 4, 1}, {1.0f, 1.0f}},
      {"inf isovalue -> middle", kInf, 1.0f, 1.0f, 1.0f, {2, 6, 4, 1}, {1.0f, 1.0f}},
      {"isovalue clamped", 9.0f, 1.0f, 1.0f, 1.0f, {2, 6, 6, 1}, {1.0f, 1.0f}},
      {"nan step -> 0.65", 3.0f, 1.0f, kNaN, 1.0f, {2, 6, 3, 1}, {1.0f, 0.65f}},
      {"step clamped", 3.0f, 1.0f, 9.0f, 1.0f, {2, 6, 3, 1}, {1.0f, 2.0f}},
      {"nan density -> 2", 3.0f, kNaN, 1.0f, 1.0f, {2, 6, 3, 1}, {2.0f, 1.0f}},
      {"negative density -> 0", 3.0f, -4.0f, 1.0f, 1.0f, {2, 6, 3, 1}, {0.0f, 1.0f}},
      {"nan opacity -> 1", 3.0f, 1.0f, 1.0f, kNaN, {2, 6, 3, 1}, {1.0f, 1.0f}},
      {"opacity clamped", 3.0f, 1.0f, 1.0f, 3.0f, {2, 6, 3, 1}, {1.0f, 1.0f}},
  };
  for (const SanitiseCase& c : cases) {
    core::Representation r = volume_representation();
    r.volume.isovalue = c.isovalue;
    r.volume.density_scale = c.density_scale;
    r.volume.sampling_step = c.step;
    r.opacity = c.opacity;
    const VolumeUniforms u =
        VolumeUniforms::from_parts(math::Mat4{}, {4, 4, 4}, {1, 1, 1}, 2.0f, 6.0f, r);
    // The four scalar values are compared exactly, which works because they are small numbers a
    // float holds without rounding. The sampling values come from products and decimal steps, so
    // they get a tolerance.
    EXPECT_EQ(u.scalar, c.scalar) << c.name;
    EXPECT_FLOAT_EQ(u.sampling[0], c.sampling[0]) << c.name;
    EXPECT_FLOAT_EQ(u.sampling[1], c.sampling[1]) << c.name;
  }
}

TEST(VolumeUniforms, PacksPlacementTransferCropAndDefaults) {
  core::Representation r = volume_representation();
  r.volume.render_mode = 7;
  r.volume.transfer_count = 1;
  r.volume.transfer[0] = {0.5f, core::Rgba8{255, 0, 51, 255}, 0.25f};
  r.volume.transfer[1] = {9.0f, core::Rgba8{1, 2, 3, 4}, 1.0f};  // beyond the count
  math::Mat4 m;  // voxels 0.5 x 2 x 3 world units, moved by (1, 2, 3)
  m.c = {0.5f, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 1, 2, 3, 1};
  const VolumeUniforms u = VolumeUniforms::from_parts(m, {10, 17, 3}, {2, 3, 1}, 0.0f, 1.0f, r);
  const std::array<std::byte, 608> bytes = u.bytes();
  // Copying out four bytes reads the record as the shader would see it, without casting a byte
  // pointer to another type. The offsets below are therefore part of the layout: moving a field on
  // one side only breaks them.
  const auto word = [&](std::size_t offset) {
    std::uint32_t w;
    std::memcpy(&w, bytes.data() + offset, 4);
    return w;
  };
  const auto real = [&](std::size_t offset) {
    float f;
    std::memcpy(&f, bytes.data() + offset, 4);
    return f;
  };
  // The inverse takes the translation back: (1, 2, 3) -> voxel 0.
  EXPECT_FLOAT_EQ(real(64 + 0), 2.0f);
  // The matrix is column-major, so byte 48 starts its fourth column, the translation. Each entry
  // is the negated move divided by the voxel size: -1 / 0.5 = -2, -2 / 2 = -1 and -3 / 3 = -1.
  EXPECT_FLOAT_EQ(real(64 + 48), -2.0f);
  EXPECT_FLOAT_EQ(real(64 + 52), -1.0f);
  EXPECT_FLOAT_EQ(real(64 + 56), -1.0f);
  EXPECT_EQ(word(128), 10u);
  EXPECT_EQ(word(132), 17u);
  EXPECT_EQ(word(136), 3u);
  EXPECT_EQ(word(140), 8u);
  EXPECT_EQ(word(148), 3u);
  EXPECT_FLOAT_EQ(real(184), 0.5f);  // the shortest voxel edge
  // Transfer points take 16 bytes each, position first and then opacity. Their colours sit in a
  // separate array from 320 with the same stride, so point 1 is found at 208 and at 336.
  EXPECT_FLOAT_EQ(real(192), 0.5f);
  EXPECT_FLOAT_EQ(real(196), 0.25f);
  EXPECT_FLOAT_EQ(real(208), 0.0f);  // point 1 is past the count: zero
  EXPECT_FLOAT_EQ(real(320), 1.0f);
  // Colour bytes are scaled to the unit range: blue is 51 / 255 = 0.2.
  EXPECT_FLOAT_EQ(real(328), 0.2f);
  EXPECT_FLOAT_EQ(real(336), 0.0f);
  EXPECT_EQ(word(448), 1u);
  EXPECT_EQ(word(452), 7u);  // kept as given; the pipeline choice reads the slot
  // No crop: the whole grid.
  EXPECT_EQ(word(544), 0u);
  EXPECT_EQ(word(560), 10u);
  EXPECT_EQ(word(564), 17u);
  EXPECT_EQ(word(568), 3u);
  // No slice plane: z = 0.
  EXPECT_FLOAT_EQ(real(584), 1.0f);
  EXPECT_FLOAT_EQ(real(592), 0.34f);
  EXPECT_FLOAT_EQ(real(596), 0.5f);
}

TEST(VolumeUniforms, EmptySpaceCellsDoNotWrap) {
  EXPECT_EQ(empty_space_cells(0), 0u);
  EXPECT_EQ(empty_space_cells(8), 1u);
  EXPECT_EQ(empty_space_cells(9), 2u);
  // A cell spans eight voxels, rounded up. Adding 7 before dividing would wrap the 32-bit value to
  // 6 and give 0 cells; the right answer is 2^32 / 8 = 0x20000000.
  EXPECT_EQ(empty_space_cells(0xFFFFFFFFu), 0x20000000u);
}

// --- The sync steps on lavapipe ---

core::DenseVolume grid(std::uint32_t nx, std::uint32_t ny, std::uint32_t nz) {
  core::DenseVolume dense;
  dense.dims = {nx, ny, nz};
  // Widening the first factor makes the whole product 64-bit, so large dimensions cannot wrap the
  // count.
  std::vector<float> values(std::size_t{nx} * ny * nz, 0.0f);
  // Values cycle through 0 to 6, which is what the fixed minimum and maximum below describe.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 7);
  const std::array<std::uint32_t, 3> cells{empty_space_cells(nx), empty_space_cells(ny),
                                           empty_space_cells(nz)};
  auto bounds = core::build_empty_space_bounds({nx, ny, nz}, cells, values);
  // A fatal assertion cannot be used in a function that returns a value, so a failure is recorded
  // here and an empty bounds list stands in.
  EXPECT_TRUE(bounds.ok());
  dense.brick_bounds =
      std::make_shared<const std::vector<float>>(bounds.ok() ? bounds.value() : std::vector<float>{});
  // The values are moved away here, so the bounds must be built first, and the count below is
  // worked out from the dimensions.
  dense.values = std::make_shared<const std::vector<float>>(std::move(values));
  dense.value_count = std::uint64_t{nx} * ny * nz;
  dense.min_value = 0.0f;
  dense.max_value = 6.0f;
  dense.bricks = cells;
  return dense;
}

// Inserts a representation that targets the given volume by index and generation, and raises the
// representations revision. Code that inserts or edits a representation directly has to raise it
// itself.
core::RepresentationHandle add_volume_rep(core::Scene& scene, core::VolumeHandle volume,
                                          std::uint16_t order) {
  core::StoredRepresentation stored;
  stored.representation = volume_representation();
  stored.representation.target = {1, volume.raw.index, volume.raw.generation};
  stored.order = order;
  const core::RepresentationHandle handle = scene.representations.insert(stored);
  scene.raise_revision(core::kRepresentationsRevision);
  return handle;
}

struct VolumeHarness {
  Gpu gpu;
  testing::CountingQueue queue{device().queue};

  static VolumeHarness make() {
    auto built = testing::build_scene(device().device, EngineConfig{});
    EXPECT_TRUE(built.scene.has_value());
    return VolumeHarness{std::move(*built.scene)};
  }

  // The first error ends the run, so slots are not synced after a failed resource step. Both steps
  // finish before their flags are combined; putting the calls inside the `||` would skip the slots
  // whenever a resource had changed.
  RenderResult<bool> run(const core::Scene& scene) {
    reconcile_volume_slots(gpu, scene);
    auto resources = sync_volume_resources(gpu, device().device, queue, scene);
    if (!resources.ok()) return resources;
    auto slots = sync_volume_slots(gpu, device().device, queue, scene);
    if (!slots.ok()) return slots;
    return resources.value() || slots.value();
  }
};

// One suite: every test shares the binary's device and builds one scene.
TEST(VolumeSyncGpu, ReconcileSharesResourcesAndOrdersSlots) {
  VolumeHarness h = VolumeHarness::make();
  core::Scene scene;
  const core::VolumeHandle drawn = scene.volumes.insert(core::StoredVolume{grid(9, 4, 3)});
  const core::VolumeHandle overlaid = scene.volumes.insert(core::StoredVolume{grid(4, 4, 4)});
  scene.raise_revision(core::kVolumesRevision);
  // The later order is inserted first, so a slot list that merely kept insertion order would fail
  // the checks below.
  const core::RepresentationHandle late = add_volume_rep(scene, drawn, 5);
  const core::RepresentationHandle early = add_volume_rep(scene, drawn, 2);
  // A surface that only paints `overlaid` as its scalar overlay.
  core::StoredRepresentation surface;
  surface.representation.kind = core::RepresentationKind::Surface;
  surface.representation.scalar_overlay =
      core::SurfaceScalarOverlay{0.0f, overlaid.raw.index, overlaid.raw.generation, {}, {}};
  scene.representations.insert(surface);
  scene.raise_revision(core::kRepresentationsRevision);

  auto changed = h.run(scene);
  ASSERT_TRUE(changed.ok());
  EXPECT_TRUE(changed.value());
  // Three representations name two volumes: the two that draw the same volume share one resource,
  // and the overlay needs a resource although it gets no slot.
  ASSERT_EQ(h.gpu.volume_resources.size(), 2u);
  for (const auto& resource : h.gpu.volume_resources) {
    EXPECT_TRUE(resource.density_view.has_value());
    EXPECT_TRUE(resource.bounds_view.has_value());
    // This already reads 1, yet setting the volume's own revision to 1 further down must still
    // cause an upload. The two numbers are not interchangeable.
    EXPECT_EQ(resource.gpu_revision, 1u);
  }
  ASSERT_EQ(h.gpu.volume_slots.size(), 2u);  // none for the overlay
  EXPECT_EQ(h.gpu.volume_slots[0].representation, early);
  EXPECT_EQ(h.gpu.volume_slots[1].representation, late);
  for (const auto& slot : h.gpu.volume_slots) EXPECT_TRUE(slot.bind_group.has_value());
  EXPECT_EQ(h.queue.texture_writes, 4);  // two volumes, two textures each
  EXPECT_EQ(h.queue.writes, 2);          // one uniform record per slot

  // Nothing moved: no upload and no uniform write.
  changed = h.run(scene);
  ASSERT_TRUE(changed.ok());
  EXPECT_FALSE(changed.value());
  EXPECT_EQ(h.queue.texture_writes, 4);
  EXPECT_EQ(h.queue.writes, 2);

  // A new revision of the drawn volume: one re-upload, both slots rewritten,
  // the overlay's textures kept.
  scene.volumes.get(drawn)->revision = 1;
  scene.raise_revision(core::kVolumesRevision);
  changed = h.run(scene);
  ASSERT_TRUE(changed.ok());
  EXPECT_TRUE(changed.value());
  // Totals are cumulative: 4 + 2 textures for the one changed volume, and 2 + 2 uniform records
  // for the two slots that draw it.
  EXPECT_EQ(h.queue.texture_writes, 6);
  EXPECT_EQ(h.queue.writes, 4);

  // Hiding one representation drops its slot but not the shared resource.
  scene.representations.get(early)->visible = false;
  scene.raise_revision(core::kRepresentationsRevision);
  ASSERT_TRUE(h.run(scene).ok());
  ASSERT_EQ(h.gpu.volume_slots.size(), 1u);
  EXPECT_EQ(h.gpu.volume_slots[0].representation, late);
  // The remaining representation still draws the shared volume, and the surface still refers to
  // the other.
  EXPECT_EQ(h.gpu.volume_resources.size(), 2u);
  EXPECT_TRUE(device().device.errors()->check().ok());
}

TEST(VolumeSyncGpu, GridsBeyondTheDeviceLimitFailAndThinGridsAreSkipped) {
  VolumeHarness h = VolumeHarness::make();
  const std::uint32_t limit = device().device.max_texture_dimension_3d();
  {
    core::Scene scene;
    // One voxel over the limit on a single axis is enough. The other axes stay at 2, which keeps
    // the grid small and avoids the thin-grid path tested below.
    const core::VolumeHandle big = scene.volumes.insert(core::StoredVolume{grid(limit + 1, 2, 2)});
    scene.raise_revision(core::kVolumesRevision);
    add_volume_rep(scene, big, 0);
    auto result = h.run(scene);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(),
              "resource \"3-D density texture\" exceeds device limit " + std::to_string(limit));
  }
  // Each case has one axis with fewer than two voxels. The zero axis also sends an empty value
  // list through the bounds builder.
  for (const auto& dims : {std::array<std::uint32_t, 3>{1, 4, 4}, {4, 0, 4}, {4, 4, 1}}) {
    core::Scene scene;
    const core::VolumeHandle thin =
        scene.volumes.insert(core::StoredVolume{grid(dims[0], dims[1], dims[2])});
    scene.raise_revision(core::kVolumesRevision);
    scene.raise_revision(core::kVolumesRevision);  // differ from the scene above
    add_volume_rep(scene, thin, 0);
    auto result = h.run(scene);
    ASSERT_TRUE(result.ok());
    // A thin grid is not an error. It keeps its resource and slot entries but has no texture or
    // bind group, so code walking the slots has to test for the bind group before using it.
    EXPECT_FALSE(result.value());
    ASSERT_EQ(h.gpu.volume_resources.size(), 1u);
    EXPECT_FALSE(h.gpu.volume_resources[0].density.has_value());
    ASSERT_EQ(h.gpu.volume_slots.size(), 1u);
    EXPECT_FALSE(h.gpu.volume_slots[0].bind_group.has_value());
  }
  EXPECT_TRUE(device().device.errors()->check().ok());
}

}  // namespace
}  // namespace vexora::render::volume_sync_test
