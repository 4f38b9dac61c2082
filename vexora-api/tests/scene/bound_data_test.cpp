// Data bound to a live scene outside patches: per-atom properties, resident
// trajectory frames and the presentation time between them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "scene/fake_provider.hpp"
#include "vexora/api/scene/runtime.hpp"
#include "vexora/api/science/bindings.hpp"
#include "vexora/api/science/density_check.hpp"

namespace vexora::api::bound_data {
namespace {

using math::Vec3;
using testing::FakeProvider;

// Each test builds a small live scene, makes bind calls on it and checks that the document in
// `scene.spec`, the handles and the store still agree. A successful bind raises the document
// revision by one, while a refused one must leave the revision, the handles and the earlier
// bindings as they were. Trajectories and densities are tied to the document by content hash, so
// those tests pair a bind call with a patch that names the same hash. Errors are mostly compared
// as whole strings, so rewording a message breaks these tests.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The atom count matters to every caller: property arrays need three values and `frame` makes
// three positions by default. The scene starts at revision 0 with its atoms under structure 1.
Scene three_atom_scene() {
  auto provider =
      std::make_shared<FakeProvider>(std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}},
                                     std::vector<core::SourceAtom>{{6, 0}, {6, 0}, {6, 0}});
  auto scene = Scene::create(provider);
  // EXPECT is used because gtest's ASSERT macros only work in functions returning void; a failed
  // creation is therefore recorded here and the next line still runs.
  EXPECT_TRUE(scene.ok());
  return std::move(scene).value();
}

std::shared_ptr<const std::vector<float>> values(std::vector<float> v) {
  return std::make_shared<const std::vector<float>>(std::move(v));
}

// One text covers every refused property binding, so the table below cannot tell from the message
// which of the rules was broken.
constexpr const char* kInvalidBinding =
    "invalid scene specification: property binding requires a name, source, matching atom rows, "
    "finite values or NaN missing values, a finite increasing domain, and non-empty units";

TEST(BoundProperty, DomainFromValuesAndValidation) {
  // An empty `error` marks a case that must succeed; `expected` is read only then, and the refused
  // cases leave it empty.
  struct Case {
    std::vector<float> values;
    std::optional<std::array<float, 2>> domain;
    std::optional<std::string> units;
    std::array<float, 2> expected;  // when no error
    const char* error;
  };
  // Without a given domain the range comes from the values with NaN skipped, so 1, NaN, 3 gives 1
  // to 3. Equal values would give an empty range and are widened by a half on both sides: 2, 2
  // gives 1.5 to 2.5. A given domain wins over the values. The refused rows are all NaN, an
  // infinity, two values for three atoms, a domain from 1 to 1, and units made only of spaces.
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
    // Units come before the domain in this call, the reverse of their order in `Case`.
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
    // The handle filed under the property's name must lead to a live entry in the store, not
    // merely exist.
    EXPECT_NE(scene.store.atom_properties.get(scene.property_handles.at("p")), nullptr);
  }
}

TEST(BoundProperty, NameIsBoundOnceAndOwnerMustBeBound) {
  Scene scene = three_atom_scene();
  ASSERT_TRUE(scene.bind_property(StructureId{1}, "p", "h", values({1, 2, 3}), {}, {}).ok());
  // The name alone decides: a different source "h2" does not make a second "p" acceptable.
  auto again = scene.bind_property(StructureId{1}, "p", "h2", values({1, 2, 3}), {}, {});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "invalid scene specification: property 'p' is already bound");
  // The name "q" is still free, so the missing structure 2 is the only possible cause of this
  // refusal.
  auto stranger = scene.bind_property(StructureId{2}, "q", "h", values({1, 2, 3}), {}, {});
  ASSERT_FALSE(stranger.ok());
  EXPECT_EQ(stranger.error().text(), "invalid scene specification: property owner is not bound");
  // Only the first of the three calls counted.
  EXPECT_EQ(scene.spec.revision, 1u);
}

// All positions are zero, since these tests depend only on the index, the time and the number of
// atoms; passing another `atoms` makes a frame that does not fit the structure.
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
  // The patch is based on revision 0, that of a fresh scene, and takes it to 1. The revisions
  // expected by the trajectory tests count from there.
  ScenePatch patch{0, {PatchOperation{PatchOperation::AddTrajectory{TrajectoryId{1}, trajectory}}}};
  EXPECT_TRUE(scene.apply(patch).ok());
  return scene;
}

