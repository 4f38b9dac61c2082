// Connected components of surface fields: the host policy (voxel count,
// threshold lowering, metrics, scratch sizing) and, on lavapipe with one
// engine for the suite, the union-find run on hand-made fields read back
// voxel by voxel.
#include "vexora/render/scene_gpu/surface_components.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine_images.hpp"
#include "frame_driver.hpp"
#include "gpu_helpers.hpp"
#include "passes/pass_harness.hpp"
#include "support/library_provider.hpp"
#include "test_device.hpp"
#include "vexora/render/engine/adaptive.hpp"
#include "vexora/render/engine/png.hpp"
#include "vexora/render/scene_gpu/sync/surface_field_sync.hpp"

namespace vexora::render::surface_components_test {
namespace {

namespace wg = webgpu;
using Device = wg::WebGpuDevice;
using Grid = std::array<std::uint32_t, 3>;

constexpr std::uint32_t kImageSize = 96;

constexpr std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

TEST(SurfaceComponentPolicy, VoxelCountsMustFitU32Labels) {
  struct Case {
    Grid grid;
    std::int64_t count;  // -1: fails
    const char* text;
  };
  const std::vector<Case> cases{
      {{2, 3, 4}, 24, ""},
      {{0, 7, 7}, 0, ""},
      {{65535, 65537, 1}, 4294967295, ""},
      {{65536, 65536, 1}, -1, "surface component working set exceeds local u32 labels"},
      {{0xffffffffu, 0xffffffffu, 0xffffffffu},
       -1,
       "surface component working set overflows address space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    auto n = voxel_count(c.grid);
    if (c.count < 0) {
      ASSERT_FALSE(n.ok());
      EXPECT_EQ(n.error().text(), std::string("surface component filtering failed: ") + c.text);
    } else {
      ASSERT_TRUE(n.ok()) << n.error().text();
      EXPECT_EQ(n.value(), static_cast<std::uint32_t>(c.count));
    }
  }
}

TEST(SurfaceComponentPolicy, ThresholdsAreLoweredToTheNearestFiniteF32) {
  EXPECT_EQ(finite_f32(0.1).value(), 0.1f);
  EXPECT_EQ(finite_f32(1.5).value(), 1.5f);
  EXPECT_EQ(finite_f32(3.4028234663852886e38).value(), std::numeric_limits<float>::max());
  // Below the smallest f32 step: zero, finite.
  auto tiny = finite_f32(1e-300);
  ASSERT_TRUE(tiny.ok()) << tiny.error().text();
  EXPECT_EQ(tiny.value(), 0.0f);
  for (const double huge : {1e300, -1e300, 1e39, std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(huge);
    auto lowered = finite_f32(huge);
    ASSERT_FALSE(lowered.ok());
    EXPECT_EQ(lowered.error().text(),
              "surface component filtering failed: surface component threshold exceeds GPU "
              "numeric range");
  }
}

TEST(SurfaceComponentPolicy, ThresholdKindsBecomeMetrics) {
  struct Case {
    bool gaussian;
    std::uint64_t kind;
    std::uint64_t payload;
    std::array<std::uint32_t, 4> metric;
    float threshold;
  };
  const std::vector<Case> cases{
      {false, 1, bits(0.1), {1, 0, 0, 0}, 0.1f},
      {true, 2, bits(2.5), {2, 1, 0, 0}, 2.5f},
      {false, 3, 0xffffffffull, {3, 0, 0xffffffffu, 0}, 0.0f},
      {false, 3, 0x100000000ull, {4, 0, 0, 0}, 0.0f},
      {true, 3, ~0ull, {4, 1, 0, 0}, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto config = component_config({3, 4, 5}, c.gaussian, c.kind, c.payload, 0.5f, 1.25f);
    ASSERT_TRUE(config.ok()) << config.error().text();
    EXPECT_EQ(config.value().dimensions, (std::array<std::uint32_t, 4>{3, 4, 5, 0}));
    EXPECT_EQ(config.value().metric, c.metric);
    EXPECT_EQ(config.value().values, (std::array<float, 4>{1.25f, 0.5f, c.threshold, 0.0f}));
  }
  auto failed = component_config({3, 4, 5}, false, 2, bits(1e300), 0.5f, 0.0f);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(),
            "surface component filtering failed: surface component threshold exceeds GPU numeric "
            "range");
}

TEST(SurfaceComponentPolicy, ScratchIsCheckedAgainstTheBindingLimit) {
  EXPECT_EQ(component_scratch_bytes(100, 800).value(), (std::array<std::uint64_t, 2>{400, 800}));
  auto over = component_scratch_bytes(101, 800);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().text(),
            "surface component filtering failed: surface component scratch exceeds the device "
            "storage-buffer limit");
  auto overflow = component_scratch_bytes(std::numeric_limits<std::uint64_t>::max() / 4, ~0ull);
  ASSERT_FALSE(overflow.ok());
  EXPECT_EQ(overflow.error().text(),
            "surface component filtering failed: surface component scratch size overflows");
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> passes{
      {0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {20000, 15}, {0xffffffffu, 32}};
  for (const auto& [voxels, expected] : passes) {
    EXPECT_EQ(component_compress_passes(voxels), expected) << voxels;
  }
}

// ---- On the GPU.

constexpr float kInside = -1.0f;  // distance fields: inside is <= isolevel 0
constexpr float kOutside = 1.0f;

struct HandField {
  Grid grid;
  std::vector<float> values;

  explicit HandField(Grid g, float fill = kOutside)
      : grid(g), values(std::size_t{g[0]} * g[1] * g[2], fill) {}
  float& at(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return values[x + grid[0] * (y + std::size_t{grid[1]} * z)];
  }
};

// The field's values (the first channel of each texel), x fastest.
std::vector<float> load_field(Engine& engine, const Device::TextureView& view, const Grid& grid) {
  const std::vector<std::array<float, 4>> texels = testing::load_field(engine, view, grid);
  std::vector<float> values(texels.size());
  std::transform(texels.begin(), texels.end(), values.begin(),
                 [](const std::array<float, 4>& t) { return t[0]; });
  return values;
}

class SurfaceComponents : public testing::PassSuite {
 protected:
  // Offline at the lowest tier: the coarse surface grid is all the whole
  // structure's pictures need on a CPU device.
  static void SetUpTestSuite() {
    PassSuite::SetUpTestSuite();
    if (!engine_) return;
    engine_->quality.offline = true;
    engine_->quality.tier = QualityTier::Minimal;
  }

  static testing::RenderedImage render(const core::Scene& scene, const math::Camera& camera,
                                       const std::string& name) {
    return testing::render_written(*engine_, scene, camera, kImageSize, kImageSize, name);
  }

  // Inside voxels (at or below the isolevel) of the final field of slot 0.
  static std::size_t inside_voxels() {
    const GpuSlot<Device>& slot = engine_->scene.slots.at(0);
    if (!slot.surface_field_key) return 0;
    const SurfaceFieldEntry<Device>* entry =
        engine_->scene.surface_fields.find(*slot.surface_field_key);
    if (entry == nullptr || entry->field.final_view() == nullptr) return 0;
    const float isolevel = std::bit_cast<float>(entry->key.isolevel);
    const std::vector<float> field = load_field(*engine_, *entry->field.final_view(), entry->grid);
    return static_cast<std::size_t>(
        std::count_if(field.begin(), field.end(), [&](float v) { return v <= isolevel; }));
  }
  // The field filtered by a threshold of `kind` and `payload`, as the
  // field creation builds the component state and the prologue records it.
  static std::vector<float> filtered(const HandField& source, bool gaussian, std::uint64_t kind,
                                     std::uint64_t payload, float cell = 0.5f,
                                     float isolevel = 0.0f) {
    Engine& e = *engine_;
    using V = Device::Values;
    auto texture = e.device.create_texture(
        {"hand-made surface field", source.grid[0], source.grid[1], source.grid[2],
         V::texture_binding | wg::TextureUsage::COPY_DST, V::format_r32_float, V::dimension_3d});
    if (!texture.ok()) {
      ADD_FAILURE() << texture.error().text();
      return {};
    }
    e.queue.write_texture(
        texture.value(),
        wg::TextureWrite{wg::testing::bytes_of(source.values.data(), source.values.size() * 4),
                         {0, 0, 0},
                         source.grid,
                         source.grid[0] * 4,
                         source.grid[1]});
    SurfaceFieldEntry<Device> entry;
    entry.grid = source.grid;
    entry.gaussian = gaussian;
    entry.key.threshold_kind = kind;
    entry.key.threshold_payload = payload;
    entry.field.inflated_view.emplace(e.device.create_texture_view(texture.value()));
    entry.field.inflated.emplace(std::move(texture).value());
    RepresentationUniforms uniforms{};
    uniforms.grid_cell = {cell, cell, cell, 0.0f};
    uniforms.surface = {0.0f, isolevel, 0.0f, 0.0f};
    auto built =
        surface_field_detail::build_components(e.scene, e.device, e.queue, entry, uniforms);
    if (!built.ok()) {
      ADD_FAILURE() << built.error().text();
      return {};
    }
    EXPECT_EQ(entry.field.final_view(), &*entry.field.filtered_view);
    wg::WebGpuCommandEncoder encoder = e.device.create_command_encoder();
    std::uint64_t stages = 0;
    record_surface_components(entry.field, entry.grid, encoder,
                              e.registry.surface_components->pipelines(), stages);
    e.queue.submit(std::move(encoder));
    EXPECT_EQ(stages, 4u + component_compress_passes(entry.field.component_voxels));
    std::vector<float> out = load_field(e, *entry.field.filtered_view, entry.grid);
    EXPECT_EQ(wg::testing::check_text(e.device), "ok");
    return out;
  }

  // Voxels inside the surface: at or below the isolevel 0 of a distance,
  // at or above `isolevel` of a density.
  static std::size_t kept(const std::vector<float>& field, bool gaussian = false,
                          float isolevel = 0.0f) {
    return static_cast<std::size_t>(std::count_if(field.begin(), field.end(), [&](float v) {
      return gaussian ? v >= isolevel : v <= isolevel;
    }));
  }
};

// One voxel of cell 0.5 in the middle or at a corner of the grid: 1 voxel,
// 6 exposed faces (border faces count), area 1.5 and volume 0.125, each
// judged exactly at its value and one f32 step above.
TEST_F(SurfaceComponents, OneVoxelIsMeasuredExactly) {
  for (const Grid at : {Grid{2, 2, 2}, Grid{0, 0, 0}}) {
    SCOPED_TRACE(at[0]);
    HandField field({5, 5, 5});
    field.at(at[0], at[1], at[2]) = kInside;
    struct Case {
      std::uint64_t kind;
      std::uint64_t payload;
      bool kept;
    };
    const std::vector<Case> cases{
        {1, bits(1.5), true},
        {1, bits(std::nextafter(1.5f, 2.0f)), false},
        {2, bits(0.125), true},
        {2, bits(std::nextafter(0.125f, 1.0f)), false},
        {3, 1, true},
        {3, 2, false},
        {3, 0x100000000ull, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.kind << " " << std::bit_cast<double>(c.payload));
      const std::vector<float> out = filtered(field, false, c.kind, c.payload);
      ASSERT_EQ(out.size(), field.values.size());
      const std::size_t i = at[0] + 5 * (at[1] + 5 * at[2]);
      EXPECT_EQ(out[i], c.kept ? kInside : kComponentOutsideDistance);
      // Outside every component, a distance stays as it was.
      EXPECT_EQ(out[(i + 1) % out.size()], kOutside);
    }
  }
}

// Two single voxels touching only along an edge, or only at a corner, are
// two components of one voxel each: a minimum of two voxels drops both,
// while two voxels sharing a face stay.
TEST_F(SurfaceComponents, EdgeAndCornerContactDoNotConnect) {
  struct Case {
    const char* name;
    Grid second;
    std::size_t kept;
  };
  const std::vector<Case> cases{
      {"face", {2, 1, 1}, 2}, {"edge", {2, 2, 1}, 0}, {"corner", {2, 2, 2}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandField field({4, 4, 4});
    field.at(1, 1, 1) = kInside;
    field.at(c.second[0], c.second[1], c.second[2]) = kInside;
    EXPECT_EQ(kept(filtered(field, false, 3, 2)), c.kept);
  }
}

// A Gaussian density is inside above the isolevel and removed voxels become
// 0; a keep-none metric empties either kind.
TEST_F(SurfaceComponents, RemovedVoxelsTakeTheOutsideValueOfTheirKind) {
  HandField density({4, 4, 4}, 0.1f);
  density.at(0, 0, 0) = 2.0f;                                        // one voxel
  for (std::uint32_t x = 0; x < 4; ++x) density.at(x, 3, 3) = 3.0f;  // four voxels
  const std::vector<float> out = filtered(density, true, 3, 4, 0.5f, 1.0f);
  ASSERT_EQ(out.size(), 64u);
  EXPECT_EQ(out[0], 0.0f);
  for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(out[x + 4 * (3 + 4 * 3)], 3.0f);
  EXPECT_EQ(out[1], 0.0f) << "outside voxels are outside";
  const std::vector<float> none = filtered(density, true, 3, 0x100000000ull, 0.5f, 1.0f);
  EXPECT_EQ(std::count(none.begin(), none.end(), 0.0f), 64);

  HandField distance({4, 4, 4});
  for (std::uint32_t x = 0; x < 4; ++x) distance.at(x, 0, 0) = kInside;
  const std::vector<float> removed = filtered(distance, false, 3, 5);
  for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(removed[x], kComponentOutsideDistance);
  EXPECT_EQ(removed[4], kOutside);
  EXPECT_EQ(kept(filtered(distance, false, 3, 1)), 4u);
  EXPECT_EQ(kept(filtered(distance, false, 3, ~0ull)), 0u);
}

// A one-voxel-wide path of 20,000 voxels winding through a plane is one
// component: measured whole, it stays whole at exactly its size and goes
// whole one voxel above it.
TEST_F(SurfaceComponents, AWindingPathOfTwentyThousandVoxelsIsOneComponent) {
  constexpr std::uint32_t kWidth = 100;
  constexpr std::uint32_t kPath = 20000;
  HandField field({kWidth, 2 * (kPath / (kWidth + 1)) + 3, 1});
  std::uint32_t placed = 0;
  for (std::uint32_t row = 0; placed < kPath; ++row) {
    const std::uint32_t y = 2 * row;
    for (std::uint32_t i = 0; i < kWidth && placed < kPath; ++i, ++placed) {
      // Rows run alternately left and right, joined at their ends.
      field.at(row % 2 == 0 ? i : kWidth - 1 - i, y, 0) = kInside;
    }
    if (placed < kPath) {
      field.at(row % 2 == 0 ? kWidth - 1 : 0, y + 1, 0) = kInside;
      ++placed;
    }
  }
  ASSERT_EQ(std::count(field.values.begin(), field.values.end(), kInside), kPath);
  EXPECT_EQ(kept(filtered(field, false, 3, kPath)), kPath);
  EXPECT_EQ(kept(filtered(field, false, 3, kPath + 1)), 0u);
}

// The solvent-excluded surface of all of 1aki, its crystal waters included.
// Every water of the entry lies within 4.3 A of a protein atom, closer than
// the probe can pass, so the waters join the protein's surface and only a
// few small detached pieces of the coarse grid remain: a minimum volume far
// below the protein's removes those and keeps the protein whole.
TEST_F(SurfaceComponents, AMinimumVolumeKeepsLysozymeWholeWithItsWatersAndDropsSmallPieces) {
  Engine& e = engine();
  auto made = core::Scene::from_source(core::testing::provider_for("1aki.cif"));
  ASSERT_TRUE(made.ok());
  core::Scene scene = std::move(made).value();
  auto selection =
      scene.add_structure_selection(core::StructureHandle{}, core::AtomSelection::all());
  ASSERT_TRUE(selection.ok());
  core::Representation ses;
  ses.kind = core::RepresentationKind::Surface;
  ses.surface.kind = 2;
  ses.probe_radius = 1.4f;
  ses.target =
      core::RepresentationTarget{0, selection.value().raw.index, selection.value().raw.generation};
  core::StoredRepresentation stored;
  stored.representation = ses;
  const core::RepresentationHandle handle = scene.representations.insert(stored);
  scene.raise_revision(core::kRepresentationsRevision);
  scene.raise_revision(core::kRepresentationPlanRevision);
  const math::Aabb box = scene.world_aabb();
  const math::Camera camera = testing::framing_camera(
      {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z}, 1.0f);

  const testing::RenderedImage background = render(core::Scene{}, camera, "components_background");
  const testing::RenderedImage plain = render(scene, camera, "components_1aki_plain");
  const std::size_t plain_inside = inside_voxels();

  scene.representations.get(handle)->representation.form.component_threshold =
      core::SurfaceComponentThreshold{2, 200.0, 0};
  scene.raise_revision(core::kRepresentationsRevision);
  const testing::RenderedImage kept = render(scene, camera, "components_1aki_filtered");
  ASSERT_EQ(e.scene.slots.size(), 1u);
  const SurfaceFieldEntry<Device>* entry =
      e.scene.surface_fields.find(*e.scene.slots[0].surface_field_key);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->components);
  EXPECT_FALSE(entry->pending);
  const std::size_t kept_inside = inside_voxels();
  EXPECT_LT(kept_inside, plain_inside) << "the waters' pieces are gone";
  EXPECT_GT(kept_inside * 100, plain_inside * 99) << "the protein stays";

  std::size_t plain_covered = 0;
  std::size_t kept_covered = 0;
  std::size_t changed = 0;
  for (std::uint32_t y = 0; y < kImageSize; ++y) {
    for (std::uint32_t x = 0; x < kImageSize; ++x) {
      const std::size_t at = (std::size_t{y} * kImageSize + x) * 4;
      const auto differs = [&](const testing::RenderedImage& a, const testing::RenderedImage& b) {
        for (std::size_t c = 0; c < 3; ++c) {
          if (std::abs(std::to_integer<int>(a.pixels[at + c]) -
                       std::to_integer<int>(b.pixels[at + c])) > 2) {
            return true;
          }
        }
        return false;
      };
      plain_covered += differs(plain, background) ? 1 : 0;
      kept_covered += differs(kept, background) ? 1 : 0;
      changed += differs(kept, plain) ? 1 : 0;
    }
  }
  EXPECT_GT(plain_covered, 1000u);
  EXPECT_LE(kept_covered, plain_covered);
  EXPECT_LT(changed * 100, plain_covered) << "the protein's surface is drawn as before";
}

}  // namespace
}  // namespace vexora::render::surface_components_test
