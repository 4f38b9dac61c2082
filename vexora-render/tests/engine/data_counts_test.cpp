// Counts larger than the data they count, on lavapipe through whole images:
// a point batch's count past its positions or a frame's, an instance
// batch's past its transforms, a mesh index past its vertices and a segmentation crop box
// past its grid are each refused with a text naming the holder and the two
// numbers, and the same item with its count inside its data draws. The
// engine renders a sound scene again after every refusal.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame_driver.hpp"
#include "passes/image_scenes.hpp"
#include "passes/pass_harness.hpp"
#include "scene_gpu/mesh_fixtures.hpp"

namespace vexora::render::data_counts_test {
namespace {

constexpr std::uint32_t kSize = 32;

std::shared_ptr<const std::vector<float>> points(std::uint32_t n) {
  std::vector<float> out;
  for (std::uint32_t i = 0; i < n; ++i) out.insert(out.end(), {float(i), 0.0f, 0.0f});
  return std::make_shared<const std::vector<float>>(std::move(out));
}

std::shared_ptr<const std::vector<core::RigidTransform>> transforms(std::uint32_t n) {
  std::vector<core::RigidTransform> out(n);
  for (std::uint32_t i = 0; i < n; ++i) out[i].translation_scale = {float(i), 0.0f, 0.0f, 1.0f};
  return std::make_shared<const std::vector<core::RigidTransform>>(std::move(out));
}

// One carbon, shown nowhere, so that every case has a structure to own
// its mesh and frame the camera.
std::unique_ptr<testing::Placed> base() {
  return testing::place(testing::carbons({{0.0f, 0.0f, 0.0f}}));
}

core::PointBatchHandle add_point_batch(core::Scene& scene, std::uint32_t count,
                                       std::uint32_t held) {
  core::PointBatch batch;
  batch.positions = points(held);
  batch.count = count;
  batch.box = math::Aabb{{0, -1, -1}, {float(held) + 1.0f, 1, 1}};
  batch.shape = 1;
  const core::PointBatchHandle handle = scene.point_batches.insert(batch);
  scene.raise_revision(core::kGenericBatchesRevision);
  return handle;
}

// Two points moving between frames, the start frame holding `start` points.
void add_moving_points(core::Scene& scene, std::uint32_t start) {
  const core::PointBatchHandle handle = add_point_batch(scene, 2, 2);
  scene.temporal_points[handle] = {points(start), points(2), 0.5f};
  scene.raise_revision(core::kGenericFramesRevision);
}

void add_instance_batch(core::Scene& scene, std::uint32_t count, std::uint32_t held) {
  auto shape = std::make_shared<core::AnalyticTemplate>();
  shape->spheres.push_back({{0, 0, 0}, 0.5f});
  shape->bound_radius = 0.5f;
  core::InstanceBatch batch;
  batch.templ = shape;
  batch.transforms = transforms(held);
  batch.count = count;
  batch.box = math::Aabb{{-1, -1, -1}, {float(held) + 1.0f, 1, 1}};
  scene.instance_batches.insert(batch);
  scene.raise_revision(core::kGenericBatchesRevision);
}

// A cube whose last index names `last` (35 of 36 indices stay in range).
void add_mesh(core::Scene& scene, core::StructureHandle owner, std::uint32_t last) {
  core::Mesh cube = testing::cube_mesh(owner, 1.0f, 0xFF3040D0u);
  cube.indices.back() = last;
  scene.meshes.insert(cube);
  scene.raise_revision(core::kMeshesRevision);
}

// A 4 x 4 x 4 grid of label 1 shown with a crop box ending at `end` on y.
void add_segmentation(core::Scene& scene, std::uint32_t end) {
  core::StoredSegmentation grid;
  grid.dims = {4, 4, 4};
  grid.voxel_to_world = math::Mat4::identity();
  grid.labels = std::make_shared<const std::vector<std::uint32_t>>(64, 1u);
  const core::SegmentationHandle target = scene.segmentations.insert(std::move(grid));
  scene.raise_revision(core::kSegmentationsRevision);
  core::StoredRepresentation shown;
  shown.representation.kind = core::RepresentationKind::Segmentation;
  shown.representation.segmentation.styles = {{1, core::Rgba8{200, 40, 40, 255}, 1.0f}};
  shown.representation.segmentation.crop = core::VolumeCrop{{0, 0, 0}, {4, end, 4}};
  shown.representation.target =
      core::RepresentationTarget{2, target.raw.index, target.raw.generation};
  scene.representations.insert(shown);
  scene.raise_revision(core::kRepresentationsRevision);
  scene.raise_revision(core::kRepresentationPlanRevision);
}

class DataCounts : public testing::PassSuite {};

TEST_F(DataCounts, CountsPastTheirDataAreRefusedWithBothNumbers) {
  struct Case {
    const char* name;
    // Adds the item, its count past its data when `past`, else within it.
    std::function<void(testing::Placed&, bool past)> add;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"point batch",
       [](testing::Placed& p, bool past) { add_point_batch(p.scene, past ? 3 : 1, 1); },
       "point batch 0 needs 3 positions, its data holds 1"},
      {"point batch frame",
       [](testing::Placed& p, bool past) { add_moving_points(p.scene, past ? 1 : 2); },
       "point batch 0 needs 2 frame positions, its data holds 1"},
      {"instance batch",
       [](testing::Placed& p, bool past) { add_instance_batch(p.scene, past ? 5 : 2, 2); },
       "instance batch 0 needs 5 transforms, its data holds 2"},
      {"mesh index",
       [](testing::Placed& p, bool past) { add_mesh(p.scene, p.structure, past ? 24 : 23); },
       "mesh 0 needs 25 vertices, its data holds 24"},
      {"segmentation crop",
       [](testing::Placed& p, bool past) { add_segmentation(p.scene, past ? 9 : 4); },
       "segmentation representation 0 needs 9 voxels along y, its data holds 4"},
  };
  const math::Camera camera = testing::perspective(12.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = base();
    c.add(*refused, true);
    auto image = testing::render_image(engine(), refused->scene, camera, kSize, kSize);
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error().text(), c.refusal);

    auto sound = base();
    c.add(*sound, false);
    auto drawn = testing::render_image(engine(), sound->scene, camera, kSize, kSize);
    ASSERT_TRUE(drawn.ok()) << drawn.error().text();
    EXPECT_EQ(drawn.value().pixels.size(), std::size_t{kSize} * kSize * 4);
  }
}

}  // namespace
}  // namespace vexora::render::data_counts_test
