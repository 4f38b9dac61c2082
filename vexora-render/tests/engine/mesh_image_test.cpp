// Caller meshes on lavapipe through the frame driver, with one engine for
// the suite: the slots the scene sync keeps, the failures that leave none,
// a cube cut open by a plane and closed by its cap (also after its owner
// moved), opaque and translucent meshes, their shadow and their pick. Every
// image is written as a PNG to the build folder for a look.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/analytic_scenes.hpp"
#include "frame_driver.hpp"
#include "gpu_helpers.hpp"
#include "passes/image_scenes.hpp"
#include "passes/pass_harness.hpp"
#include "scene_gpu/gpu_test_support.hpp"
#include "scene_gpu/mesh_fixtures.hpp"
#include "support/library_provider.hpp"
#include "test_device.hpp"
#include "vexora/render/engine/camera_matrices.hpp"
#include "vexora/render/engine/png.hpp"
#include "vexora/render/scene_gpu/mesh_slots.hpp"

namespace vexora::render::mesh_image_test {
namespace {

using testing::RenderedImage;

constexpr std::uint32_t kImageSize = 96;
constexpr std::uint32_t kRed = 0xff2020e0u;

using namespace analytic_scenes;

// Slate: blue above green above red, none saturated.
bool slate(const ImagePixel& p) { return p[2] > p[0] + 10 && p[1] > p[0] && p[2] < 250; }
// The cube's red: red well above both others.
bool reddish(const ImagePixel& p) { return p[0] > p[1] + 40 && p[0] > p[2] + 40; }

const math::Camera kFront = looking({0, 0, 10}, {0, 0, 0}, 1.0f, 100.0f);

// The store's world bounds leave meshes out, so the owner scenes place an
// atom where a mesh lies to keep it inside the shadow fit.

// The meshes in exactly the given slots (dense below 16, sparse above).
void meshes_in_slots(core::Scene& scene,
                     const std::vector<std::pair<std::uint32_t, core::Mesh>>& at) {
  std::vector<core::Slot<core::Mesh>> dense;
  std::vector<core::SparseSlot<core::Mesh>> sparse;
  std::vector<std::uint32_t> free;
  for (const auto& [slot, mesh] : at) {
    if (slot >= 16) {
      sparse.push_back({core::Slot<core::Mesh>{mesh, 0}, slot});
      continue;
    }
    while (dense.size() < slot) {
      free.push_back(static_cast<std::uint32_t>(dense.size()));
      dense.emplace_back();
    }
    dense.push_back({mesh, 0});
  }
  auto map = core::SlotMap<core::Mesh>::from_parts(std::move(dense), std::move(sparse),
                                                   std::move(free), at.size());
  ASSERT_TRUE(map.has_value());
  scene.meshes = std::move(*map);
  scene.raise_revision(core::kMeshesRevision);
}

class CallerMeshes : public testing::PassSuite {
 protected:
  static RenderedImage render(const core::Scene& scene, const math::Camera& camera,
                              const std::string& name) {
    auto image = testing::render_image(*engine_, scene, camera, kImageSize, kImageSize);
    if (!image.ok()) {
      ADD_FAILURE() << image.error().text();
      return {};
    }
    keep(image.value(), name);
    EXPECT_EQ(webgpu::testing::check_text(engine_->device), "ok");
    return std::move(image).value();
  }

