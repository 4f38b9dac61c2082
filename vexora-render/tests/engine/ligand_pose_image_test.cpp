// A ligand pose batch on lavapipe through the frame driver, with one
// engine for the suite: three poses of a two-atom molecule drawn as
// spheres and a capsule away from the structure's atom, picked as their
// batch, and the table released when the batch goes. The image is written
// as a PNG to the build folder for a look.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/analytic_scenes.hpp"
#include "frame_driver.hpp"
#include "passes/pass_harness.hpp"
#include "scene_gpu/gpu_test_support.hpp"
#include "support/library_provider.hpp"
#include "vexora/render/engine/camera_matrices.hpp"
#include "vexora/render/engine/png.hpp"
#include "vexora/render/scene_gpu/gpu_ligand_poses.hpp"
#include "vexora/render/scene_gpu/scene_layouts.hpp"

namespace vexora::render::ligand_pose_image_test {
namespace {

using math::Vec3;
using testing::RenderedImage;

constexpr std::uint32_t kImageSize = 96;

using namespace analytic_scenes;

const math::Camera kFront = looking({0, 0, 14}, {0, 0, 0}, 1.0f, 100.0f);

class LigandPoses : public testing::PassSuite {
 protected:
  static RenderedImage render(const core::Scene& scene, const std::string& name) {
    auto image = testing::render_image(*engine_, scene, kFront, kImageSize, kImageSize);
    if (!image.ok()) {
      ADD_FAILURE() << image.error().text();
      return {};
    }
    keep(image.value(), name);
    EXPECT_EQ(webgpu::testing::check_text(engine_->device), "ok");
    return std::move(image).value();
  }
};

// Two atoms 1.6 apart along x with one bond between them, posed three
// times: at y = 3, at y = 0 turned a half turn about z, and at y = -3.
TEST_F(LigandPoses, ABatchDrawsEveryPoseAndPicksAsItsBatch) {
  Engine& e = engine();
  const core::Scene empty;
  const RenderedImage background = render(empty, "ligand_pose_background");
  core::Scene scene = owner_scene({{30, 30, -20}}, false);
  scene.ligand_poses.insert(core::LigandPoseBatch{});  // slot 0: no poses
  core::LigandPoseBatch batch;
  batch.atoms = {{-0.8f, 0, 0}, {0.8f, 0, 0}};
  const float h = std::sqrt(0.5f);
  batch.bonds = {{{0, h, 0, h}, {0, 0, 0}, 1.6f}};  // +z turned onto +x
  batch.bond_pairs = {{0, 1}};
  batch.atom_radius = 0.45f;
  batch.bond_radius = 0.2f;
  batch.poses = {{{0, 3, 0}, {0, 0, 0, 1}, 0xff2040e0u, 1.0f},
                 {{0, 0, 0}, {0, 0, 1, 0}, 0xff20e040u, 1.0f},
                 {{0, -3, 0}, {0, 0, 0, 1}, 0xffe04020u, 1.0f}};
  scene.ligand_poses.insert(batch);
  const RenderedImage image = render(scene, "ligand_pose_batch");
  const GpuLigandPoses<webgpu::WebGpuDevice>& table = e.scene.semantic.ligand_poses;
  ASSERT_EQ(table.groups().size(), 2u);
  EXPECT_EQ(table.groups()[0].instances, 6u);  // 2 atoms x 3 poses
  EXPECT_EQ(table.groups()[1].instances, 3u);
  EXPECT_TRUE(table.bind_group.has_value());
  for (const float y : {3.0f, 0.0f, -3.0f}) {
    for (const float x : {-0.8f, 0.0f, 0.8f}) {
      SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
      const auto at = project(kFront, {x, y, 0}, kImageSize);
      ASSERT_TRUE(at.has_value());
      EXPECT_TRUE(differs(pixel_at(image, (*at)[0], (*at)[1]),
                          pixel_at(background, (*at)[0], (*at)[1]), 12));
    }
  }
  // Between the poses nothing is drawn.
  const auto gap = project(kFront, {0, 1.5f, 0}, kImageSize);
  ASSERT_TRUE(gap.has_value());
  EXPECT_FALSE(differs(pixel_at(image, (*gap)[0], (*gap)[1]),
                       pixel_at(background, (*gap)[0], (*gap)[1]), 12));
  const auto atom = project(kFront, {-0.8f, -3, 0.3f}, kImageSize);
  ASSERT_TRUE(atom.has_value());
  auto picked = testing::pick(e, (*atom)[0], (*atom)[1]);
  ASSERT_TRUE(picked.ok()) << picked.error().text();
  ASSERT_TRUE(picked.value().has_value());
  EXPECT_EQ(picked.value()->kind, core::EntityKind::LigandPoseBatch);
  EXPECT_EQ(picked.value()->row, 1u);

  // Every batch gone: all six buffers and the bind group are released.
  scene.ligand_poses = {};
  scene.raise_revision(core::kLigandPosesRevision);
  render(scene, "ligand_pose_none");
  EXPECT_FALSE(table.bind_group.has_value());
  for (const auto& buffer : table.buffers) EXPECT_FALSE(buffer.has_value());
  EXPECT_EQ(table.capacities, (std::array<std::uint64_t, 6>{}));
  EXPECT_TRUE(table.groups().empty());
}

// A batch of one atom posed once at `at`.
core::LigandPoseBatch single(const Vec3& at) {
  core::LigandPoseBatch b;
  b.atoms = {{0, 0, 0}};
  b.atom_radius = 0.6f;
  b.poses = {{at, {0, 0, 0, 1}, 0xff2040e0u, 1.0f}};
  return b;
}

// A failed upload keeps no bind group: nine batches grow the transforms
// before their batch records pass the device limit, and when the store
// shrinks back to one batch that fits every buffer as it is, its pose must
// be drawn from the buffers of now, not from those the failed sync
// replaced.
TEST_F(LigandPoses, AFailedUploadLeavesNoStaleBindGroup) {
  Engine& e = engine();
  const GpuLigandPoses<webgpu::WebGpuDevice>& table = e.scene.semantic.ligand_poses;
  const auto left = project(kFront, {-3, 0, 0.6f}, kImageSize);
  const auto right = project(kFront, {3, 0, 0.6f}, kImageSize);
  ASSERT_TRUE(left && right);
  const RenderedImage background = render(core::Scene{}, "ligand_pose_failure_background");
  core::Scene scene = owner_scene({{30, 30, -20}}, false);
  scene.ligand_poses.insert(single({-3, 0, 0}));
  const RenderedImage first = render(scene, "ligand_pose_before_failure");
  EXPECT_TRUE(differs(pixel_at(first, (*left)[0], (*left)[1]),
                      pixel_at(background, (*left)[0], (*left)[1]), 12));

  for (int i = 0; i < 8; ++i) scene.ligand_poses.insert(single({0, 5, 0}));
  scene.raise_revision(core::kLigandPosesRevision);
  std::vector<LigandPoseOwner> owners;
  for (const auto& s : e.scene.structures) {
    owners.push_back(
        {s.structure, s.page_tokens[static_cast<std::size_t>(core::EntityKind::LigandPoseBatch)]});
  }
  {
    testing::StorageLimitGuard narrow(e.device, 1024, 8);
    auto failed = e.scene.semantic.ligand_poses.sync(
        e.device, e.queue, scene, owners, e.scene.layout(kCompactLigandPosesLayout), true);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), "resource \"ligand pose batches\" exceeds device limit 1024");
    EXPECT_EQ(table.capacities[GpuLigandPoses<webgpu::WebGpuDevice>::Transforms], 512u);
    EXPECT_TRUE(table.groups().empty());
  }

  scene.ligand_poses = {};
  scene.ligand_poses.insert(single({3, 0, 0}));
  scene.raise_revision(core::kLigandPosesRevision);
  const RenderedImage moved = render(scene, "ligand_pose_after_failure");
  EXPECT_TRUE(differs(pixel_at(moved, (*right)[0], (*right)[1]),
                      pixel_at(background, (*right)[0], (*right)[1]), 12));
  EXPECT_FALSE(differs(pixel_at(moved, (*left)[0], (*left)[1]),
                       pixel_at(background, (*left)[0], (*left)[1]), 12));
}

}  // namespace
}  // namespace vexora::render::ligand_pose_image_test
