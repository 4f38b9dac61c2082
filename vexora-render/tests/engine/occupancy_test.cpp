// Occupancy grids on lavapipe, with one engine shared by the suite: a few
// atoms of a hand-made structure deposited into small grids whose voxel
// space is the structure's model space, read back after tiny images (the
// frame prologue records the accumulation), and one image of an occupancy
// drawn by the volume program.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_images.hpp"
#include "frame_driver.hpp"
#include "gpu_helpers.hpp"
#include "passes/pass_harness.hpp"
#include "support/library_provider.hpp"
#include "test_device.hpp"
#include "vexora/render/scene_gpu/gpu_occupancy.hpp"

namespace vexora::render::occupancy_test {
namespace {

namespace wg = webgpu;
using math::Vec3;
using testing::RenderedImage;

constexpr std::uint32_t kUnit = 4096;  // one deposit weight unit, fixed point

struct Grid {
  std::array<std::uint32_t, 3> dims{4, 4, 4};
  std::vector<std::uint32_t> rows;
  float decay = 1.0f;
  float weight = 1.0f;
  float maximum = 8.0f;
};

// One structure of the given atoms (model space = world space) and one
// occupancy volume drawn by a volume representation.
struct OccupancyScene {
  core::Scene scene;
  core::StructureHandle structure;
  core::VolumeHandle volume;
  std::uint64_t frame = 0;

  OccupancyScene(const std::vector<Vec3>& atoms, const Grid& grid, std::uint32_t render_mode = 1) {
    auto asset = core::StructureAsset::from_source(
        core::testing::plain_provider(atoms, std::vector<std::uint8_t>(atoms.size(), 6)),
        scene.next_dataset_id());
    EXPECT_TRUE(asset.ok());
    structure = scene.add_asset(std::move(asset).value());
    core::OccupancySource source;
    source.rows = std::make_shared<const std::vector<std::uint32_t>>(grid.rows);
    source.dims = {grid.dims[0], grid.dims[1], grid.dims[2]};
    source.decay = grid.decay;
    source.deposit_weight = grid.weight;
    source.maximum = grid.maximum;
    source.owner = structure;
    volume = scene.volumes.insert(core::StoredVolume{source});
    scene.raise_revision(core::kVolumesRevision);
    core::StoredRepresentation stored;
    stored.representation.kind = core::RepresentationKind::Volume;
    stored.representation.target = {1, volume.raw.index, volume.raw.generation};
    stored.representation.volume.render_mode = render_mode;
    stored.representation.volume.isovalue = 0.5f;
    stored.representation.volume.transfer_count = 2;
    stored.representation.volume.transfer[0] = {0.05f, core::Rgba8{255, 255, 255, 255}, 0.0f};
    stored.representation.volume.transfer[1] = {1.0f, core::Rgba8{255, 128, 0, 255}, 1.0f};
    scene.representations.insert(stored);
    scene.raise_revision(core::kRepresentationsRevision);
  }

  // The atoms at new positions, as a trajectory segment that rests on its
  // first frame: a new coordinate revision, with exactly these positions.
  void move(const std::vector<Vec3>& atoms) {
    auto positions = std::make_shared<const std::vector<Vec3>>(atoms);
    auto name = std::make_shared<const std::string>("test");
    auto segment = core::TrajectorySegment::make({positions, name, frame, 0.0f},
                                                 {positions, name, frame + 1, 1.0f}, 0.0f);
    frame += 2;
    ASSERT_TRUE(segment.ok());
    ASSERT_TRUE(scene.set_trajectory_segment(structure, std::move(segment).value()).ok());
  }