  static RenderResult<bool> sync(const core::Scene& scene) {
    return sync_mesh_slots(engine_->scene, engine_->device, engine_->queue, scene);
  }
};

TEST_F(CallerMeshes, SlotsFollowTheStoreAndAFailedBuildKeepsNone) {
  Engine& e = engine();
  core::Scene scene = owner_scene({{0, 0, 0}}, false);
  core::Mesh cube = testing::cube_mesh({}, 1.0f, kRed);
  scene.meshes.insert(cube);
  scene.raise_revision(core::kMeshesRevision);
  render(scene, kFront, "mesh_slots_one");
  ASSERT_EQ(e.scene.mesh_slots.size(), 1u);
  EXPECT_EQ(e.scene.mesh_slots[0].index_count, 36u);
  EXPECT_EQ(e.scene.mesh_slots[0].translucent, 0);
  EXPECT_TRUE(e.scene.mesh_slots[0].bind_group.has_value());
  auto same = sync(scene);
  ASSERT_TRUE(same.ok()) << same.error().text();
  EXPECT_FALSE(same.value()) << "nothing moved: the slots stay";

  // Two visible instances and a hidden one: three copies.
  const core::RawHandle mesh{0, 0};
  scene.mesh_instances.insert({mesh, true, math::Mat4::translation({3, 0, 0})});
  scene.mesh_instances.insert({mesh, false, math::Mat4::translation({0, 3, 0})});
  scene.mesh_instances.insert({mesh, true, math::Mat4::translation({-3, 0, 0})});
  scene.raise_revision(core::kMeshesRevision);
  const RenderedImage three = render(scene, kFront, "mesh_slots_three");
  ASSERT_EQ(e.scene.mesh_slots.size(), 1u);
  EXPECT_EQ(e.scene.mesh_slots[0].index_count, 3u * 36u);
  for (const float x : {-3.0f, 0.0f, 3.0f}) {
    const auto at = project(kFront, {x, 0, 1}, kImageSize);
    ASSERT_TRUE(at.has_value());
    EXPECT_TRUE(reddish(pixel_at(three, (*at)[0], (*at)[1]))) << x;
  }
  const auto hidden = project(kFront, {0, 3, 1}, kImageSize);
  ASSERT_TRUE(hidden.has_value());
  EXPECT_FALSE(reddish(pixel_at(three, (*hidden)[0], (*hidden)[1])));

  // A vertex buffer over the device limit: no slot and no stamp, so the
  // same store rebuilds once the limit is back.
  scene.raise_revision(core::kMeshesRevision);
  {
    testing::StorageLimitGuard narrow(e.device, 256, 8);
    auto failed = sync(scene);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), "resource \"caller mesh vertices\" exceeds device limit 256");
    EXPECT_TRUE(e.scene.mesh_slots.empty());
  }
  auto rebuilt = sync(scene);
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().text();
  EXPECT_TRUE(rebuilt.value());
  EXPECT_EQ(e.scene.mesh_slots.size(), 1u);

  // The last picking row is still a mesh; the one past it fails the sync.
  scene.mesh_instances = {};
  meshes_in_slots(scene, {{0, cube}, {0x0ffffffeu, cube}});
  auto last = sync(scene);
  ASSERT_TRUE(last.ok()) << last.error().text();
  EXPECT_EQ(e.scene.mesh_slots.size(), 2u);
  meshes_in_slots(scene, {{0, cube}, {0x0fffffffu, cube}});
  auto beyond = sync(scene);
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error().text(), "entity row 268435455 exceeds the GPU picking limit 268435454");
  EXPECT_TRUE(e.scene.mesh_slots.empty());
  EXPECT_EQ(webgpu::testing::check_text(e.device), "ok");
}

// The cube cut by the world plane z = 0, keeping z <= 0, seen from +z: the
// cap closes it in slate; without caps the cut stays open. Moving the owner
// by 0.5 along z with no revision raised must move the cap with the plane.
TEST_F(CallerMeshes, ACutCubeIsClosedBySlateCapsThatFollowItsOwner) {
  core::Scene scene = owner_scene({{0, 0, -20}}, false);
  core::Mesh cube = testing::cube_mesh({}, 1.0f, kRed);
  cube.clipping.count = 1;
  cube.clipping.planes[0] = {0, 0, -1, 0};
  const auto centre = project(kFront, {0.3f, 0.3f, 0}, kImageSize);
  ASSERT_TRUE(centre.has_value());
  const auto [cx, cy] = *centre;

  meshes_in_slots(scene, {{0, cube}});
  const RenderedImage open = render(scene, kFront, "mesh_cap_open");
  cube.clipping.enabled = 1;
  meshes_in_slots(scene, {{0, cube}});
  const RenderedImage capped = render(scene, kFront, "mesh_cap_closed");
  EXPECT_TRUE(slate(pixel_at(capped, cx, cy))) << pixel_at(capped, cx, cy)[0];
  EXPECT_FALSE(slate(pixel_at(open, cx, cy)));

  scene.structure(core::StructureHandle{})->placement = math::Mat4::translation({0, 0, 0.5f});
  const RenderedImage moved = render(scene, kFront, "mesh_cap_moved");
  EXPECT_TRUE(slate(pixel_at(moved, cx, cy))) << pixel_at(moved, cx, cy)[0];
}