TEST(BoundTrajectory, RefusedBindingsLeaveNothingBehind) {
  Scene scene = with_trajectory_spec();
  const char* invalid =
      "invalid scene specification: trajectory binding requires a content hash, two "
      "equal-length finite frames with increasing indices and times, and a finite sample time";
  // Each of these three calls breaks one rule: equal indices 5 and 5, then equal times 1 and 1,
  // then a blank hash. The sample time lies within the frame times each time, so it cannot be the
  // cause.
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
  // These frames are valid, but the sample time 0 lies before their interval from 1 to 2, so the
  // refusal comes from the segment check with its own message.
  auto outside = scene.bind_trajectory("h", frame(1, 1), frame(2, 2), 0.0f);
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error().text(),
            "invalid trajectory segment: sample time must lie within the resident frame interval");
  EXPECT_TRUE(scene.science_bindings.trajectory_bindings.empty());
  // This succeeds only if none of the refusals above left "h" marked as bound. The identical call
  // that follows is then refused, because a trajectory cannot be bound over, unlike a density.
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
  // The structure exists but has no frames yet, which is a different error from the unknown
  // structure 2 further down.
  auto none = scene.set_trajectory_time(StructureId{1}, 0.5f);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(),
            "invalid trajectory segment: structure has no active trajectory segment");
  ASSERT_TRUE(scene.bind_trajectory("h", frame(1, 2), frame(2, 4), 3.0f).ok());
  const std::uint64_t revision = scene.spec.revision;
  // Looks the structure up again on every call, so each reading shows the store as it is at that
  // moment.
  const auto counter = [&] {
    return scene.store.structure(*scene.structure_slot(StructureId{1}))->trajectory_revisions[0];
  };
  const std::uint64_t before = counter();
  // The binding already placed the time at 3, so setting it again succeeds without moving the
  // counter. The move to 2 then raises it by exactly one, and also shows that the start of the
  // interval is allowed.
  ASSERT_TRUE(scene.set_trajectory_time(StructureId{1}, 3.0f).ok());
  EXPECT_EQ(counter(), before);
  ASSERT_TRUE(scene.set_trajectory_time(StructureId{1}, 2.0f).ok());
  EXPECT_EQ(counter(), before + 1);
  ASSERT_TRUE(scene.set_trajectory_time(StructureId{1}, 4.0f).ok());
  const auto& segment =
      *scene.store.structure(*scene.structure_slot(StructureId{1}))->trajectory_segment;
  EXPECT_EQ(segment.sample_time(), 4.0f);
  // Alpha is the position within the interval: (4 - 2) / (4 - 2) = 1 at its end.
  EXPECT_EQ(segment.alpha(), 1.0f);
  // `nextafter` gives the closest floats outside 2 and 4, so the interval is closed at both ends
  // and has no tolerance. NaN must be refused too.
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
  // Moving the time changes the store but not the document, so the revision is still the one left
  // by the binding.
  EXPECT_EQ(scene.spec.revision, revision);
}

// --- bind_density -------------------------------------------------------------------------------

constexpr std::array<std::uint32_t, 3> kDims{3, 2, 2};
// The descriptor and the bind calls share these constants because the two are compared exactly.
constexpr std::array<float, 3> kSpacing{0.5f, 0.5f, 0.5f};
constexpr std::array<float, 3> kOrigin{1.0f, 2.0f, 3.0f};

// The hash "map" is what links this descriptor to `bind_density`. The isovalue 1 lies inside the
// range of `grid(1.0f)`, which runs from 0 to 11.
VolumeSpec density_spec() {
  VolumeSpec volume;
  volume.source.content_hash = "map";
  volume.dimensions = kDims;
  volume.spacing = kSpacing;
  volume.origin = kOrigin;
  volume.isovalue = 1.0f;
  volume.color = Color{49, 104, 142, 255};
  return volume;
}

// Takes the base revision from the scene itself, so the same patch fits before a binding (revision
// 0) and after one (revision 1).
ScenePatch add_volume(const Scene& scene) {
  return ScenePatch{scene.spec.revision,
                    {PatchOperation{PatchOperation::AddVolume{VolumeId{1}, density_spec()}}}};
}

// Twelve values, 3 * 2 * 2, rising from 0 to 11 times the scale. The maximum therefore tells grids
// apart: 11 for scale 1 and 33 for scale 3.
std::shared_ptr<const std::vector<float>> grid(float scale) {
  std::vector<float> v(12);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = scale * static_cast<float>(i);
  return values(std::move(v));
}

// Returns null unless the scene holds exactly one volume, its handle resolves and its data is
// dense. The pointer leads into the scene's store, so callers fetch it again after a binding.
const core::DenseVolume* stored_density(const Scene& scene) {
  if (scene.science_handles.volumes.size() != 1) return nullptr;
  const core::StoredVolume* stored =
      scene.store.volumes.get(scene.science_handles.volumes[0].second);
  return stored == nullptr ? nullptr : std::get_if<core::DenseVolume>(&stored->data);
}

