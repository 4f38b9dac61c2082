/*
 * Checks Scene::world_aabb, the box around what the scene shows, and point_batch_box, which bounds
 * raw point positions. Structures, volumes, segmentations, edges, primitives, poses and batches
 * are put in directly, and the result is compared with boxes worked out by hand. Items with an
 * owner are moved by the owner's placement and drop out when the owner is not live. Hidden,
 * disabled or non-finite items must not widen the box.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/library_provider.hpp"
#include "vexora/core/scene/state.hpp"

namespace vexora::core {
namespace {

constexpr float kWorldBoundInf = std::numeric_limits<float>::infinity();
constexpr float kWorldBoundNaN = std::numeric_limits<float>::quiet_NaN();
const StructureHandle kWorldBoundFirst{RawHandle{0, 0}};

// A single atom with radius 1.2 at the origin, so the unmoved scene has a box from -1.2 to 1.2 on
// each axis.
Scene hydrogen_at_origin() {
  auto scene = Scene::from_source(testing::plain_provider({{0, 0, 0}}, {1}));
  EXPECT_TRUE(scene.ok());
  return std::move(scene).value();
}

TEST(WorldBounds, EmptyStoreIsEmpty) {
  const Scene scene;
  // The empty box is inverted, with its minimum at +inf and its maximum at -inf, so joining it
  // with another box gives that other box.
  EXPECT_EQ(scene.world_aabb(), (math::Aabb{{kWorldBoundInf, kWorldBoundInf, kWorldBoundInf},
                                            {-kWorldBoundInf, -kWorldBoundInf, -kWorldBoundInf}}));
}

TEST(WorldBounds, StructuresThroughTheirPlacement) {
  struct Case {
    math::Mat4 placement;
    math::Aabb expected;
  };
  math::Mat4 non_finite;
  non_finite.c[0] = kWorldBoundInf;  // x axis maps x to +-inf: only corners with x == 0 would stay
  const std::vector<Case> cases = {
      {math::Mat4::identity(), {{-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}}},
      {math::Mat4::translation({10, 0, 0}), {{8.8f, -1.2f, -1.2f}, {11.2f, 1.2f, 1.2f}}},
      {non_finite, math::Aabb::empty()},
  };
  for (const Case& c : cases) {
    Scene scene = hydrogen_at_origin();
    // The placement is written straight into the structure, and the next world_aabb call has to
    // reflect it without any further step.
    scene.structure(kWorldBoundFirst)->placement = c.placement;
    EXPECT_EQ(scene.world_aabb(), c.expected);
  }
}

TEST(WorldBounds, NonFiniteStructureContributesNothing) {
  auto scene = Scene::from_source(testing::plain_provider({{kWorldBoundNaN, 0, 0}}, {1}));
  ASSERT_TRUE(scene.ok());
  // The placement is finite, so the empty result comes from the NaN coordinate alone. The
  // translation must not turn an empty box into a real one.
  scene.value().structure(kWorldBoundFirst)->placement = math::Mat4::translation({5, 5, 5});
  EXPECT_TRUE(scene.value().world_aabb().is_empty());
}

TEST(WorldBounds, VolumesSegmentationsAndEdges) {
  Scene scene;
  // The scene holds no structure, so the owner handle below refers to nothing.
  DenseVolume dense{{4, 4, 4},
                    math::Mat4::identity(),
                    std::make_shared<std::vector<float>>(64, 0.0f),
                    StructureHandle{RawHandle{0, 0}},
                    nullptr};
  scene.volumes.insert(StoredVolume{dense});  // owner stale: nothing
  EXPECT_TRUE(scene.world_aabb().is_empty());
  scene.segmentations.insert(StoredSegmentation{{3, 2, 70000}, math::Mat4::translation({1, 1, 1})});
  // The box runs between the first and last grid points: 3 samples span 0 to 2 and move to 1 to 3.
  // In z the size is capped at 65536 samples, giving 65535 + 1 instead of 70000.
  EXPECT_EQ(scene.world_aabb(), (math::Aabb{{1, 1, 1}, {3, 2, 65536}}));
  scene.interactions.insert(
      InteractionEdge{kWorldBoundFirst, {-5, 0, 0}, {kWorldBoundNaN, 100, 100}});
  // The ends of an edge count separately. The finite one extends x to -5, while the one with a NaN
  // is dropped whole, so its 100s do not appear.
  EXPECT_EQ(scene.world_aabb(), (math::Aabb{{-5, 0, 0}, {3, 2, 65536}}));
}

TEST(WorldBounds, OwnedItemsFollowTheirOwner) {
  Scene scene = hydrogen_at_origin();
  scene.structure(kWorldBoundFirst)->placement = math::Mat4::translation({100, 0, 0});
  // Given in the owner's frame. The placement shifts x by 100 and leaves the y range of -10 to 10.
  scene.segments.insert(AnchoredSegment{kWorldBoundFirst, {0, 10, 0}, {0, -10, 0}});
  AnalyticPrimitive box;
  box.kind = 1;
  box.owner = kWorldBoundFirst;
  box.centre = {0, 0, 20};
  // Full side lengths, not halves: z reaches 20 + 6 / 2 = 23. The quarter turn swaps the x and y
  // sides.
  box.extent = {2, 4, 6};
  box.rotation = {0, 0, std::sqrt(0.5f), std::sqrt(0.5f)};  // 90 degrees about z
  scene.primitives.insert(box);
  AnalyticPrimitive hidden = box;
  hidden.visible = false;
  // Far enough out that counting the hidden copy would lift the maximum z from 23 to above 1000.
  hidden.centre = {0, 0, 1000};
  scene.primitives.insert(hidden);
  const math::Aabb world = scene.world_aabb();
  EXPECT_EQ(world.min.y, -10.0f);
  EXPECT_EQ(world.max.y, 10.0f);
  EXPECT_EQ(world.max.z, 23.0f);
  // The box spans 100 - 2 to 100 + 2. A tolerance is needed because the rotation is built from a
  // rounded square root.
  EXPECT_NEAR(world.min.x, 98.0f, 1e-5f);  // the rotated box is 4 wide in x
  EXPECT_NEAR(world.max.x, 102.0f, 1e-5f);
}

TEST(WorldBounds, DenseVolumesAndPosesFollowALiveOwner) {
  Scene scene = hydrogen_at_origin();
  scene.structure(kWorldBoundFirst)->placement = math::Mat4::translation({10, 0, 0});
  scene.volumes.insert(StoredVolume{DenseVolume{{3, 3, 3},
                                                math::Mat4::translation({0, 0, -5}),
                                                std::make_shared<std::vector<float>>(27, 0.0f),
                                                kWorldBoundFirst,
                                                nullptr}});
  scene.volumes.insert(StoredVolume{});  // neither form: nothing
  // The volume covers 0 to 2 on each axis, then moves by -5 in z and by the owner's 10 in x. Its x
  // range of 10 to 12 sets the maximum, while the atom still sets the minimum of 8.8.
  EXPECT_EQ(scene.world_aabb(), (math::Aabb{{8.8f, -1.2f, -5}, {12, 2, 1.2f}}));
  scene.ligand_poses.insert(LigandPoseBatch{kWorldBoundFirst, true, {{0, 0, 0}, {1, 1, 9}}});
  // The flag is off, so the 99 must not show; the enabled batch above raises the maximum z to 9.
  scene.ligand_poses.insert(LigandPoseBatch{kWorldBoundFirst, false, {{0, 0, 0}, {1, 1, 99}}});
  EXPECT_EQ(scene.world_aabb(), (math::Aabb{{8.8f, -1.2f, -5}, {12, 2, 9}}));
}

TEST(WorldBounds, BatchesCountWhenEnabled) {
  Scene scene;
  scene.point_batches.insert(PointBatch{true, {{0, 0, 0}, {1, 1, 1}}});
  // This batch is larger than the enabled one on all sides, so counting it by mistake would be
  // plain to see.
  scene.instance_batches.insert(InstanceBatch{false, {{-9, -9, -9}, {9, 9, 9}}});
  EXPECT_EQ(scene.world_aabb(), (math::Aabb{{0, 0, 0}, {1, 1, 1}}));
}

TEST(WorldBounds, PointBatchBoxGrowsThePointsByTheRadius) {
  struct Case {
    std::vector<float> positions;
    float radius;
    math::Aabb box;
  };
  // Positions are flat triples. For the two points in the third row the centres span (-1, 0, 3) to
  // (1, 2, 5), and a radius of 1 widens that to (-2, -1, 2) and (2, 3, 6).
  const Case cases[] = {
      {{}, 2.0f, math::Aabb::empty()},
      {{1, 2, 3}, 0.5f, {{0.5f, 1.5f, 2.5f}, {1.5f, 2.5f, 3.5f}}},
      {{1, 2, 3, -1, 0, 5}, 1.0f, {{-2, -1, 2}, {2, 3, 6}}},
      // A non-finite point and a partial triple add nothing.
      {{0, 0, 0, kWorldBoundNaN, 9, 9, kWorldBoundInf, 9, 9, 7, 7},
       1.0f,
       {{-1, -1, -1}, {1, 1, 1}}},
      {{kWorldBoundNaN, 0, 0}, 1.0f, math::Aabb::empty()},
      // A radius that is not positive keeps the centres' box.
      {{1, 1, 1}, -3.0f, {{1, 1, 1}, {1, 1, 1}}},
      {{1, 1, 1}, kWorldBoundNaN, {{1, 1, 1}, {1, 1, 1}}},
  };
  for (const Case& c : cases) {
    const math::Aabb box = point_batch_box(c.positions, c.radius);
    // Emptiness is tested on its own, so the exact bounds an empty box holds do not matter here.
    if (c.box.is_empty()) {
      EXPECT_TRUE(box.is_empty()) << c.positions.size();
    } else {
      EXPECT_EQ(box, c.box) << c.positions.size() << " " << c.radius;
    }
  }
}

}  // namespace
}  // namespace vexora::core
