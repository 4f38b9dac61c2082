// Resolution of the science items of a whole document: bound density
// volumes, annotations, measurements and trajectory segments placed in the
// new store, with the bindings set on the scene directly (nothing else can
// bind voxel values yet).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scene/fake_provider.hpp"
#include "science/science_fixture.hpp"
#include "vexora/api/scene/runtime.hpp"

namespace vexora::api {
namespace {

using math::Vec3;
using testing::FakeProvider;
using testing::world;

// Two atoms with the same source data, at x and x + 1 on the x axis. Callers give each structure
// in a document its own identity, and an x that keeps the pairs apart.
core::MolecularSource two_atoms(std::uint64_t identity, float x) {
  auto made = std::make_shared<FakeProvider>(std::vector<Vec3>{{x, 0, 0}, {x + 1, 0, 0}},
                                             std::vector<core::SourceAtom>{{6, 0}, {6, 0}});
  made->identity_value = identity;
  return made;
}

// A document with one structure, id 1, whose atoms lie at x = 0 and x = 1. The same id has to
// stand in both providers and spec.structures, so a test that adds a second structure fills both.
// Tests change the public members first and call resolve() last.
struct World {
  SceneSpec spec;
  StructureProviders providers;
  ScienceBindings bindings;

  World() {
    providers.emplace(StructureId{1}, two_atoms(1, 0));
    spec.structures.emplace(StructureId{1}, StructureSource{});
  }
  // Nothing from an earlier resolution is handed in: the third argument is empty and the last one
  // null. The method is const, so what a test has set up stays as it was.
  SceneResult<Resolution> resolve() const {
    return resolve_reusing(spec, providers, {}, bindings, nullptr);
  }
};

// One density volume seen from two sides. values stands apart from dims, and bound_spacing apart
// from spacing, so that a case can make them disagree. The defaults agree: 2 * 2 * 2 = 8 values
// and equal spacings.
struct Grid {
  std::array<std::uint32_t, 3> dims{2, 2, 2};
  std::size_t values = 8;
  std::array<float, 3> spacing{1, 1, 1};
  std::array<float, 3> bound_spacing{1, 1, 1};
};

// Writes the descriptor into the spec and the matching voxel data into the bindings, joined by the
// content hash "h". Dimensions and origin are the same on both sides; only the spacing and the
// value count can be made to differ. Id 1 and the key "h" are fixed, so this serves one volume per
// World.
void bind_volume(World& w, const Grid& g, std::array<float, 3> origin = {0, 0, 0}) {
  VolumeSpec volume;
  volume.source.content_hash = "h";
  volume.dimensions = g.dims;
  volume.spacing = g.spacing;
  volume.origin = origin;
  w.spec.volumes.emplace(VolumeId{1}, volume);
  DensityBinding bound;
  bound.source.content_hash = "h";
  bound.values = std::make_shared<const std::vector<float>>(g.values, 0.5f);
  bound.dimensions = g.dims;
  bound.spacing = g.bound_spacing;
  bound.origin = origin;
  w.bindings.density_bindings.emplace("h", std::move(bound));
}

// Each refused grid breaks one rule and expects that rule's exact message. Cases with an error
// leave out bricks, which is then zero and never read.
TEST(ScienceResolution, DensityVolumeChecksInOrder) {
  struct Case {
    const char* what;
    Grid grid;
    const char* error;  // empty: resolves
    std::array<std::uint32_t, 3> bricks;
  };
  // The brick counts fit blocks of 8 voxels per axis, rounded up: 17 gives 3, while 8 and 2 give
  // 1. Spacings of 1e-3 are finite and not zero yet still refused, and 0.01 passes, so the limit
  // for an invertible transform lies between them. As floats -0.0 equals 0.0, so an ordinary
  // comparison would let the last case through to the transform check.
  const Case cases[] = {
      {"2x2x2 with 8 values", {}, "", {1, 1, 1}},
      {"17x8x2", {{17, 8, 2}, 17 * 8 * 2}, "", {3, 1, 1}},
      {"1x2x2", {{1, 2, 2}, 4}, "invalid density volume: dimensions must be between 2 and 65535"},
      {"7 values", {{2, 2, 2}, 7}, "invalid density volume: value count does not match dimensions"},
      {"spacing 1e-3",
       {{2, 2, 2}, 8, {1e-3f, 1e-3f, 1e-3f}, {1e-3f, 1e-3f, 1e-3f}},
       "invalid density volume: voxel transform must be finite and invertible"},
      {"spacing 0.01", {{2, 2, 2}, 8, {0.01f, 0.01f, 0.01f}, {0.01f, 0.01f, 0.01f}}, "", {1, 1, 1}},
      // Compared bit for bit, before the spacing itself is checked.
      {"-0.0 bound against 0.0",
       {{2, 2, 2}, 8, {0.0f, 1, 1}, {-0.0f, 1, 1}},
       "invalid scene specification: density source 'h' does not match its descriptor"},
  };
  for (const Case& c : cases) {
    // A new World for each case, because bind_volume uses the same id and hash each time.
    World w;
    bind_volume(w, c.grid);
    auto r = w.resolve();
    if (*c.error != '\0') {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error().text(), c.error) << c.what;
      continue;
    }
    // A failed ASSERT leaves the whole test, not just this case. The streamed text is evaluated
    // only on failure, so error() is not called on a good result.
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().text();
    ASSERT_EQ(r->science_handles.volumes.size(), 1u) << c.what;
    // Each handle entry is a pair; its second half is the key under which the store keeps the
    // volume.
    const auto* stored = r->store.volumes.get(r->science_handles.volumes[0].second);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(std::get<core::DenseVolume>(stored->data).bricks, c.bricks) << c.what;
  }
}

// A descriptor whose hash has no density binding is not an error. Resolution succeeds and leaves
// neither a handle nor a stored volume.
TEST(ScienceResolution, VolumeWithoutBindingIsSkipped) {
  World w;
  bind_volume(w, {{1, 2, 2}, 4});  // would fail its checks if it were bound
  w.bindings.density_bindings.clear();
  auto r = w.resolve();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(r->science_handles.volumes.empty());
  EXPECT_EQ(r->store.volumes.len(), 0u);
}

// The bare World holds the same structure without the volume, so the difference between the two
// counters comes from the volume alone. The atoms lie near the origin, far below the volume, so
// box.max can only come from the voxels.
TEST(ScienceResolution, BoundVolumeReachesTheWorldBoxAndItsCounter) {
  World w;
  bind_volume(w, {{3, 2, 2}, 12, {2, 1, 1}, {2, 1, 1}}, {10, 20, 30});
  World bare;
  auto without = bare.resolve();
  auto r = w.resolve();
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_TRUE(without.ok());
  const math::Aabb box = r->store.world_aabb();
  // Voxel (2, 1, 1) lies at 10 + 2 * 2, 20 + 1, 30 + 1.
  EXPECT_EQ(box.max, (Vec3{14, 21, 31}));
  // The renderer uploads volumes only when this counter moves.
  EXPECT_EQ(r->store.revisions()[core::kVolumesRevision],
            without->store.revisions()[core::kVolumesRevision] + 1);
}

// The number of points picks the kind: two make a distance, three an angle, and any other count a
// dihedral that reads p[0] to p[3]. A list must therefore hold two, three or at least four points.
MeasurementSpec measured(std::vector<Vec3> p) {
  const auto at = [&](std::size_t i) { return world(p[i].x, p[i].y, p[i].z); };
  if (p.size() == 2) return MeasurementSpec{MeasurementSpec::Distance{{at(0), at(1)}}};
  if (p.size() == 3) return MeasurementSpec{MeasurementSpec::Angle{{at(0), at(1), at(2)}}};
  return MeasurementSpec{MeasurementSpec::Dihedral{{at(0), at(1), at(2), at(3)}}};
}

TEST(ScienceResolution, MeasuredValuesAndDistinctness) {
  struct Case {
    std::vector<Vec3> points;
    float value;
    const char* error;
  };
  // The distance is the 3-4-5 triangle. The angle is taken at the middle point: the x and y axes
  // meet there at 90 degrees, where an end point as vertex would give 45. In the refused case the
  // four points differ, but the first three lie on one line and span no plane to turn from.
  const Case cases[] = {
      {{{0, 0, 0}, {3, 4, 0}}, 5.0f, ""},
      {{{1, 0, 0}, {0, 0, 0}, {0, 1, 0}}, 90.0f, ""},
      {{{1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {1, 0, 1}}, 0.0f, ""},     // cis
      {{{1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {-1, 0, 1}}, 180.0f, ""},  // trans
      {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}},
       0.0f,
       "invalid scene specification: dihedral anchors must resolve to distinct finite positions"},
  };
  for (const Case& c : cases) {
    World w;
    w.spec.measurements.emplace(MeasurementId{1}, measured(c.points));
    auto r = w.resolve();
    if (*c.error != '\0') {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().text();
    const auto* label = r->store.labels.get(r->science_handles.measurements.at(0).second);
    ASSERT_NE(label, nullptr);
    const auto& m = std::get<core::annotation::Measurement>(label->value);
    // The sign is dropped because 180 and -180 degrees are the same trans dihedral. The printed
    // point count tells which kind of measurement failed.
    EXPECT_NEAR(std::fabs(m.value()), c.value, 1e-4f) << c.points.size();
  }
}

// The annotation is anchored to a world position and names no structure, yet its label still needs
// an owner. Both Worlds hold the same two structures, so the label counter can differ only through
// the annotation.
TEST(ScienceResolution, WorldAnnotationIsOwnedByTheFirstPlacedStructureAndCounted) {
  World w;
  w.providers.emplace(StructureId{2}, two_atoms(2, 5));
  w.spec.structures.emplace(StructureId{2}, StructureSource{});
  // The last member is left empty, so the colour checked below is the one resolution fills in.
  w.spec.annotations.emplace(AnnotationId{1}, AnnotationSpec{world(9, 9, 9), "note", {}});
  World bare;
  bare.providers.emplace(StructureId{2}, two_atoms(2, 5));
  auto without = bare.resolve();
  auto r = w.resolve();
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_TRUE(without.ok());
  auto first = r->store.structures.begin();
  const auto* label = r->store.labels.get(r->science_handles.annotations.at(0).second);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->owner(), (*first).handle);
  const auto& text = std::get<core::annotation::TextLabel>(label->value);
  EXPECT_EQ(text.color, (std::array<std::uint8_t, 4>{242, 174, 55, 255}));
  // Label upload and picking follow this counter.
  EXPECT_EQ(r->store.revisions()[core::kLabelsRevision],
            without->store.revisions()[core::kLabelsRevision] + 1);
}

// Both items are broken: the text is blank and the two measured points coincide. The annotation
// has the higher id, 5 against 1, so the order of reports goes by kind and not by id. Three spaces
// are within 1 to 4096 bytes but still refused, so white space alone does not count as text.
TEST(ScienceResolution, AnAnnotationReportsBeforeAMeasurement) {
  World w;
  w.spec.annotations.emplace(AnnotationId{5}, AnnotationSpec{world(0, 0, 0), "   ", {}});
  w.spec.measurements.emplace(MeasurementId{1}, measured({{1, 1, 1}, {1, 1, 1}}));
  auto r = w.resolve();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "invalid annotation or measurement: annotation text must contain 1 to 4096 bytes");
}

