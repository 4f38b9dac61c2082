// Adding science items to a live scene: identifier choice, exhaustion, and
// one add operation applied through the scene. The scene here is a double of
// the live scene's apply: the added item is validated, a taken id refused,
// the revision raised by one and every science item lowered into a fresh
// core store, all or nothing.
#include "vexora/api/science/scene_item.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "science/science_fixture.hpp"
#include "vexora/api/spec_operations.hpp"

namespace vexora::api {
namespace {

using math::Vec3;
using testing::selected;
using testing::world;
using trevanix::core::err;

// Items are added through SceneItem::add_to, and the tests check the id it returns, the scene's
// revision and what reached the core store. The scene double keeps its spec, store, bindings and
// apply counter public, so a test can preload items or bindings without going through a patch and
// can see whether apply was reached at all. Preloaded items leave the revision alone but are
// lowered with the rest on the next apply. This constant is the highest possible id, after which
// no next id exists.
constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();

// Works on copies and commits last: operations and lowering act on a candidate spec and a new
// store, and the members are replaced only when everything has succeeded. Every early return
// therefore leaves spec and store as they were. Only the apply counter moves on failure.
class LiveSceneDouble final : public LiveScene {
 public:
  LiveSceneDouble() {
    // Structure 1 has two atoms and an empty selection table, so trajectories bound to it need two
    // positions per frame. The id must be present in both providers_ and spec.structures, because
    // apply looks each structure up with at(), which throws for a missing key.
    providers_[StructureId{1}] = std::make_shared<const testing::TableProvider>(
        std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}}, std::map<std::string, core::AtomSelection>{});
    spec.structures[StructureId{1}] = StructureSource{};
  }

  const SceneSpec& current_spec() const override { return spec; }

  trevanix::core::Result<void, Error> apply(const ScenePatch& patch) override {
    // Counted before the revision check, so refused patches count too and a count of 0 means apply
    // was never called.
    ++applies;
    if (patch.base_revision != spec.revision) {
      return err(Error(PatchError::revision_conflict(patch.base_revision, spec.revision)));
    }
    SceneSpec candidate = spec;
    for (const PatchOperation& operation : patch.operations) {
      if (auto r = apply_operation(candidate, operation); !r) return r;
    }
    // Raised once per patch, however many operations it holds, and on the candidate, so a failed
    // lowering does not use up a revision.
    ++candidate.revision;
    core::Scene fresh;
    std::map<StructureId, core::StructureHandle> placed;
    for (const auto& [id, source] : candidate.structures) {
      auto asset = core::StructureAsset::from_source(providers_.at(id), fresh.next_dataset_id());
      if (!asset) return err(Error::invalid_spec(asset.error().text()));
      placed[id] = fresh.add_asset(std::move(asset).value());
    }
    // The selection map starts empty on each apply because its handles belong to the store being
    // built; handles from the previous store would mean nothing in this one.
    std::map<std::string, core::SelectionHandle> selections;
    lower::Context context{fresh, candidate, bindings, providers_, placed, selections};
    auto lowered = lower::all(context);
    if (!lowered) {
      // The lowering error is wrapped as InvalidSpec with a prefix, so its original kind is lost
      // and only its text survives.
      return err(Error::invalid_spec("patch could not be resolved: " + lowered.error().text()));
    }
    // Nothing after this point can be refused, so spec and store change together and always
    // describe the same revision.
    spec = std::move(candidate);
    store = std::move(fresh);
    return {};
  }

  SceneSpec spec;
  core::Scene store;
  ScienceBindings bindings;
  int applies = 0;

 private:
  std::map<StructureId, core::MolecularSource> providers_;
};

// Both anchors are world positions 5 apart, so this measurement needs no selection and is valid in
// any scene that has a structure.
MeasurementSpec a_distance() {
  return MeasurementSpec{MeasurementSpec::Distance{{world(0, 0, 0), world(3, 4, 0)}}};
}

TEST(SceneItemAddTo, IdsCountUpFromOneAndRaiseTheRevisionByOne) {
  LiveSceneDouble scene;
  auto first = SceneItem::add_to(a_distance(), scene);
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(first.value(), MeasurementId{1});
  EXPECT_EQ(scene.spec.revision, 1u);
  // The same measurement again gets its own id: equal items are not merged.
  auto second = SceneItem::add_to(a_distance(), scene);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value(), MeasurementId{2});
  EXPECT_EQ(scene.spec.revision, 2u);
  EXPECT_EQ(scene.applies, 2);
  EXPECT_EQ(scene.spec.measurements.size(), 2u);
  // Two labels, not three: the second apply lowers both measurements into a new store instead of
  // adding to the one that already held the first.
  EXPECT_EQ(scene.store.labels.len(), 2u);  // both lowered into the new store
}

