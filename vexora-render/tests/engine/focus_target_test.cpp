/*
 * Checks how FocusTracker::resolve turns a focus target into a distance along the camera's view
 * axis, and when it reads coordinates again to do so. The tests build a scene with place, choose
 * atoms with select, and mostly resolve against one fixed camera whose eye at z = 100 makes the
 * expected distance a plain subtraction. The tracker keeps centroid entries between calls, so
 * where a test resolves repeatedly on one tracker, its later steps depend on the earlier ones.
 * Counting providers tell a reused entry from one summed anew, since reuse adds no read.
 */
#include "vexora/render/engine/focus_target.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "counting_provider.hpp"

namespace vexora::render::focus_target_test {
namespace {

using math::Camera;
using math::Projection;
using math::Vec3;
using testing::CountingProvider;

// Looks down -z from z = 100, so the depth of a point is 100 - z.
const Camera kCamera{{0, 0, 100}, {0, 0, 0}, {0, 1, 0}, Projection::Perspective{0.8f, 1, 0.1f, 500}};

// n atoms spread symmetrically about `centre` along x, so their mean is
// `centre` while no single atom sits on it.
std::vector<Vec3> around(Vec3 centre, std::size_t n) {
  // For n = 4 the offsets are -1.5, -0.5, 0.5 and 1.5, added to x and subtracted from y. All
  // points share the centre's z, so the expected depth does not depend on which of them are
  // selected.
  std::vector<Vec3> points;
  for (std::size_t i = 0; i < n; ++i) {
    const float offset = static_cast<float>(i) - static_cast<float>(n - 1) / 2.0f;
    points.push_back({centre.x + offset, centre.y - offset, centre.z});
  }
  return points;
}

// The provider is kept beside the handle so that a test can still read its counter, or raise its
// revision, once the scene holds the asset.
struct Placed {
  std::shared_ptr<CountingProvider> provider;
  core::StructureHandle handle;
};

// Creating the asset already reads the coordinates once, so a read count taken afterwards does not
// start at zero.
Placed place(core::Scene& scene, std::vector<Vec3> points) {
  auto provider = std::make_shared<CountingProvider>(std::move(points));
  auto asset = core::StructureAsset::from_source(provider, scene.next_dataset_id());
  EXPECT_TRUE(asset.ok());
  return {provider, scene.add_asset(std::move(asset).value())};
}

// A stored selection with one entry per listed structure.
core::SelectionHandle select(core::Scene& scene,
                             std::vector<std::pair<core::StructureHandle, core::AtomSelection>> per) {
  core::StoredSelection stored;
  stored.per_structure = std::move(per);
  return scene.selections.insert(std::move(stored));
}

// Gives one string to compare for success and failure alike, and checks the error kind on the way,
// so each failing case tests both kind and text.
std::string reason_of(const RenderResult<float>& result) {
  if (result.ok()) return "ok";
  EXPECT_EQ(result.error().kind(), RenderError::Kind::InvalidFocusTarget);
  return result.error().text();
}

TEST(FocusTracker, ModesWithoutSelectionNeitherReadNorChangeTheCache) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::string behind = "invalid optical focus target: target must lie in front of the camera";
  struct Case {
    FocusTarget target;
    float distance;
    std::string error;
  };
  // Explicit distances are raised to at least 0.001, and NaN ends there too. Points yield their
  // depth along the view axis, so x and y do not count: (3, -4, 60) gives 100 - 60 = 40. The point
  // at z = 99.9995 keeps its depth of about 0.0005, below that minimum. A depth of zero or NaN
  // fails like a negative one.
  const std::vector<Case> cases = {
      {FocusTarget::camera_target(), 100.0f, "ok"},
      {FocusTarget::distance(7.5f), 7.5f, "ok"},
      {FocusTarget::distance(0.0f), 0.001f, "ok"},
      {FocusTarget::distance(-5.0f), 0.001f, "ok"},
      {FocusTarget::distance(nan), 0.001f, "ok"},
      {FocusTarget::distance(0.0005f), 0.001f, "ok"},
      // No lower clamp for a point: only the sign counts.
      {FocusTarget::point({3, -4, 99.9995f}), 100.0f - 99.9995f, "ok"},
      {FocusTarget::point({3, -4, 60}), 40.0f, "ok"},
      {FocusTarget::point({0, 0, 100}), 0.0f, behind},
      {FocusTarget::point({0, 0, 130}), 0.0f, behind},
      {FocusTarget::point({nan, 0, 10}), 0.0f, behind},
      // Modes past 3 focus at the camera's target, as the profile does.
      {FocusTarget{9, 1, 2, 3}, 100.0f, "ok"},
  };
  core::Scene scene;
  FocusTracker tracker;
  // A made-up key and three default entries stand for an earlier selection's cache. The scene
  // holds no such selection, so a mode that went through the selection path would show up as a
  // changed key or size.
  tracker.selection_key = core::SelectionHandle{{4, 2}};
  tracker.centroids.resize(3);
  for (const Case& c : cases) {
    const RenderResult<float> result = tracker.resolve(c.target, scene, kCamera);
    ASSERT_EQ(reason_of(result), c.error) << c.target.mode << " " << c.target.a;
    // The distance of a failing case is only a filler and is not compared.
    if (result.ok()) {
      EXPECT_FLOAT_EQ(result.value(), c.distance) << c.target.mode;
    }
    EXPECT_EQ(tracker.centroids.size(), 3u);
    EXPECT_EQ(tracker.selection_key, (core::SelectionHandle{{4, 2}}));
  }
}

TEST(FocusTracker, SelectionsThatFindNothingFail) {
  core::Scene scene;
  const Placed first = place(scene, around({0, 0, 0}, 10));
  // The structure has atoms 0 to 9, so index 10 is the first one past the end. The selection is
  // not empty as stored, yet it matches no atom, which gives a message of its own.
  const core::SelectionHandle beyond =
      select(scene, {{first.handle, core::AtomSelection::sorted({10, 40, 900})}});
  const core::SelectionHandle empty = select(scene, {{first.handle, core::AtomSelection::empty()}});
  struct Case {
    core::SelectionHandle handle;
    std::string error;
  };
  // The second handle names an occupied slot with a different generation, so a lookup by index
  // alone would wrongly accept it.
  const std::vector<Case> cases = {
      {core::SelectionHandle{{77, 0}}, "selection is stale or empty"},
      {core::SelectionHandle{{beyond.raw.index, 5}}, "selection is stale or empty"},
      {empty, "selection is stale or empty"},
      {beyond, "selection is empty"},
  };
  for (const Case& c : cases) {
    // A fresh tracker for each case keeps one failure from influencing the next.
    FocusTracker tracker;
    EXPECT_EQ(reason_of(tracker.resolve(FocusTarget::selection(c.handle), scene, kCamera)),
              "invalid optical focus target: " + c.error)
        << c.handle.raw.index;
  }

  // A centre behind the eye.
  const Placed far = place(scene, around({0, 0, 150}, 4));
  // The centre at z = 150 has a depth of 100 - 150 = -50. The atoms are found here, so the failure
  // comes from the sign check and not from the selection.
  FocusTracker tracker;
  EXPECT_EQ(reason_of(tracker.resolve(
                FocusTarget::selection(select(scene, {{far.handle, core::AtomSelection::all()}})),
                scene, kCamera)),
            "invalid optical focus target: target must lie in front of the camera");
}

// The selected counts of 10 and 30 give weights of 0.25 and 0.75. An unweighted mean of the two
// centres would have z = 6 and a distance of 94 instead of 93.
TEST(FocusTracker, StructuresAreWeightedByTheirSelectedAtoms) {
  core::Scene scene;
  // Ten atoms about A = (1, 2, 4) and thirty about (0, 0, 0) placed at
  // B = (-3, 1, 8); a third structure outside the selection stays unread.
  const Placed a = place(scene, around({1, 2, 4}, 10));
  // Atoms 5 to 34 of these 40 have offsets from -14.5 to 14.5, so the selected part is still
  // centred on the origin and its centroid equals the placement's translation.
  const Placed b = place(scene, around({0, 0, 0}, 40));
  const Placed other = place(scene, around({0, 0, 50}, 5));
  scene.structure(b.handle)->placement = math::Mat4::translation({-3, 1, 8});
  const core::SelectionHandle handle =
      select(scene, {{a.handle, core::AtomSelection::all()},
                     {b.handle, core::AtomSelection::range(5, 35)}});

  FocusTracker tracker;
  const RenderResult<float> distance =
      tracker.resolve(FocusTarget::selection(handle), scene, kCamera);
  ASSERT_TRUE(distance.ok()) << distance.error().text();
  // z of 0.25 A + 0.75 B = 0.25 * 4 + 0.75 * 8 = 7.
  EXPECT_FLOAT_EQ(distance.value(), 93.0f);
  ASSERT_EQ(tracker.centroids.size(), 2u);
  // count is the number of selected atoms, which sets the weight; atom_count is the size of the
  // whole structure, here 40 against 30 selected.
  EXPECT_EQ(tracker.centroids[0].count, 10u);
  EXPECT_EQ(tracker.centroids[1].count, 30u);
  EXPECT_EQ(tracker.centroids[1].atom_count, 40u);
  EXPECT_EQ(tracker.centroids[1].structure, b.handle);
  const Vec3 centre_b = tracker.centroids[1].centroid;
  EXPECT_FLOAT_EQ(centre_b.x, -3.0f);
  EXPECT_FLOAT_EQ(centre_b.y, 1.0f);
  EXPECT_FLOAT_EQ(centre_b.z, 8.0f);
  EXPECT_EQ(other.provider->reads, 1u);  // the asset's own bounds only
}

TEST(FocusTracker, UnchangedStructuresAreNotSummedAgain) {
  core::Scene scene;
  const Placed a = place(scene, around({1, 2, 4}, 10));
  const Placed b = place(scene, around({0, 0, 8}, 30));
  const core::SelectionHandle handle = select(
      scene, {{a.handle, core::AtomSelection::all()}, {b.handle, core::AtomSelection::all()}});
  FocusTracker tracker;
  const FocusTarget target = FocusTarget::selection(handle);
  ASSERT_TRUE(tracker.resolve(target, scene, kCamera).ok());
  // The baselines are taken after the first resolve, so that the reads for the assets' bounds and
  // for the first sums are left out.
  const std::uint64_t reads_a = a.provider->reads;
  const std::uint64_t reads_b = b.provider->reads;

  const RenderResult<float> again = tracker.resolve(target, scene, kCamera);
  ASSERT_TRUE(again.ok());
  EXPECT_FLOAT_EQ(again.value(), 93.0f);
  EXPECT_EQ(a.provider->reads, reads_a);
  EXPECT_EQ(b.provider->reads, reads_b);

  // A new placement of the first recomputes its entry only.
  scene.structure(a.handle)->placement = math::Mat4::translation({0, 0, 4});
  const RenderResult<float> moved = tracker.resolve(target, scene, kCamera);
  ASSERT_TRUE(moved.ok());
  EXPECT_FLOAT_EQ(moved.value(), 100.0f - (0.25f * 8.0f + 0.75f * 8.0f));
  EXPECT_EQ(a.provider->reads, reads_a + 1);
  EXPECT_EQ(b.provider->reads, reads_b);

  // So does a new coordinate revision of the second.
  b.provider->revision += 1;
  ASSERT_TRUE(tracker.resolve(target, scene, kCamera).ok());
  EXPECT_EQ(a.provider->reads, reads_a + 1);
  EXPECT_EQ(b.provider->reads, reads_b + 1);

  // A structure whose selection became empty gives up its position; the
  // list ends after the last position used.
  scene.selections.get(handle)->per_structure[1].second = core::AtomSelection::empty();
  const RenderResult<float> single = tracker.resolve(target, scene, kCamera);
  ASSERT_TRUE(single.ok());
  EXPECT_FLOAT_EQ(single.value(), 92.0f);
  EXPECT_EQ(tracker.centroids.size(), 1u);

  // Another selection starts afresh.
  const core::SelectionHandle second = select(scene, {{b.handle, core::AtomSelection::all()}});
  ASSERT_TRUE(tracker.resolve(FocusTarget::selection(second), scene, kCamera).ok());
  ASSERT_EQ(tracker.centroids.size(), 1u);
  EXPECT_EQ(tracker.centroids[0].structure, b.handle);
  EXPECT_EQ(b.provider->reads, reads_b + 2);
}

TEST(FocusTracker, BoundTrajectoryContributesTheInterpolatedCentre) {
  core::Scene scene;
  const Placed a = place(scene, around({0, 0, 0}, 6));
  // Each frame has six points because the structure it is bound to has six atoms.
  auto frame = [](Vec3 centre, std::uint64_t index, float time) {
    return core::TrajectoryFrame{std::make_shared<std::vector<Vec3>>(around(centre, 6)),
                                 std::make_shared<std::string>("test"), index, time};
  };
  // Time 1 lies halfway between the frames at 0 and 2, so the centre is at z = 10 + 0.5 * 20 = 20.
  auto segment =
      core::TrajectorySegment::make(frame({0, 0, 10}, 0, 0.0f), frame({0, 0, 30}, 1, 2.0f), 1.0f);
  ASSERT_TRUE(segment.ok());
  ASSERT_TRUE(scene.set_trajectory_segment(a.handle, std::move(segment).value()).ok());
  const core::SelectionHandle handle = select(scene, {{a.handle, core::AtomSelection::all()}});

  FocusTracker tracker;
  const RenderResult<float> distance =
      tracker.resolve(FocusTarget::selection(handle), scene, kCamera);
  ASSERT_TRUE(distance.ok()) << distance.error().text();
  EXPECT_FLOAT_EQ(distance.value(), 80.0f);  // midpoint z = 20
  ASSERT_EQ(tracker.centroids.size(), 1u);
  // The entry holds the centres of both end frames, not the blended one: 10 and 30, while the
  // distance of 80 comes from their midpoint.
  EXPECT_FLOAT_EQ(tracker.centroids[0].centroid.z, 10.0f);
  EXPECT_FLOAT_EQ(tracker.centroids[0].trajectory_centroid.z, 30.0f);

  // A new segment is a new structure revision: the entry is recomputed.
  auto later =
      core::TrajectorySegment::make(frame({0, 0, 40}, 2, 0.0f), frame({0, 0, 60}, 3, 1.0f), 0.25f);
  ASSERT_TRUE(later.ok());
  ASSERT_TRUE(scene.set_trajectory_segment(a.handle, std::move(later).value()).ok());
  const RenderResult<float> next = tracker.resolve(FocusTarget::selection(handle), scene, kCamera);
  ASSERT_TRUE(next.ok());
  EXPECT_FLOAT_EQ(next.value(), 55.0f);
}

TEST(FocusTracker, CompensatedSumsKeepTheLowBits) {
  // 4,096 atoms at z = 100.1: a plain float sum drifts to a mean of about
  // 100.096, the compensated one keeps 100.1.
  core::Scene scene;
  // The sum grows to about 410,000, where neighbouring floats are 1/32 apart, so each plain
  // addition of 100.1 would be rounded noticeably. With identical atoms the true mean is exactly
  // the input value.
  const Placed a = place(scene, std::vector<Vec3>(4096, Vec3{0, 0, 100.1f}));
  const core::SelectionHandle handle = select(scene, {{a.handle, core::AtomSelection::all()}});
  // The shared camera's eye at z = 100 would have these atoms behind it and resolve would fail, so
  // this one stands at z = 300.
  const Camera far{{0, 0, 300}, {0, 0, 0}, {0, 1, 0}, Projection::Perspective{0.8f, 1, 0.1f, 1e3f}};
  FocusTracker tracker;
  ASSERT_TRUE(tracker.resolve(FocusTarget::selection(handle), scene, far).ok());
  // Compared exactly and not with a tolerance: an error in the last bit already fails.
  EXPECT_EQ(tracker.centroids[0].centroid.z, 100.1f);
}

}  // namespace
}  // namespace vexora::render::focus_target_test