// An opaque mesh at slot 2 is drawn by the cartoon program, picked as
// kind Mesh with its row, and casts a shadow; at opacity 0.5 it goes
// through the transparency pass and blends with what lies behind.
TEST_F(CallerMeshes, OpaqueAndTranslucentMeshesDrawPickAndShade) {
  Engine& e = engine();
  const core::Scene empty;
  const RenderedImage background = render(empty, kFront, "mesh_background");

  core::Scene scene = owner_scene({{0, 0, -20}}, false);
  core::Mesh cube = testing::cube_mesh({}, 1.0f, kRed);
  meshes_in_slots(scene, {{2, cube}});
  const RenderedImage opaque = render(scene, kFront, "mesh_opaque");
  EXPECT_FALSE(e.scene.has_translucency());
  const auto centre = project(kFront, {0, 0, 1}, kImageSize);
  ASSERT_TRUE(centre.has_value());
  const auto [cx, cy] = *centre;
  EXPECT_TRUE(reddish(pixel_at(opaque, cx, cy)));
  auto picked = testing::pick(e, cx, cy);
  ASSERT_TRUE(picked.ok()) << picked.error().text();
  ASSERT_TRUE(picked.value().has_value());
  EXPECT_EQ(picked.value()->kind, core::EntityKind::Mesh);
  EXPECT_EQ(picked.value()->row, 2u);
  EXPECT_EQ(picked.value()->dataset, scene.structure(core::StructureHandle{})->asset.dataset_id());

  cube.opacity = 0.5f;
  meshes_in_slots(scene, {{2, cube}});
  const RenderedImage translucent = render(scene, kFront, "mesh_translucent");
  ASSERT_EQ(e.scene.mesh_slots.size(), 1u);
  EXPECT_EQ(e.scene.mesh_slots[0].translucent, 1);
  EXPECT_TRUE(e.scene.has_translucency());
  const ImagePixel blended = pixel_at(translucent, cx, cy);
  EXPECT_TRUE(differs(blended, pixel_at(opaque, cx, cy), 8));
  EXPECT_TRUE(differs(blended, pixel_at(background, cx, cy), 8));
  EXPECT_GT(blended[0], blended[1]) << "still red over the background";
}

// The faces of a mesh of `cube_mesh` whose indices `keep` names (0 -x, 1
// +x, 2 -y, 3 +y, 4 -z, 5 +z), with the vertices they use.
core::Mesh faces_of(const core::Mesh& cube, std::initializer_list<std::uint32_t> keep) {
  core::Mesh out = cube;
  out.vertices.clear();
  out.indices.clear();
  for (const std::uint32_t f : keep) {
    const auto first = static_cast<std::uint32_t>(out.vertices.size());
    for (std::uint32_t v = 0; v < 4; ++v) out.vertices.push_back(cube.vertices[f * 4 + v]);
    for (const std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) out.indices.push_back(first + i);
  }
  return out;
}