  core::OccupancySource& source() {
    return std::get<core::OccupancySource>(scene.volumes.get(volume)->data);
  }
};

std::size_t at(const std::array<std::uint32_t, 3>& dims, std::uint32_t x, std::uint32_t y,
               std::uint32_t z) {
  return x + std::size_t{dims[0]} * (y + std::size_t{dims[1]} * z);
}

// --- Host side: uniforms, build checks, slot uniforms ---

TEST(OccupancyUniforms, PackTheInverseParametersAndCounts) {
  core::OccupancySource source;
  source.rows =
      std::make_shared<const std::vector<std::uint32_t>>(std::vector<std::uint32_t>{4, 9, 2});
  // Voxels of 0.5 x 2 x 4 model units, the grid's origin at (1, 2, 3).
  source.voxel_to_model.c = {0.5f, 0, 0, 0, 0, 2, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1};
  source.dims = {17, 8, 9};
  source.deposit_weight = 0.25f;
  source.maximum = 3.0f;
  struct Case {
    float decay;
    float held;
  };
  for (const Case c : {Case{0.5f, 0.5f}, Case{2.0f, 1.0f}, Case{-1.0f, 0.0f},
                       Case{std::numeric_limits<float>::infinity(), 1.0f}}) {
    source.decay = c.decay;
    const OccupancyUniforms u = OccupancyUniforms::of(source);
    EXPECT_FLOAT_EQ(u.parameters[0], c.held) << c.decay;
    EXPECT_FLOAT_EQ(u.parameters[1], 1024.0f);
    EXPECT_FLOAT_EQ(u.parameters[2], 12288.0f);
    EXPECT_FLOAT_EQ(u.parameters[3], 1.0f / 4096.0f);
    // The inverse takes the origin back to voxel 0 and scales by the
    // reciprocal edges.
    EXPECT_FLOAT_EQ(u.model_to_voxel[0], 2.0f);
    EXPECT_FLOAT_EQ(u.model_to_voxel[5], 0.5f);
    EXPECT_FLOAT_EQ(u.model_to_voxel[10], 0.25f);
    EXPECT_FLOAT_EQ(u.model_to_voxel[12], -2.0f);
    EXPECT_FLOAT_EQ(u.model_to_voxel[13], -1.0f);
    EXPECT_FLOAT_EQ(u.model_to_voxel[14], -0.75f);
    EXPECT_EQ(u.dimensions, (std::array<std::uint32_t, 4>{17, 8, 9, 0}));
    EXPECT_EQ(u.macro_dimensions, (std::array<std::uint32_t, 4>{3, 1, 2, 0}));
    EXPECT_EQ(u.counts, (std::array<std::uint32_t, 4>{3, 17 * 8 * 9, 6, 8}));
  }
}

TEST(OccupancyUniforms, BuildChecksNameTheFirstLimitPassed) {
  struct Case {
    std::array<std::uint32_t, 3> dims;
    std::uint32_t limit;
    const char* refused;  // null: accepted
  };
  const Case cases[] = {
      {{2048, 2048, 1023}, 2048, nullptr},
      {{2049, 2, 2}, 2048, "resource \"occupancy 3-D texture\" exceeds device limit 2048"},
      {{2, 2, 2049}, 2048, "resource \"occupancy 3-D texture\" exceeds device limit 2048"},
      // 2^32 voxels: one too many for a 32-bit index.
      {{2048, 2048, 1024},
       2048,
       "resource \"occupancy voxel count\" exceeds device limit 4294967295"},
      {{0xFFFFFFF8u, 1, 1}, 0xFFFFFFFFu, nullptr},
      {{0xFFFFFFF9u, 1, 1},
       0xFFFFFFFFu,
       "resource \"occupancy macro dimensions\" exceeds device limit 4294967295"},
      {{1, 1, 0xFFFFFFF9u},
       0xFFFFFFFFu,
       "resource \"occupancy macro dimensions\" exceeds device limit 4294967295"},
  };
  for (const Case& c : cases) {
    core::OccupancySource source;
    source.dims = {c.dims[0], c.dims[1], c.dims[2]};
    const std::optional<gpu::GpuError> refused = occupancy_limits(source, c.limit);
    if (c.refused == nullptr) {
      EXPECT_FALSE(refused.has_value()) << refused->text();
    } else {
      ASSERT_TRUE(refused.has_value()) << c.refused;
      EXPECT_EQ(refused->text(), c.refused);
    }
  }
  EXPECT_EQ(occupancy_cells(0xFFFFFFF8u), 0x1FFFFFFFu);
  EXPECT_EQ(occupancy_cells(0xFFFFFFFFu), 0x1FFFFFFFu);
  EXPECT_EQ(occupancy_cells(9), 2u);
}

TEST(OccupancyUniforms, SlotsArePlacedByTheModelMatrixOverTheGrid) {
  core::OccupancySource source;
  source.voxel_to_model = math::Mat4::translation({1, 0, 0});
  source.voxel_to_model.c[0] = 2.0f;  // voxels 2 units wide along x
  source.dims = {10, 4, 4};
  source.maximum = 5.0f;
  core::Scene scene;
  auto asset = core::StructureAsset::from_source(core::testing::plain_provider({{0, 0, 0}}, {6}),
                                                 scene.next_dataset_id());
  ASSERT_TRUE(asset.ok());
  core::PlacedStructure& placed = *scene.structure(scene.add_asset(std::move(asset).value()));
  placed.placement = math::Mat4::translation({0, 0, 7});
  core::Representation r;
  r.kind = core::RepresentationKind::Volume;
  r.volume.isovalue = std::numeric_limits<float>::quiet_NaN();
  const VolumeUniforms u = VolumeUniforms::new_occupancy(source, placed, r);
  EXPECT_FLOAT_EQ(u.voxel_to_world[0], 2.0f);
  EXPECT_FLOAT_EQ(u.voxel_to_world[12], 1.0f);
  EXPECT_FLOAT_EQ(u.voxel_to_world[14], 7.0f);
  EXPECT_EQ(u.empty_space_dimensions, (std::array<std::uint32_t, 4>{2, 1, 1, 0}));
  // The range (0, maximum): a level that is not a number takes its middle.
  EXPECT_EQ(u.scalar, (std::array<float, 4>{0.0f, 5.0f, 2.5f, 1.0f}));
  EXPECT_FLOAT_EQ(u.sampling[2], 1.0f);  // the shortest voxel edge
}

class OccupancyGrids : public testing::PassSuite {
 protected:
  static void SetUpTestSuite() {
    PassSuite::SetUpTestSuite();
    if (!engine_) return;
    engine_->quality.offline = true;
    engine_->quality.tier = QualityTier::Minimal;
  }