TEST(SceneItemAddTo, NextIdIsAboveTheLargest) {
  LiveSceneDouble scene;
  scene.spec.measurements[MeasurementId{1}] = a_distance();
  // The gap from 2 to 6 is not filled. The next id is the largest plus one, 7 + 1 = 8, not the
  // lowest free one or the number of items plus one.
  scene.spec.measurements[MeasurementId{7}] = a_distance();
  auto id = SceneItem::add_to(a_distance(), scene);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id.value(), MeasurementId{8});
}

TEST(SceneItemAddTo, KindsAreIndependent) {
  LiveSceneDouble scene;
  VolumeSpec volume;
  volume.source.content_hash = "v";
  volume.dimensions = {2, 2, 2};
  volume.spacing = {1, 1, 1};
  // A volume with id 3 must not push the first annotation to 4, since ids are counted per kind.
  // The volume has no bound data, so lowering skips it and the add can succeed.
  scene.spec.volumes[VolumeId{3}] = volume;
  auto id = SceneItem::add_to(Label{AnnotationSpec{world(1, 2, 3), "hello", {}}}, scene);
  ASSERT_TRUE(id.ok()) << id.error().text();
  EXPECT_EQ(id.value(), AnnotationId{1});
}

TEST(SceneItemAddTo, ExhaustedIdentitySpaceLeavesTheSceneUntouched) {
  LiveSceneDouble scene;
  scene.spec.revision = 5;
  VolumeSpec volume;
  volume.source.content_hash = "v";
  volume.dimensions = {2, 2, 2};
  volume.spacing = {1, 1, 1};
  const ScientificInteractionSpec interaction{InteractionKind::contact,
                                              {world(0, 0, 0), world(1, 0, 0)}};
  TrajectorySpec trajectory;
  trajectory.structure = StructureId{1};
  trajectory.source.content_hash = "t";
  trajectory.frame_count = 2;
  // Each kind holds the largest id, so adding one would wrap the unsigned value round to 0.
  // Preloading is the only practical way to get here.
  scene.spec.volumes[VolumeId{kLargest}] = volume;
  scene.spec.annotations[AnnotationId{kLargest}] = AnnotationSpec{world(0, 0, 0), "a", {}};
  scene.spec.measurements[MeasurementId{kLargest}] = a_distance();
  scene.spec.scientific_interactions[ScientificInteractionId{kLargest}] = interaction;
  scene.spec.trajectories[TrajectoryId{kLargest}] = trajectory;

  const std::string texts[] = {
      SceneItem::add_to(Volume{volume}, scene).error().text(),
      SceneItem::add_to(Label{AnnotationSpec{world(0, 0, 0), "a", {}}}, scene).error().text(),
      SceneItem::add_to(a_distance(), scene).error().text(),
      SceneItem::add_to(interaction, scene).error().text(),
      SceneItem::add_to(trajectory, scene).error().text(),
  };
  // Order must match the texts above, as the loop pairs them by position.
  const char* kinds[] = {"volume", "annotation", "measurement", "scientific interaction",
                         "trajectory"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(texts[i],
              std::string("invalid scene specification: ") + kinds[i] +
                  " identity space is exhausted");
  }
  EXPECT_EQ(scene.spec.revision, 5u);
  // No patch was even submitted: exhaustion is found while choosing the id, before the scene is
  // involved.
  EXPECT_EQ(scene.applies, 0);
}

TEST(SceneItemAddTo, RemovingTheLargestFreesItsId) {
  LiveSceneDouble scene;
  ASSERT_EQ(SceneItem::add_to(a_distance(), scene).value(), MeasurementId{1});
  // The patch has to name the current revision, 1 after the first add, or apply refuses it as a
  // conflict.
  ScenePatch remove{scene.spec.revision,
                    {PatchOperation{PatchOperation::RemoveMeasurement{MeasurementId{1}}}}};
  ASSERT_TRUE(scene.apply(remove).ok());
  // Ids are worked out from what the spec holds now, with no memory of removed items, so 1 is
  // handed out again. An id kept from before the removal would now name a different measurement.
  EXPECT_EQ(SceneItem::add_to(a_distance(), scene).value(), MeasurementId{1});
}

