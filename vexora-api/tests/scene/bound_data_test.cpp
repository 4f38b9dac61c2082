// Data bound to a live scene outside patches: per-atom properties, resident
// trajectory frames and the presentation time between them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scene/fake_provider.hpp"
#include "vexora/api/scene/runtime.hpp"

namespace vexora::api::bound_data {
namespace {

using math::Vec3;
using testing::FakeProvider;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

Scene three_atom_scene() {
  auto provider =
      std::make_shared<FakeProvider>(std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}},
                                     std::vector<core::SourceAtom>{{6, 0}, {6, 0}, {6, 0}});
  auto scene = Scene::create(provider);
  EXPECT_TRUE(scene.ok());
  return std::move(scene).value();
}

std::shared_ptr<const std::vector<float>> values(std::vector<float> v) {
  return std::make_shared<const std::vector<float>>(std::move(v));
}

constexpr const char* kInvalidBinding =
    "invalid scene specification: property binding requires a name, source, matching atom rows, "
    "finite values or NaN missing values, a finite increasing domain, and non-empty units";

TEST(BoundProperty, DomainFromValuesAndValidation) {
  struct Case {
    std::vector<float> values;
    std::optional<std::array<float, 2>> domain;
    std::optional<std::string> units;
    std::array<float, 2> expected;  // when no error
    const char* error;
  };
  const Case cases[] = {
      {{1.0f, kNaN, 3.0f}, std::nullopt, std::nullopt, {1.0f, 3.0f}, ""},
      {{2.0f, 2.0f, kNaN}, std::nullopt, std::nullopt, {1.5f, 2.5f}, ""},
      {{2.0f, 2.0f, kNaN}, std::array<float, 2>{0, 10}, "K", {0.0f, 10.0f}, ""},
      {{kNaN, kNaN, kNaN}, std::nullopt, std::nullopt, {}, kInvalidBinding},
      {{1, 2, kInf}, std::nullopt, std::nullopt, {}, kInvalidBinding},
      {{1, 2}, std::nullopt, std::nullopt, {}, kInvalidBinding},
      {{1, 2, 3}, std::array<float, 2>{1, 1}, std::nullopt, {}, kInvalidBinding},
      {{1, 2, 3}, std::nullopt, "  ", {}, kInvalidBinding},
  };
  for (const Case& c : cases) {
    Scene scene = three_atom_scene();
    auto bound = scene.bind_property(StructureId{1}, "p", "h", values(c.values), c.units, c.domain);
    if (*c.error != '\0') {
      ASSERT_FALSE(bound.ok());
      EXPECT_EQ(bound.error().text(), c.error);
      EXPECT_EQ(scene.spec.revision, 0u);
      EXPECT_TRUE(scene.spec.properties.empty());
      EXPECT_TRUE(scene.property_handles.empty());
      continue;
    }
    ASSERT_TRUE(bound.ok()) << bound.error().text();
    EXPECT_EQ(bound->name, "p");
    EXPECT_EQ(scene.spec.properties.at("p").domain, c.expected);
    EXPECT_EQ(scene.spec.revision, 1u);
    EXPECT_NE(scene.store.atom_properties.get(scene.property_handles.at("p")), nullptr);
  }
}

TEST(BoundProperty, NameIsBoundOnceAndOwnerMustBeBound) {
  Scene scene = three_atom_scene();
  ASSERT_TRUE(scene.bind_property(StructureId{1}, "p", "h", values({1, 2, 3}), {}, {}).ok());
  auto again = scene.bind_property(StructureId{1}, "p", "h2", values({1, 2, 3}), {}, {});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "invalid scene specification: property 'p' is already bound");
  auto stranger = scene.bind_property(StructureId{2}, "q", "h", values({1, 2, 3}), {}, {});
  ASSERT_FALSE(stranger.ok());
  EXPECT_EQ(stranger.error().text(), "invalid scene specification: property owner is not bound");
  EXPECT_EQ(scene.spec.revision, 1u);
}

TrajectoryFrame frame(std::uint64_t index, float time, std::size_t atoms = 3) {
  return TrajectoryFrame{index, time, std::make_shared<const std::vector<Vec3>>(atoms, Vec3{})};
}