  // One 8 x 8 image; whether any sample's prologue recorded an accumulation.
  static bool frame(const OccupancyScene& s) {
    FrameTimes times;
    auto image = testing::render_image(engine(), s.scene, camera(), 8, 8, &times);
    EXPECT_TRUE(image.ok()) << image.error().text();
    EXPECT_EQ(wg::testing::check_text(engine().device), "ok");
    bool recorded = false;
    for (const FramePrologue& p : times.prologues) recorded |= p.occupancies;
    return recorded;
  }

  static math::Camera camera() {
    return math::Camera{{2, 2, 40},
                        {2, 2, 2},
                        {0, 1, 0},
                        math::Projection::Perspective{0.7853982f, 1.0f, 1.0f, 100.0f}};
  }

  static GpuOccupancy<wg::WebGpuDevice>* occupancy() {
    auto& resources = engine().scene.volume_resources;
    if (resources.size() != 1 || !resources[0].occupancy) return nullptr;
    return &*resources[0].occupancy;
  }

  static std::vector<std::uint32_t> grid_words() {
    GpuOccupancy<wg::WebGpuDevice>* o = occupancy();
    if (o == nullptr) {
      ADD_FAILURE() << "no occupancy";
      return {};
    }
    return testing::read_words(engine(), o->grid, o->voxel_count * 4);
  }

  // Replaces the grid's words (no copy can reach a storage-only buffer).
  static void seed_grid(const std::vector<std::uint32_t>& words) {
    GpuOccupancy<wg::WebGpuDevice>* o = occupancy();
    ASSERT_NE(o, nullptr);
    const wg::WebGpuDevice& device = engine().device;
    wg::WebGpuBuffer source = wg::testing::make_buffer(
        device, words.size() * 4, wg::BufferUsage::STORAGE | wg::BufferUsage::COPY_DST, "seed");
    engine().queue.write_buffer(source, 0, wg::testing::bytes_of(words.data(), words.size() * 4));
    wg::WebGpuShaderModule module = wg::testing::make_module(device, R"(
@group(0) @binding(0) var<storage, read> source: array<u32>;
@group(0) @binding(1) var<storage, read_write> grid: array<u32>;
@compute @workgroup_size(64) fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x < arrayLength(&source)) { grid[id.x] = source[id.x]; }
}
)");
    wg::WebGpuBindGroupLayout layout = device.create_bind_group_layout(
        {"group0: seed",
         {{0, wg::ShaderStage::COMPUTE, 1, 1}, {1, wg::ShaderStage::COMPUTE, 1, 0}}});
    auto pipeline = device.create_compute_pipeline({"seed", {&layout}, module, "main"});
    ASSERT_TRUE(pipeline.ok());
    wg::WebGpuBindGroup group = device.create_bind_group(
        {"seed",
         std::cref(layout),
         {{0, wg::BufferBinding{source}}, {1, wg::BufferBinding{o->grid}}}});
    wg::WebGpuCommandEncoder encoder = device.create_command_encoder();
    {
      wg::WebGpuComputePass pass = encoder.begin_compute_pass({"seed", std::nullopt});
      pass.set_pipeline(pipeline.value());
      pass.set_bind_group(0, group);
      pass.dispatch(static_cast<std::uint32_t>((words.size() + 63) / 64), 1, 1);
    }
    engine().queue.submit(std::move(encoder));
  }