TEST(SceneItemAddTo, RefusedAddConsumesNoIdAndKeepsTheRevision) {
  LiveSceneDouble scene;
  const MeasurementSpec unknown{
      MeasurementSpec::Distance{{world(0, 0, 0), selected(42, "all")}}};
  auto refused = SceneItem::add_to(unknown, scene);
  ASSERT_FALSE(refused.ok());
  // The message lacks the "patch could not be resolved" prefix, so the unknown structure was
  // caught before lowering began.
  EXPECT_EQ(refused.error().text(),
            "invalid scene specification: anchor targets an unknown structure");
  EXPECT_EQ(scene.spec.revision, 0u);
  EXPECT_TRUE(scene.spec.measurements.empty());
  EXPECT_EQ(SceneItem::add_to(a_distance(), scene).value(), MeasurementId{1});
}

TEST(SceneItemAddTo, LoweringFailureIsReturnedUnchangedAndNothingChanges) {
  LiveSceneDouble scene;
  // Blank text gets through the patch operation and fails only in lowering, when the candidate
  // already holds the annotation and a raised revision. Both are dropped with the candidate.
  auto refused = SceneItem::add_to(Label{AnnotationSpec{world(0, 0, 0), "   ", {}}}, scene);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(),
            "invalid scene specification: patch could not be resolved: invalid annotation or "
            "measurement: annotation text must contain 1 to 4096 bytes");
  EXPECT_EQ(scene.spec.revision, 0u);
  EXPECT_TRUE(scene.spec.annotations.empty());
}

TEST(SceneItemAddTo, UnboundVolumeIsAddedWithoutAStoredVolume) {
  LiveSceneDouble scene;
  VolumeSpec volume;
  volume.source.content_hash = "v";
  volume.dimensions = {2, 2, 2};
  volume.spacing = {1, 1, 1};
  auto id = SceneItem::add_to(Volume{volume}, scene);
  ASSERT_TRUE(id.ok()) << id.error().text();
  EXPECT_EQ(id.value(), VolumeId{1});
  // The spec keeps the volume although the store has none, so a later apply can lower it once its
  // data is bound.
  EXPECT_EQ(scene.spec.volumes.at(VolumeId{1}), volume);
  EXPECT_EQ(scene.store.volumes.len(), 0u);
  EXPECT_EQ(scene.spec.revision, 1u);
}

TEST(SceneItemAddTo, InteractionAndBoundTrajectoryAreLowered) {
  LiveSceneDouble scene;
  auto edge = SceneItem::add_to(
      ScientificInteractionSpec{InteractionKind::salt_bridge, {world(0, 0, 0), world(0, 2, 0)}},
      scene);
  ASSERT_TRUE(edge.ok()) << edge.error().text();
  EXPECT_EQ(edge.value(), ScientificInteractionId{1});
  EXPECT_EQ(scene.store.interactions.len(), 1u);

  TrajectorySpec trajectory;
  trajectory.structure = StructureId{1};
  trajectory.source.content_hash = "t";
  trajectory.frame_count = 4;
  auto positions = std::make_shared<const std::vector<Vec3>>(2, Vec3{});
  // The binding must be in place before the add, because lowering happens inside apply; without it
  // the trajectory would be skipped. Frame 3 is the last one allowed by a frame_count of 4.
  scene.bindings.trajectory_bindings["t"] =
      TrajectoryBinding{trajectory.source, {0, 0.0f, positions}, {3, 1.0f, positions}, 0.25f};
  auto id = SceneItem::add_to(trajectory, scene);
  ASSERT_TRUE(id.ok()) << id.error().text();
  EXPECT_EQ(id.value(), TrajectoryId{1});
  const core::PlacedStructure* placed =
      scene.store.structure(core::StructureHandle{core::RawHandle{0, 0}});
  ASSERT_NE(placed, nullptr);
  ASSERT_TRUE(placed->trajectory_segment);
  // Frame times are 0 and 1, so the sample time 0.25 is also the blend factor.
  EXPECT_EQ(placed->trajectory_segment->alpha(), 0.25f);
  EXPECT_EQ(scene.spec.revision, 2u);
}

}  // namespace
}  // namespace vexora::api