// A scene whose document names trajectory "h" on structure 1.
Scene with_trajectory_spec() {
  Scene scene = three_atom_scene();
  TrajectorySpec trajectory;
  trajectory.structure = StructureId{1};
  trajectory.source.content_hash = "h";
  trajectory.frame_count = 10;
  ScenePatch patch{0, {PatchOperation{PatchOperation::AddTrajectory{TrajectoryId{1}, trajectory}}}};
  EXPECT_TRUE(scene.apply(patch).ok());
  return scene;
}

TEST(BoundTrajectory, RefusedBindingsLeaveNothingBehind) {
  Scene scene = with_trajectory_spec();
  const char* invalid =
      "invalid scene specification: trajectory binding requires a content hash, two "
      "equal-length finite frames with increasing indices and times, and a finite sample time";
  EXPECT_EQ(scene.bind_trajectory("h", frame(5, 0), frame(5, 1), 0.5f).error().text(), invalid);
  EXPECT_EQ(scene.bind_trajectory("h", frame(1, 1), frame(2, 1), 1.0f).error().text(), invalid);
  EXPECT_EQ(scene.bind_trajectory(" ", frame(1, 0), frame(2, 1), 0.5f).error().text(), invalid);
  // Frames of the wrong atom count fail the re-resolution; the revision
  // goes back and the same hash can be bound again.
  auto wrong = scene.bind_trajectory("h", frame(1, 0, 4), frame(2, 1, 4), 0.5f);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().text(),
            "invalid scene specification: trajectory source 'h' holds 4 atoms but its "
            "structure has 3");
  EXPECT_EQ(scene.spec.revision, 1u);
  auto outside = scene.bind_trajectory("h", frame(1, 1), frame(2, 2), 0.0f);
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error().text(),
            "invalid trajectory segment: sample time must lie within the resident frame interval");
  EXPECT_TRUE(scene.science_bindings.trajectory_bindings.empty());
  ASSERT_TRUE(scene.bind_trajectory("h", frame(1, 0), frame(2, 1), 0.5f).ok());
  EXPECT_EQ(scene.spec.revision, 2u);
  EXPECT_EQ(scene.science_handles.trajectories.size(), 1u);
  auto twice = scene.bind_trajectory("h", frame(1, 0), frame(2, 1), 0.5f);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().text(),
            "invalid scene specification: trajectory source 'h' is already bound");
}

TEST(BoundTrajectory, TimeMovesInsideTheIntervalAndCountsOnlyChanges) {
  Scene scene = with_trajectory_spec();
  auto none = scene.set_trajectory_time(StructureId{1}, 0.5f);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(),
            "invalid trajectory segment: structure has no active trajectory segment");
  ASSERT_TRUE(scene.bind_trajectory("h", frame(1, 2), frame(2, 4), 3.0f).ok());
  const std::uint64_t revision = scene.spec.revision;
  const auto counter = [&] {
    return scene.store.structure(*scene.structure_slot(StructureId{1}))->trajectory_revisions[0];
  };
  const std::uint64_t before = counter();
  ASSERT_TRUE(scene.set_trajectory_time(StructureId{1}, 3.0f).ok());
  EXPECT_EQ(counter(), before);
  ASSERT_TRUE(scene.set_trajectory_time(StructureId{1}, 2.0f).ok());
  EXPECT_EQ(counter(), before + 1);
  ASSERT_TRUE(scene.set_trajectory_time(StructureId{1}, 4.0f).ok());
  const auto& segment =
      *scene.store.structure(*scene.structure_slot(StructureId{1}))->trajectory_segment;
  EXPECT_EQ(segment.sample_time(), 4.0f);
  EXPECT_EQ(segment.alpha(), 1.0f);
  for (const float outside : {std::nextafter(2.0f, 0.0f), std::nextafter(4.0f, 5.0f), kNaN}) {
    auto r = scene.set_trajectory_time(StructureId{1}, outside);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(),
              "invalid trajectory segment: sample time must lie within the resident frame "
              "interval");
  }
  auto stranger = scene.set_trajectory_time(StructureId{2}, 3.0f);
  ASSERT_FALSE(stranger.ok());
  EXPECT_EQ(stranger.error().text(),
            "invalid scene specification: trajectory time targets an unbound structure");
  EXPECT_EQ(scene.spec.revision, revision);
}

}  // namespace
}  // namespace vexora::api::bound_data