TEST(ScienceResolution, TrajectoryBindingMustFitItsDescriptor) {
  struct Case {
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t frame_count;
    std::uint64_t structure;
    const char* error;
  };
  // Frame numbers count from 0 and the end frame must exist: frame 5 is refused with 5 frames and
  // accepted with 6. Start and end must also differ, which 3 and 3 do not. The last case has
  // frames that fit, but World has no structure 4, which gives a message of its own.
  const Case cases[] = {
      {3, 3, 10, 1,
       "invalid scene specification: trajectory source 'h' does not match its descriptor"},
      {2, 5, 5, 1,
       "invalid scene specification: trajectory source 'h' does not match its descriptor"},
      {2, 5, 6, 1, ""},
      {2, 5, 6, 4, "invalid scene specification: trajectory targets an unbound structure"},
  };
  for (const Case& c : cases) {
    World w;
    TrajectorySpec spec;
    spec.structure = StructureId{c.structure};
    spec.source.content_hash = "h";
    spec.frame_count = c.frame_count;
    w.spec.trajectories.emplace(TrajectoryId{1}, spec);
    // Two positions, one for each atom of the structure. Both frames share this one vector, since
    // the test looks at the blend factor and not at moved atoms.
    auto positions = std::make_shared<const std::vector<Vec3>>(2, Vec3{1, 1, 1});
    TrajectoryBinding bound;
    bound.source.content_hash = "h";
    bound.start = TrajectoryFrame{c.start, 0.0f, positions};
    bound.end = TrajectoryFrame{c.end, 1.0f, positions};
    bound.sample_time = 0.25f;
    w.bindings.trajectory_bindings.emplace("h", bound);
    auto r = w.resolve();
    if (*c.error != '\0') {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_EQ(r->science_handles.trajectories.size(), 1u);
    // The handle leads to a structure, not to a separate trajectory object: the segment is stored
    // on the structure it moves.
    const auto* placed = r->store.structure(r->science_handles.trajectories[0].second);
    ASSERT_TRUE(placed->trajectory_segment);
    // The sample time 0.25 lies between frame times 0.0 and 1.0, so alpha is (0.25 - 0) / (1 - 0)
    // = 0.25. The value is exact in binary, which allows a comparison without tolerance.
    EXPECT_EQ(placed->trajectory_segment->alpha(), 0.25f);
  }
}

}  // namespace
}  // namespace vexora::api
