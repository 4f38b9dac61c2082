/*
 * Covers trajectory segments, pairs of frames with a sample time between them, and their
 * installation on a placed structure. TrajectorySegment::make validates the pair, and
 * Scene::set_trajectory_segment then checks handle and atom count before building or refitting a
 * bounding volume tree over both frames. The first install builds the tree and later ones refit
 * it, swapping with a spare. A failed install must leave tree, segment, revisions and world box as
 * they were.
 */
#include "vexora/core/structure/trajectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/library_provider.hpp"
#include "vexora/core/scene/state.hpp"

namespace vexora::core {
namespace {

constexpr float kTrajectoryNaN = std::numeric_limits<float>::quiet_NaN();
const StructureHandle kFirst{RawHandle{0, 0}};

TrajectoryFrame frame(std::vector<math::Vec3> positions, std::uint64_t index, float time) {
  return TrajectoryFrame{std::make_shared<std::vector<math::Vec3>>(std::move(positions)),
                         std::make_shared<std::string>("test"), index, time};
}

// Atoms are two units apart along x, so 50 of them end at x = 98 and atom 17 sits at 34. The
// expected values below use both numbers.
std::vector<math::Vec3> line(std::size_t n, float y) {
  std::vector<math::Vec3> p;
  for (std::size_t i = 0; i < n; ++i) p.push_back({float(i) * 2.0f, y, 0});
  return p;
}

TEST(TrajectorySegment, ChecksInOrder) {
  struct Case {
    std::size_t start_atoms, end_atoms;
    std::uint64_t start_index, end_index;
    float start_time, end_time, sample;
    const char* error;  // nullptr: success
  };
  // The first row breaks all the rules at once and must report the atom counts, so that check
  // comes first. The next rows break one rule each. NaN as a start time slips through because
  // comparisons with it are false, whereas a NaN sample is refused. The end time itself is
  // allowed.
  const std::vector<Case> cases = {
      {10, 11, 4, 4, 2.0f, 1.0f, 9.0f, "trajectory frames must have equal atom counts"},
      {3, 3, 4, 4, 1.0f, 2.0f, 1.5f, "trajectory frame indices must increase"},
      {3, 3, 4, 5, 1.0f, 1.0f, 1.0f, "trajectory frame times must increase"},
      {3, 3, 4, 5, kTrajectoryNaN, 1.0f, 1.0f, nullptr},  // a NaN time passes that test
      {3, 3, 4, 5, 1.0f, 2.0f, 2.5f, "sample time must lie within the resident frame interval"},
      {3, 3, 4, 5, 1.0f, 2.0f, kTrajectoryNaN,
       "sample time must lie within the resident frame interval"},
      {3, 3, 4, 5, 1.0f, 2.0f, 2.0f, nullptr},
  };
  for (const Case& c : cases) {
    auto segment =
        TrajectorySegment::make(frame(line(c.start_atoms, 0), c.start_index, c.start_time),
                                frame(line(c.end_atoms, 0), c.end_index, c.end_time), c.sample);
    if (c.error == nullptr) {
      EXPECT_TRUE(segment.ok());
    } else {
      ASSERT_FALSE(segment.ok());
      EXPECT_EQ(segment.error().text(), std::string("invalid trajectory segment: ") + c.error);
    }
  }
  auto last = TrajectorySegment::make(frame(line(3, 0), 0, 1.0f), frame(line(3, 0), 1, 2.0f), 2.0f);
  // The sample lies on the end frame, so the blend factor must reach exactly (2 - 1) / (2 - 1) =
  // 1.
  EXPECT_EQ(last.value().alpha(), 1.0f);
}

// Holds a scene with n hydrogen atoms on the x axis, ready to receive segments.
struct Fixture {
  Scene scene;
  explicit Fixture(std::size_t n) {
    auto s =
        Scene::from_source(testing::plain_provider(line(n, 0), std::vector<std::uint8_t>(n, 1)));
    scene = std::move(s).value();
  }
  // Installs a segment from height y0 to y1, sampled halfway. When end is given it replaces the
  // final frame and y1 has no effect.
  CoreResult<void> install(float y0, float y1, std::vector<math::Vec3> end = {}) {
    const std::size_t n = scene.structure(kFirst)->atom_count();
    if (end.empty()) end = line(n, y1);
    auto segment = TrajectorySegment::make(frame(line(n, y0), 0, 0.0f), frame(end, 1, 1.0f), 0.5f);
    return scene.set_trajectory_segment(kFirst, std::move(segment).value());
  }
};

TEST(TrajectorySegment, InstallBuildsThenRefits) {
  Fixture f(50);
  ASSERT_TRUE(f.install(0, 10).ok());
  const PlacedStructure& placed = *f.scene.structure(kFirst);
  ASSERT_TRUE(placed.trajectory_bvh);
  const std::size_t nodes = placed.trajectory_bvh->nodes.size();
  // The root box covers both frames plus the radius of 1.2: y runs from 0 - 1.2 to 10 + 1.2, and x
  // from -1.2 to 98 + 1.2.
  EXPECT_EQ(placed.trajectory_bvh->nodes[0].box(),
            (math::Aabb{{-1.2f, -1.2f, -1.2f}, {98 + 1.2f, 11.2f, 1.2f}}));
  // The scene bound follows the whole movement, not the resting atoms, which all lie at y = 0.
  EXPECT_EQ(f.scene.world_aabb(), placed.trajectory_bvh->nodes[0].box());
  EXPECT_EQ(placed.trajectory_revisions, (std::array<std::uint64_t, 2>{1, 1}));

  ASSERT_TRUE(f.install(-20, 30).ok());
  // A refit moves the boxes but keeps the nodes. The new y range is -20 - 1.2 to 30 + 1.2.
  EXPECT_EQ(placed.trajectory_bvh->nodes.size(), nodes);
  EXPECT_EQ(placed.trajectory_bvh->nodes[0].box(),
            (math::Aabb{{-1.2f, -21.2f, -1.2f}, {98 + 1.2f, 31.2f, 1.2f}}));
  EXPECT_EQ(placed.trajectory_revisions, (std::array<std::uint64_t, 2>{2, 2}));
  EXPECT_EQ(placed.trajectory_segment->end().positions->at(0).y, 30.0f);
}

TEST(TrajectorySegment, AFailedRefitKeepsThePreviousState) {
  Fixture f(50);
  ASSERT_TRUE(f.install(0, 10).ok());
  const PlacedStructure& placed = *f.scene.structure(kFirst);
  // A copy is needed, as placed refers to the live structure and would show any damage on both
  // sides of the comparison.
  const math::Bvh before = *placed.trajectory_bvh;
  const math::Aabb world = f.scene.world_aabb();
  std::vector<math::Vec3> bad = line(50, 10);
  // One NaN coordinate gets past make and is found during the refit, when the earlier state could
  // already be half overwritten.
  bad[17].x = kTrajectoryNaN;
  auto result = f.install(0, 10, bad);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(),
            "invalid trajectory segment: trajectory exceeds the compact GPU BVH index space");
  ASSERT_TRUE(placed.trajectory_bvh);
  EXPECT_EQ(placed.trajectory_bvh->indices, before.indices);
  EXPECT_EQ(placed.trajectory_bvh->escapes, before.escapes);
  EXPECT_EQ(placed.trajectory_bvh->nodes[0].box(), before.nodes[0].box());
  EXPECT_EQ(placed.trajectory_segment->end().positions->at(17).x, 34.0f);
  EXPECT_EQ(placed.trajectory_revisions, (std::array<std::uint64_t, 2>{1, 1}));
  EXPECT_EQ(f.scene.world_aabb(), world);
}

TEST(TrajectorySegment, MismatchedTopologyAndStaleHandles) {
  Fixture f(5);
  auto segment = TrajectorySegment::make(frame(line(4, 0), 0, 0), frame(line(4, 1), 1, 1), 1);
  // Four atoms against a structure of five. The segment is passed as an lvalue so it can be used
  // again below.
  auto result = f.scene.set_trajectory_segment(kFirst, segment.value());
  EXPECT_EQ(result.error().text(),
            "invalid trajectory segment: trajectory atom count must match the placed topology");
  // The atom count is wrong here as well, yet the stale handle is reported, so the handle is
  // checked first.
  EXPECT_EQ(
      f.scene.set_trajectory_segment(StructureHandle{RawHandle{0, 3}}, segment.value()).error(),
      CoreError::stale_handle());
  EXPECT_FALSE(f.scene.structure(kFirst)->trajectory_segment);
}

TEST(TrajectorySegment, SteadyRefitAllocatesNothingAfterTheFirstRefit) {
  Fixture f(100);
  ASSERT_TRUE(f.install(0, 1).ok());
  ASSERT_TRUE(f.install(0, 2).ok());  // the spare gets its capacity here
  const PlacedStructure& placed = *f.scene.structure(kFirst);
  // Read after the second install. Two more installs swap twice and must bring the same buffer
  // back; after an odd number the pointer would belong to the other buffer.
  const math::BvhNode* nodes = placed.trajectory_bvh->nodes.data();
  ASSERT_TRUE(f.install(0, 3).ok());
  ASSERT_TRUE(f.install(0, 4).ok());
  // Swapped back and forth between the same two allocations.
  EXPECT_EQ(placed.trajectory_bvh->nodes.data(), nodes);
}

}  // namespace
}  // namespace vexora::core