TEST(BoundDensity, BindingBeforeOrAfterTheVolumePlacesTheSameGrid) {
  const auto v = grid(1.0f);
  Scene before = three_atom_scene();
  ASSERT_TRUE(before.bind_density("map", v, kDims, kSpacing, kOrigin).ok());
  EXPECT_EQ(before.spec.revision, 1u);
  EXPECT_TRUE(before.science_handles.volumes.empty());  // nothing names it yet
  ASSERT_TRUE(before.apply(add_volume(before)).ok());

  Scene after = three_atom_scene();
  ASSERT_TRUE(after.apply(add_volume(after)).ok());
  EXPECT_TRUE(after.science_handles.volumes.empty());  // named but not bound: skipped
  ASSERT_TRUE(after.bind_density("map", v, kDims, kSpacing, kOrigin).ok());

  for (const Scene* scene : {&before, &after}) {
    EXPECT_EQ(scene->spec.revision, 2u);
    const core::DenseVolume* dense = stored_density(*scene);
    ASSERT_NE(dense, nullptr);
    // The store shares the bound values and the bounds checked at binding:
    // a bound grid costs its values and brick bounds once.
    const DensityBinding& bound = scene->science_bindings.density_bindings.at("map");
    EXPECT_EQ(dense->values.get(), v.get());
    EXPECT_EQ(dense->brick_bounds.get(), bound.checked->brick_bounds.get());
    EXPECT_EQ(dense->min_value, 0.0f);
    EXPECT_EQ(dense->max_value, 11.0f);
    // Element 12 is the x translation of the voxel transform and equals the origin's x, 1.
    EXPECT_EQ(dense->voxel_to_local.c[12], 1.0f);
    EXPECT_EQ(dense->dims.nx, 3u);
    // Drawn as the isosurface at the descriptor's isovalue, in its colour.
    const core::VolumeHandle volume = scene->science_handles.volumes[0].second;
    std::size_t surfaces = 0;
    // The store may hold representations of other kinds, so these are skipped and the volume ones
    // counted; exactly one must be found.
    for (auto entry : scene->store.representations) {
      const core::Representation& r = entry.value.representation;
      if (r.kind != core::RepresentationKind::Volume) continue;
      ++surfaces;
      EXPECT_EQ(r.target, (core::RepresentationTarget{1, volume.raw.index, volume.raw.generation}));
      EXPECT_EQ(r.volume.render_mode, 1u);
      EXPECT_EQ(r.volume.isovalue, 1.0f);
      ASSERT_EQ(r.volume.transfer_count, 2u);
      const core::Rgba8 color{49, 104, 142, 255};
      // Both transfer points carry the descriptor's colour, at the grid's minimum 0 and maximum
      // 11, so the colour does not vary with the value.
      EXPECT_EQ(r.volume.transfer[0], (core::TransferPoint{0.0f, color, 1.0f}));
      EXPECT_EQ(r.volume.transfer[1], (core::TransferPoint{11.0f, color, 1.0f}));
    }
    EXPECT_EQ(surfaces, 1u);
  }
}