// One layer at opacity 0.5 over a known backdrop is half of each in
// scene-linear colour, before the tone curve: a single face of a mesh
// seen head-on, and the cap of an open tube cut across (its walls are edge
// on, so the cap is the only layer there). Measured as the share of the
// opaque layer's luminance over the backdrop's in the block around the
// centre, against the same frame with the mesh opaque and without it.
TEST_F(CallerMeshes, AMeshAndItsCapsAtOpacityHalfAreHalfTheMeshAndHalfTheBackdrop) {
  Engine& e = engine();
  constexpr std::uint32_t kSide = 64;
  const core::Mesh cube = testing::cube_mesh({}, 1.0f, kRed);
  core::Mesh tube = faces_of(cube, {0, 1, 2, 3});
  tube.clipping.enabled = 1;
  tube.clipping.count = 1;
  tube.clipping.planes[0] = {0, 0, -1, 0};
  struct Case {
    const char* what;
    core::Mesh mesh;
  };
  const std::vector<Case> cases{{"face", faces_of(cube, {5})}, {"cap", tube}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The owner's atom is drawn far behind, so the backdrop under the
    // mesh is partly the atom and partly the sky.
    core::Scene scene = owner_scene({{0.4f, 0.4f, -12}}, true, 3.0f);
    const auto still = [&](std::optional<float> opacity) {
      if (opacity) {
        core::Mesh mesh = c.mesh;
        mesh.opacity = *opacity;
        meshes_in_slots(scene, {{0, mesh}});
      } else {
        meshes_in_slots(scene, {});
      }
      return testing::render_still(e, scene, kFront, kSide, kSide, QualityTier::Standard);
    };
    const testing::StillImage mixed = still(0.5f);
    EXPECT_TRUE(e.scene.has_translucency());
    const testing::StillImage solid = still(1.0f);
    const testing::StillImage behind = still(std::nullopt);
    ASSERT_EQ(mixed.hdr.size(), std::size_t{kSide} * kSide);
    ASSERT_EQ(solid.hdr.size(), mixed.hdr.size());
    ASSERT_EQ(behind.hdr.size(), mixed.hdr.size());
    const auto luma = [](const testing::StillImage& i, std::uint32_t x, std::uint32_t y) {
      const auto& v = i.hdr_at(x, y);
      return 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2];
    };
    // The mesh spans [-1, 1] at depth 0, ten units from the eye: about a
    // fifth of the image around its centre; the block keeps well inside.
    std::size_t contrasted = 0;
    std::size_t blended = 0;
    double off = 0.5;  // a share outside the half band, for the message
    for (std::uint32_t y = kSide / 2 - 4; y < kSide / 2 + 4; ++y) {
      for (std::uint32_t x = kSide / 2 - 4; x < kSide / 2 + 4; ++x) {
        const double own = luma(solid, x, y);
        const double back = luma(behind, x, y);
        if (std::abs(own - back) < 0.05) continue;
        ++contrasted;
        const double share = (luma(mixed, x, y) - back) / (own - back);
        const bool half = share > 0.4 && share < 0.6;
        blended += half ? 1 : 0;
        if (!half) off = share;
      }
    }
    EXPECT_GT(contrasted, 32u);
    EXPECT_EQ(blended, contrasted) << "pixels not half the mesh and half the backdrop, e.g. "
                                   << off;
  }
}

TEST_F(CallerMeshes, AnOpaqueMeshCastsAShadow) {
  // The engine's key light, in world space for a camera looking down -z.
  const float l = std::sqrt(0.42f * 0.42f + 0.58f * 0.58f + 0.7f * 0.7f);
  const math::Vec3 light{-0.42f / l, 0.58f / l, 0.7f / l};
  const math::Camera camera = looking({0, 0, 40}, {0, 0, 0}, 1.0f, 100.0f);
  const float radius = 1.7f * 3.0f;
  const math::Vec3 under{light.x * radius, light.y * radius, light.z * radius};
  const math::Vec3 over{light.x * 12.0f, light.y * 12.0f, light.z * 12.0f};

  core::Scene receiver = owner_scene({{0, 0, 0}, over}, true, 3.0f);
  const RenderedImage lit = render(receiver, camera, "mesh_shadow_none");
  core::Scene cast = owner_scene({{0, 0, 0}, over}, true, 3.0f);
  meshes_in_slots(cast, {{0, testing::cube_mesh({}, 1.5f, kRed, over)}});
  const RenderedImage shaded = render(cast, camera, "mesh_shadow_cube");
  const auto at = project(camera, under, kImageSize);
  ASSERT_TRUE(at.has_value());
  int before = 0;
  int after = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const auto x = static_cast<std::uint32_t>(static_cast<int>((*at)[0]) + dx);
      const auto y = static_cast<std::uint32_t>(static_cast<int>((*at)[1]) + dy);
      before += luminance(pixel_at(lit, x, y));
      after += luminance(pixel_at(shaded, x, y));
    }
  }
  ASSERT_GT(before, 9 * 40) << "the receiver is lit where the shadow will fall";
  EXPECT_LT(after * 10, before * 9) << after << " against " << before;
}

}  // namespace
}  // namespace vexora::render::mesh_image_test