  static std::vector<std::array<float, 4>> density(const std::array<std::uint32_t, 3>& dims) {
    return testing::load_field(engine(), occupancy()->density_view, dims);
  }
};

// Edges of the deposit: an atom on the upper face of the grid (lower corner
// at dimension - 1) is dropped; one an ulp inside lands on the last voxels;
// one between voxels reaches all 8 corners in eighths.
TEST_F(OccupancyGrids, DepositsReachTheCornersInsideTheGridOnly) {
  const float inside = std::nextafter(3.0f, 0.0f);
  struct Case {
    const char* name;
    Vec3 atom;
    std::vector<std::array<std::uint32_t, 4>> voxels;  // x, y, z, value; the rest 0
  };
  const std::vector<Case> cases = {
      {"upper x face", {3.0f, 1.0f, 1.0f}, {}},
      {"upper z face", {1.5f, 1.5f, 3.0f}, {}},
      {"below the lower face", {-0.25f, 1.0f, 1.0f}, {}},
      {"one ulp inside", {inside, 1.0f, 1.0f}, {{3, 1, 1, kUnit}}},
      {"on the lower face", {0.0f, 0.0f, 0.0f}, {{0, 0, 0, kUnit}}},
      {"between voxels",
       {2.5f, 1.5f, 0.5f},
       {{2, 1, 0, 512},
        {3, 1, 0, 512},
        {2, 2, 0, 512},
        {3, 2, 0, 512},
        {2, 1, 1, 512},
        {3, 1, 1, 512},
        {2, 2, 1, 512},
        {3, 2, 1, 512}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Grid grid;
    grid.rows = {0};
    OccupancyScene s({c.atom}, grid);
    EXPECT_TRUE(frame(s));
    std::vector<std::uint32_t> expected(64, 0);
    for (const auto& v : c.voxels) expected[at(grid.dims, v[0], v[1], v[2])] = v[3];
    EXPECT_EQ(grid_words(), expected);
  }
}

// The grid is filled once per coordinate revision: idle frames and a moved
// model matrix record nothing; each move decays the history by the clamped
// decay (a decay above 1 must not lift a voxel past the cap) and deposits
// the atom's new place.
TEST_F(OccupancyGrids, EachMoveDecaysTheHistoryAndDepositsTheNewPlace) {
  const std::array<std::uint32_t, 3> dims{4, 4, 4};
  struct Case {
    float decay;
    std::uint32_t old_place;  // after the move
  };
  const Case cases[] = {{1.0f, kUnit},
                        {0.0f, 0},
                        {0.5f, kUnit / 2},
                        {2.0f, kUnit},
                        {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decay);
    Grid grid;
    grid.rows = {0};
    grid.decay = c.decay;
    grid.maximum = 1.0f;  // one full deposit is the cap
    OccupancyScene s({{1, 1, 1}}, grid);
    ASSERT_TRUE(frame(s));
    EXPECT_FALSE(frame(s));  // nothing moved
    // Only the placement: the grid lives in model space.
    s.scene.structure(s.structure)->placement = math::Mat4::translation({5, 0, 0});
    s.scene.raise_revision(core::kStructuresRevision);
    EXPECT_FALSE(frame(s));
    ASSERT_NE(occupancy(), nullptr);
    EXPECT_EQ(occupancy()->accumulations, 1u);
    std::vector<std::uint32_t> words = grid_words();
    ASSERT_EQ(words.size(), 64u);
    EXPECT_EQ(words[at(dims, 1, 1, 1)], kUnit);

    s.move({{2, 2, 2}});
    EXPECT_TRUE(frame(s));
    EXPECT_EQ(occupancy()->accumulations, 2u);
    words = grid_words();
    ASSERT_EQ(words.size(), 64u);
    EXPECT_EQ(words[at(dims, 1, 1, 1)], c.old_place);
    EXPECT_EQ(words[at(dims, 2, 2, 2)], kUnit);
  }
}

// However many atoms land in a voxel it holds at most maximum x 4096, and
// never wraps: u32(f32) of a cap beyond 32 bits saturates to the largest
// float below 2^32 (0xFFFFFF00), which later decays and deposits keep.
TEST_F(OccupancyGrids, AFullVoxelStaysAtItsCap) {
  const std::array<std::uint32_t, 3> dims{4, 4, 4};
  struct Case {
    const char* name;
    float maximum;
    float weight;
    std::uint32_t atoms;
    std::uint32_t cap;
  };
  const Case cases[] = {
      {"three deposits over a cap of one", 1.0f, 1.0f, 3, kUnit},
      {"two deposits past 32 bits", 1.0e7f, 1.0e6f, 2, 0xFFFFFF00u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Grid grid;
    grid.maximum = c.maximum;
    grid.weight = c.weight;
    std::vector<Vec3> atoms;
    for (std::uint32_t i = 0; i < c.atoms; ++i) {
      atoms.push_back({1, 1, 1});
      grid.rows.push_back(i);
    }
    OccupancyScene s(atoms, grid);
    ASSERT_TRUE(frame(s));
    EXPECT_EQ(grid_words()[at(dims, 1, 1, 1)], c.cap);
    // Again in the same place, then away: decay 1 keeps the capped value.
    s.move(atoms);
    ASSERT_TRUE(frame(s));
    EXPECT_EQ(grid_words()[at(dims, 1, 1, 1)], c.cap);
    s.move(std::vector<Vec3>(c.atoms, Vec3{2, 2, 2}));
    ASSERT_TRUE(frame(s));
    const std::vector<std::uint32_t> words = grid_words();
    EXPECT_EQ(words[at(dims, 1, 1, 1)], c.cap);
    EXPECT_EQ(words[at(dims, 2, 2, 2)], c.cap);
  }
}

// With no atom selected a move still decays the grid and resolves it.
TEST_F(OccupancyGrids, AnEmptySelectionStillDecaysAndResolves) {
  const std::array<std::uint32_t, 3> dims{4, 4, 4};
  Grid grid;
  grid.decay = 0.5f;
  OccupancyScene s({{1, 1, 1}}, grid);
  ASSERT_TRUE(frame(s));
  std::vector<std::uint32_t> seed(64, 0);
  seed[at(dims, 1, 1, 1)] = 2 * kUnit;
  seed[at(dims, 3, 3, 3)] = 3;  // 1.5 rounds to 2
  seed_grid(seed);
  s.move({{1, 1, 1}});
  ASSERT_TRUE(frame(s));
  const std::vector<std::uint32_t> words = grid_words();
  ASSERT_EQ(words.size(), 64u);
  EXPECT_EQ(words[at(dims, 1, 1, 1)], kUnit);
  EXPECT_EQ(words[at(dims, 3, 3, 3)], 2u);
  const std::vector<std::array<float, 4>> d = density(dims);
  ASSERT_EQ(d.size(), 64u);
  EXPECT_FLOAT_EQ(d[at(dims, 1, 1, 1)][0], 0.4f);
  EXPECT_FLOAT_EQ(d[at(dims, 0, 1, 1)][0], 0.1f);
  EXPECT_FLOAT_EQ(d[at(dims, 1, 1, 2)][0], 0.1f);
  EXPECT_FLOAT_EQ(d[at(dims, 2, 2, 2)][0], 0.0f);
}

// The tent density and the per-cell bounds over blocks of 9 voxels: a cell
// sees the tent of the voxel it shares with its upper neighbour, and an
// all-zero block gets (0, 0), not (+inf, -inf).
TEST_F(OccupancyGrids, ResolveGivesTheTentAndCellBounds) {
  const std::array<std::uint32_t, 3> dims{24, 8, 8};
  Grid grid;
  grid.dims = dims;
  grid.rows = {0};
  OccupancyScene s({{9, 2, 2}}, grid);
  ASSERT_TRUE(frame(s));
  const std::vector<std::array<float, 4>> d = density(dims);
  ASSERT_EQ(d.size(), std::size_t{24} * 8 * 8);
  EXPECT_FLOAT_EQ(d[at(dims, 9, 2, 2)][0], 0.4f);
  EXPECT_FLOAT_EQ(d[at(dims, 8, 2, 2)][0], 0.1f);
  EXPECT_FLOAT_EQ(d[at(dims, 9, 3, 2)][0], 0.1f);
  EXPECT_FLOAT_EQ(d[at(dims, 8, 3, 2)][0], 0.0f);
  const std::vector<std::array<float, 4>> bounds =
      testing::load_field(engine(), occupancy()->bounds_view, {3, 1, 1});
  ASSERT_EQ(bounds.size(), 3u);
  EXPECT_FLOAT_EQ(bounds[0][0], 0.0f);
  EXPECT_FLOAT_EQ(bounds[0][1], 0.1f);  // voxel 8, shared with cell 1
  EXPECT_FLOAT_EQ(bounds[1][0], 0.0f);
  EXPECT_FLOAT_EQ(bounds[1][1], 0.4f);
  EXPECT_FLOAT_EQ(bounds[2][0], 0.0f);
  EXPECT_FLOAT_EQ(bounds[2][1], 0.0f);
}

// A new revision of the volume rebuilds the occupancy and starts its
// history afresh; caller data in its place drops the occupancy.
TEST_F(OccupancyGrids, RebuildingDropsTheHistory) {
  const std::array<std::uint32_t, 3> dims{4, 4, 4};
  Grid grid;
  grid.rows = {0};
  OccupancyScene s({{1, 1, 1}}, grid);
  ASSERT_TRUE(frame(s));
  s.move({{1, 1, 1}});
  ASSERT_TRUE(frame(s));
  EXPECT_EQ(grid_words()[at(dims, 1, 1, 1)], 2 * kUnit);
  ASSERT_EQ(engine().scene.volume_resources.size(), 1u);
  EXPECT_EQ(engine().scene.volume_resources[0].gpu_revision, 1u);

  s.scene.volumes.get(s.volume)->revision += 1;
  s.scene.raise_revision(core::kVolumesRevision);
  ASSERT_TRUE(frame(s));
  EXPECT_EQ(grid_words()[at(dims, 1, 1, 1)], kUnit);
  EXPECT_EQ(engine().scene.volume_resources[0].gpu_revision, 2u);
  EXPECT_EQ(occupancy()->accumulations, 1u);

  core::DenseVolume dense;
  dense.dims = {4, 4, 4};
  dense.values = std::make_shared<const std::vector<float>>(64, 0.5f);
  dense.brick_bounds = std::make_shared<const std::vector<float>>(std::vector<float>{0.5f, 0.5f});
  dense.value_count = 64;
  dense.max_value = 1.0f;
  dense.bricks = {1, 1, 1};
  s.scene.volumes.get(s.volume)->data = dense;
  s.scene.volumes.get(s.volume)->revision += 1;
  s.scene.raise_revision(core::kVolumesRevision);
  EXPECT_FALSE(frame(s));
  const VolumeResource<wg::WebGpuDevice>& resource = engine().scene.volume_resources[0];
  EXPECT_FALSE(resource.occupancy.has_value());
  EXPECT_TRUE(resource.density_view.has_value());
  EXPECT_EQ(resource.gpu_revision, 3u);
  ASSERT_EQ(engine().scene.volume_slots.size(), 1u);
  EXPECT_TRUE(engine().scene.volume_slots[0].bind_group.has_value());
}

// A grid past the device's 3-D limit fails the frame with the named limit;
// one with an axis of 1 or 0 voxels is unusable: no textures, no slot
// drawn, no validation error.
TEST_F(OccupancyGrids, OversizedGridsFailAndThinGridsAreSkipped) {
  const std::uint32_t limit = engine().device.max_texture_dimension_3d();
  {
    Grid grid;
    grid.dims = {2, limit + 1, 2};
    OccupancyScene s({{0, 0, 0}}, grid);
    auto image = testing::render_image(engine(), s.scene, camera(), 8, 8);
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error().text(),
              "resource \"occupancy 3-D texture\" exceeds device limit " + std::to_string(limit));
  }
  for (const auto& dims : {std::array<std::uint32_t, 3>{1, 4, 4}, {4, 0, 4}, {4, 4, 1}}) {
    Grid grid;
    grid.dims = dims;
    grid.rows = {0};
    OccupancyScene s({{0, 0, 0}}, grid);
    EXPECT_FALSE(frame(s));
    ASSERT_EQ(engine().scene.volume_resources.size(), 1u);
    EXPECT_FALSE(engine().scene.volume_resources[0].occupancy.has_value());
    EXPECT_FALSE(engine().scene.volume_resources[0].density.has_value());
    ASSERT_EQ(engine().scene.volume_slots.size(), 1u);
    EXPECT_FALSE(engine().scene.volume_slots[0].bind_group.has_value());
  }
}

// A ball of atoms accumulated and drawn as an isosurface by the volume
// program, with no atom drawn; placed by the structure's model matrix.
TEST_F(OccupancyGrids, AnOccupancyIsDrawnByTheVolumeProgram) {
  constexpr std::uint32_t kSize = 32;
  Grid grid;
  grid.dims = {16, 16, 16};
  grid.maximum = 1.0f;
  std::vector<Vec3> atoms;
  for (int z = -2; z <= 2; ++z) {
    for (int y = -2; y <= 2; ++y) {
      for (int x = -2; x <= 2; ++x) {
        if (x * x + y * y + z * z > 4) continue;
        grid.rows.push_back(static_cast<std::uint32_t>(atoms.size()));
        atoms.push_back({7.5f + static_cast<float>(x), 7.5f + static_cast<float>(y),
                         7.5f + static_cast<float>(z)});
      }
    }
  }
  const math::Camera view{{7.5f, 7.5f, 27.5f},
                          {7.5f, 7.5f, 7.5f},
                          {0, 1, 0},
                          math::Projection::Perspective{0.7853982f, 1.0f, 1.0f, 100.0f}};
  OccupancyScene empty({{7.5f, 7.5f, 7.5f}}, Grid{});
  const RenderedImage background =
      testing::render_written(engine(), empty.scene, view, kSize, kSize, "occupancy_background");

  // The drawn pixels' count and mean column.
  const auto footprint = [&](const RenderedImage& image) -> std::pair<std::size_t, double> {
    if (image.pixels.size() != background.pixels.size() || image.pixels.empty()) return {0, 0.0};
    std::size_t area = 0;
    double columns = 0.0;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        const std::size_t i = (std::size_t{y} * kSize + x) * 4;
        bool differs = false;
        for (std::size_t c = 0; c < 3; ++c) {
          differs |= std::abs(std::to_integer<int>(image.pixels[i + c]) -
                              std::to_integer<int>(background.pixels[i + c])) > 2;
        }
        if (!differs) continue;
        ++area;
        columns += x;
      }
    }
    return {area, area == 0 ? 0.0 : columns / static_cast<double>(area)};
  };

  OccupancyScene centred(atoms, grid, 1);
  const auto [area, column] = footprint(
      testing::render_written(engine(), centred.scene, view, kSize, kSize, "occupancy_isosurface"));
  // A blob about the centre, well inside the image.
  EXPECT_GT(area, 12u);
  EXPECT_LT(area, std::size_t{kSize} * kSize / 3);
  EXPECT_NEAR(column, (kSize - 1) / 2.0, 1.5);

  // Four units to the left by the model matrix: about eight pixels. The
  // grid keeps its history; the drawn volume follows the structure.
  centred.scene.structure(centred.structure)->placement = math::Mat4::translation({-4, 0, 0});
  centred.scene.raise_revision(core::kStructuresRevision);
  const auto [moved_area, moved_column] = footprint(
      testing::render_written(engine(), centred.scene, view, kSize, kSize, "occupancy_moved"));
  EXPECT_EQ(occupancy()->accumulations, 1u);
  EXPECT_GT(moved_area, 12u);
  EXPECT_LT(moved_column, column - 5.0);
}

}  // namespace
}  // namespace vexora::render::occupancy_test