TEST(BoundDensity, RefusedBindingsLeaveTheSceneAsItWas) {
  const auto v = grid(1.0f);
  std::vector<float> with_nan(12, 1.0f);
  with_nan[7] = kNaN;
  std::vector<float> with_inf(12, 1.0f);
  // The bad value sits in the last slot, so the finiteness check has to reach the end of the
  // array.
  with_inf[11] = -kInf;
  struct Case {
    const char* hash;
    std::shared_ptr<const std::vector<float>> values;
    std::array<std::uint32_t, 3> dims;
    std::array<float, 3> spacing;
    std::array<float, 3> origin;
    const char* error;
  };
  const char* mismatch = "invalid scene specification: density source 'map' does not match its "
                         "descriptor";
  // The dimensions 2, 3, 2 still hold twelve values, so only the comparison with the descriptor
  // can refuse them. Adding 1e-6 to 3 changes the float by a few of its smallest steps, which
  // shows that the comparison has no tolerance. Spacing of 1e-3 is positive, but its product is
  // 1e-9 and counts as not invertible; negative zero is not positive.
  const Case cases[] = {
      {"map", v, {2, 3, 2}, kSpacing, kOrigin, mismatch},
      {"map", v, kDims, {0.5f, 0.5f, 0.25f}, kOrigin, mismatch},
      {"map", v, kDims, kSpacing, {1.0f, 2.0f, -3.0f}, mismatch},
      {"map", v, kDims, kSpacing, {1.0f, 2.0f, 3.0f + 1e-6f}, mismatch},
      {"map", values(with_nan), kDims, kSpacing, kOrigin,
       "invalid density volume: density values must be finite"},
      {"map", values(with_inf), kDims, kSpacing, kOrigin,
       "invalid density volume: density values must be finite"},
      {"map", values(std::vector<float>(11, 1.0f)), kDims, kSpacing, kOrigin,
       "invalid density volume: value count does not match dimensions"},
      // Checked without a descriptor to compare with.
      {"other", v, {12, 1, 1}, kSpacing, kOrigin,
       "invalid density volume: dimensions must be between 2 and 65535"},
      {"other", v, kDims, {1e-3f, 1e-3f, 1e-3f}, kOrigin,
       "invalid density volume: voxel transform must be finite and invertible"},
      {"other", v, kDims, {0.5f, -0.0f, 0.5f}, kOrigin,
       "invalid density volume: origin and positive spacing must be finite"},
      {" ", v, kDims, kSpacing, kOrigin,
       "invalid scene specification: density binding requires a content hash"},
  };
  // Runs the table on a scene without a bound grid and then on one with it. All cases share one
  // scene per round, which works only because each refusal leaves it unchanged.
  for (const bool earlier : {false, true}) {
    Scene scene = three_atom_scene();
    ASSERT_TRUE(scene.apply(add_volume(scene)).ok());
    // Scale 2 makes a different array from `v`, so the pointer checks below can tell the kept grid
    // from a refused one.
    const auto first = grid(2.0f);
    if (earlier) {
      ASSERT_TRUE(scene.bind_density("map", first, kDims, kSpacing, kOrigin).ok());
    }
    const std::uint64_t revision = scene.spec.revision;
    // A replaced store has another identity, so an equal one shows that the refused call did not
    // rebuild it.
    const std::uint64_t identity = scene.store.identity();
    for (const Case& c : cases) {
      auto bound = scene.bind_density(c.hash, c.values, c.dims, c.spacing, c.origin);
      ASSERT_FALSE(bound.ok()) << c.error;
      EXPECT_EQ(bound.error().text(), c.error);
      EXPECT_EQ(scene.spec.revision, revision) << c.error;
      EXPECT_EQ(scene.store.identity(), identity) << c.error;
      const auto& bindings = scene.science_bindings.density_bindings;
      ASSERT_EQ(bindings.size(), earlier ? 1u : 0u) << c.error;
      if (earlier) {
        EXPECT_EQ(bindings.at("map").values.get(), first.get());
        ASSERT_NE(stored_density(scene), nullptr);
        EXPECT_EQ(stored_density(scene)->values.get(), first.get());
      }
    }
  }
}

TEST(BoundDensity, ReplacingABindingPlacesTheNewGrid) {
  Scene scene = three_atom_scene();
  ASSERT_TRUE(scene.apply(add_volume(scene)).ok());
  ASSERT_TRUE(scene.bind_density("map", grid(1.0f), kDims, kSpacing, kOrigin).ok());
  const std::uint64_t identity = scene.store.identity();
  const auto second = grid(3.0f);
  ASSERT_TRUE(scene.bind_density("map", second, kDims, kSpacing, kOrigin).ok());
  // One for the patch and one for each of the two bindings; replacing a grid counts like binding a
  // new one.
  EXPECT_EQ(scene.spec.revision, 3u);
  // A new store: the renderer rebuilds its volume textures from it.
  EXPECT_NE(scene.store.identity(), identity);
  ASSERT_NE(stored_density(scene), nullptr);
  EXPECT_EQ(stored_density(scene)->values.get(), second.get());
  EXPECT_EQ(stored_density(scene)->max_value, 33.0f);
  EXPECT_EQ(scene.science_bindings.density_bindings.size(), 1u);
}

TEST(BoundDensity, AVolumeAddedLaterMustMatchTheBoundGrid) {
  Scene scene = three_atom_scene();
  // With no volume to compare against, the z spacing of 0.25 is accepted here. The conflict shows
  // only when the patch names "map" with spacing 0.5, and then the patch is refused while the
  // binding and its revision 1 stay.
  ASSERT_TRUE(scene.bind_density("map", grid(1.0f), kDims, {0.5f, 0.5f, 0.25f}, kOrigin).ok());
  auto added = scene.apply(add_volume(scene));
  ASSERT_FALSE(added.ok());
  EXPECT_NE(added.error().text().find("density source 'map' does not match its descriptor"),
            std::string::npos);
  EXPECT_TRUE(scene.spec.volumes.empty());
  EXPECT_EQ(scene.spec.revision, 1u);
}

}  // namespace
}  // namespace vexora::api::bound_data
