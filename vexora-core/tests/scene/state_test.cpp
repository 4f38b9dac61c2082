/*
 * Exercises Scene, the store that holds placed structures together with the selections,
 * properties, interactions, labels and representations that refer to them by handle. A handle is
 * an index plus a generation, and the tests pass handles with a wrong generation or an unused
 * index to see them refused. Accepted additions raise a revision counter for their kind, while
 * refused ones must leave counters and stores as they were. Text selections are run against the
 * structures present and keep a fingerprint of their query.
 */
#include "vexora/core/scene/state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/library_provider.hpp"
#include "trevanix/query/execution/query.hpp"
#include "vexora/core/dataset/secondary_structure.hpp"

namespace vexora::core {
namespace {

// Carbon atoms one unit apart along x. Text selections fail on this provider, which the failure
// test below depends on.
std::shared_ptr<const testing::PlainProvider> atoms(std::size_t n) {
  std::vector<math::Vec3> coords;
  for (std::size_t i = 0; i < n; ++i) coords.push_back({float(i), 0, 0});
  return testing::plain_provider(coords, std::vector<std::uint8_t>(n, 6));
}

Scene scene_of(MolecularSource provider) {
  auto scene = Scene::from_source(std::move(provider));
  // EXPECT is used because the ASSERT macros need a function returning void. A failed load is
  // therefore reported first and then unwrapped anyway.
  EXPECT_TRUE(scene.ok());
  return std::move(scene).value();
}

TEST(Scene, IdentitiesAreConsecutive) {
  const Scene a;
  const Scene b;
  // Holds because the scenes are built back to back. A Scene created between them would take the
  // number in between.
  EXPECT_EQ(b.identity(), a.identity() + 1);
}

TEST(Scene, FromSourcePlacesOneStructure) {
  const Scene scene = scene_of(atoms(3));
  // The first structure of a fresh scene gets index 0 and generation 0, which the other tests use
  // as a fixed handle.
  const StructureHandle first{RawHandle{0, 0}};
  ASSERT_NE(scene.structure(first), nullptr);
  // One state word per atom exists from the start, all zero, so its length can be relied on before
  // anything is selected.
  EXPECT_EQ(scene.atom_states.at(first).values, (std::vector<std::uint32_t>{0, 0, 0}));
  EXPECT_EQ(scene.revisions()[kStructuresRevision], 1u);
  // The structure made by from_source uses dataset id 1, so the next free one is 2.
  EXPECT_EQ(scene.next_dataset_id(), 2u);
  const PlacedStructure& placed = *scene.structure(first);
  EXPECT_EQ(placed.placement, math::Mat4::identity());
  // Both trajectory members stay unset until a segment is installed.
  EXPECT_FALSE(placed.trajectory_bvh);
  EXPECT_FALSE(placed.trajectory_segment);
}

TEST(Scene, AddAssetCopiesSecondaryStructureAndCountsDatasetIds) {
  auto provider = testing::provider_for("1aki.cif");
  auto asset = StructureAsset::from_source(provider, 41);
  ASSERT_TRUE(asset.ok());
  Scene scene;
  const StructureHandle h = scene.add_asset(asset.value());
  // The scene moves its counter past the id of the asset it was given: 41 leads to 42.
  EXPECT_EQ(scene.next_dataset_id(), 42u);
  const PlacedStructure& placed = *scene.structure(h);
  EXPECT_EQ(placed.residue_codes, asset.value().residue_codes());
  // Guards the equality above, which would also hold for two lists without any helix.
  EXPECT_NE(std::count(placed.residue_codes.values.begin(), placed.residue_codes.values.end(),
                       std::uint8_t(SecondaryStructure::Helix)),
            0);
  // An asset with a lower id must not pull the counter back. Id 3 alone would suggest 4, but 42
  // stays, so later ids do not collide with the first asset.
  auto low = StructureAsset::from_source(provider, 3);
  scene.add_asset(std::move(low).value());
  EXPECT_EQ(scene.next_dataset_id(), 42u);
  EXPECT_EQ(scene.revisions()[kStructuresRevision], 2u);
}

TEST(Scene, SelectStrEvaluatesEveryStructure) {
  Scene scene = scene_of(testing::provider_for("1aki.cif"));
  const StructureHandle first{RawHandle{0, 0}};
  // Same slot as the live structure but another generation, so looking up by index alone would
  // wrongly find it.
  const StructureHandle stale{RawHandle{0, 5}};
  struct Case {
    const char* text;
    AtomSelection::Kind kind;
  };
  // The form follows the result: some atoms give a sorted list, no match gives Empty without being
  // an error, and a full match gives All instead of a list of every index.
  const std::vector<Case> cases = {
      {"resname ALA", AtomSelection::Kind::Sorted},
      {"resname XYZQ", AtomSelection::Kind::Empty},
      {"all", AtomSelection::Kind::All},
  };
  for (const Case& c : cases) {
    auto handle = scene.select_str(c.text);
    ASSERT_TRUE(handle.ok()) << c.text;
    const AtomSelection* selected = scene.selection_for(handle.value(), first);
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->kind(), c.kind) << c.text;
    EXPECT_EQ(scene.selection_for(handle.value(), stale), nullptr);
    // Compiling the same text outside the scene must give the same fingerprint, so it depends on
    // the query and not on the structures.
    auto query = trevanix::query::Query::compile(c.text);
    EXPECT_EQ(scene.selection_fingerprint(handle.value()), query.value().fingerprint().value);
  }
}

TEST(Scene, SelectStrOnAnEmptyStoreAndFailures) {
  Scene scene;
  auto handle = scene.select_str("resname ALA");
  ASSERT_TRUE(handle.ok());
  // With no structures there is nothing to evaluate, yet the selection is stored and has a handle
  // and a fingerprint.
  EXPECT_TRUE(scene.selections.get(handle.value())->per_structure.empty());
  EXPECT_TRUE(scene.selection_fingerprint(handle.value()).has_value());
  // Taken after the first success, so the checks below show that a failed selection inserts
  // nothing.
  const std::uint64_t inserted = scene.selections.len();
  auto bad = scene.select_str("resname");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "invalid selection: Trevanix query evaluation failed");
  EXPECT_EQ(scene.selections.len(), inserted);
  // A provider whose selection fails: its error comes back unchanged.
  scene.add_asset(StructureAsset::from_source(atoms(2), 1).value());
  EXPECT_FALSE(scene.select_str("resname ALA").ok());
  EXPECT_EQ(scene.selections.len(), inserted);
}

TEST(Scene, StructureSelectionsAndStaleHandles) {
  Scene scene = scene_of(atoms(4));
  const StructureHandle first{RawHandle{0, 0}};
  // The range is half-open and covers atoms 1 and 2. There is no query text behind it, hence no
  // fingerprint.
  auto handle = scene.add_structure_selection(first, AtomSelection::range(1, 3));
  ASSERT_TRUE(handle.ok());
  EXPECT_EQ(*scene.selection_for(handle.value(), first), AtomSelection::range(1, 3));
  EXPECT_EQ(scene.selection_fingerprint(handle.value()), std::nullopt);
  auto stale =
      scene.add_structure_selection(StructureHandle{RawHandle{3, 0}}, AtomSelection::all());
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().text(), "stale handle: the referenced entry was removed");
}

TEST(Scene, AtomPropertiesMustCoverEveryAtom) {
  Scene scene = scene_of(atoms(10));
  const StructureHandle first{RawHandle{0, 0}};
  // Nine values for ten atoms. The length has to match exactly, since values are matched to atoms
  // by position.
  auto short_one = scene.add_atom_property(AtomProperty{first, std::vector<float>(9, 1.0f), {}});
  ASSERT_FALSE(short_one.ok());
  EXPECT_EQ(short_one.error().text(),
            "invalid property mapping: atom property length must equal the owning structure atom "
            "count");
  // A refused property must not raise the counter, or readers would see a change that never
  // happened.
  EXPECT_EQ(scene.revisions()[kAtomPropertiesRevision], 0u);
  auto stale = scene.add_atom_property(
      AtomProperty{StructureHandle{RawHandle{1, 0}}, std::vector<float>(10, 1.0f), {}});
  EXPECT_EQ(stale.error(), CoreError::stale_handle());
  // Vectors count when there are no scalars.
  auto good = scene.add_atom_property(AtomProperty{first, {}, std::vector<math::Vec3>(10)});
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(scene.revisions()[kAtomPropertiesRevision], 1u);
  // The stored property carries a revision of its own, starting at 1, besides the counter of the
  // scene.
  EXPECT_EQ(scene.atom_properties.get(good.value())->revision, 1u);
}

TEST(Scene, InteractionsAndMeasurementsNeedLiveStructures) {
  Scene scene = scene_of(atoms(2));
  const StructureHandle live{RawHandle{0, 0}};
  const StructureHandle gone{RawHandle{0, 1}};
  EXPECT_FALSE(scene.add_interaction({gone, {}, {}}).ok());
  EXPECT_TRUE(scene.add_interaction({live, {}, {}}).ok());
  EXPECT_EQ(scene.revisions()[kInteractionEdgesRevision], 1u);

  using annotation::MeasurementKind;
  using annotation::WorldPoint;
  // Builds a two-point distance. The array has four places, so the unused ones are filled with the
  // first point and the 2 says how many count.
  auto measurement = [](StructureHandle owner, WorldPoint a, WorldPoint b) {
    auto made = annotation::Measurement::make(owner, MeasurementKind::distance, {a, b, a, a}, 2,
                                              1.0f, "vexora:distance");
    EXPECT_TRUE(made.ok());
    return LabelObject{std::move(made).value()};
  };
  const WorldPoint origin = WorldPoint::free({});
  const WorldPoint free_points_b = WorldPoint::free({1, 0, 0});
  const LabelObject free_points = measurement(live, origin, free_points_b);
  // The owner is live here but the second point is anchored to a removed structure. This must be
  // refused too, so checking the owner alone is not enough.
  const LabelObject stale_anchor =
      measurement(live, WorldPoint{{}, live, 0, 0}, WorldPoint{{1, 0, 0}, gone, 1, 0});
  EXPECT_FALSE(scene.add_measurement(measurement(gone, origin, free_points_b)).ok());
  EXPECT_FALSE(scene.add_measurement(stale_anchor).ok());
  // Neither of the two refused measurements may have touched the label counter.
  EXPECT_EQ(scene.revisions()[kLabelsRevision], 0u);
  EXPECT_TRUE(scene.add_measurement(free_points).ok());
  EXPECT_EQ(scene.revisions()[kLabelsRevision], 1u);
  EXPECT_EQ(scene.labels.len(), 1u);
}

TEST(Scene, HideRaisesTheRepresentationCountersOnceAndLeavesThePlan) {
  Scene scene;
  // Inserting into the store directly bypasses add_representation, so both counters still stand at
  // zero when hide is called.
  const RepresentationHandle h = scene.representations.insert(StoredRepresentation{});
  scene.hide(h);
  // The representation is already hidden, so this call changes nothing. The next one names an
  // unknown generation and is ignored.
  scene.hide(h);
  scene.hide(RepresentationHandle{RawHandle{0, 9}});
  EXPECT_FALSE(scene.representations.get(h)->visible);
  EXPECT_EQ(scene.representations.get(h)->revision, 1u);
  EXPECT_EQ(scene.revisions()[kRepresentationsRevision], 1u);
  EXPECT_EQ(scene.revisions()[kRepresentationPlanRevision], 0u);
}

// Adding changes which representations exist, so the plan counter rises
// with the representation counter.
TEST(Scene, AddedRepresentationsRaiseBothCountersAndTakeSlotsInOrder) {
  Scene scene;
  StoredRepresentation hidden;
  // A hidden representation still takes a slot and still counts as a change to the plan.
  hidden.visible = false;
  const RepresentationHandle first = scene.add_representation(StoredRepresentation{});
  const RepresentationHandle second = scene.add_representation(std::move(hidden));
  EXPECT_EQ(first.raw, (RawHandle{0, 0}));
  EXPECT_EQ(second.raw, (RawHandle{1, 0}));
  EXPECT_FALSE(scene.representations.get(second)->visible);
  EXPECT_EQ(scene.revisions()[kRepresentationsRevision], 2u);
  EXPECT_EQ(scene.revisions()[kRepresentationPlanRevision], 2u);
}

TEST(Scene, VisualAttributeLiveness) {
  Scene scene = scene_of(atoms(1));
  // The 2 must match the last number of a ColumnAttributeRef; a reference to the same slot with 1
  // is not live.
  const AttributeHandle attribute = scene.attributes.insert(StoredAttribute{2});
  // A default handle is accepted as the owner here, as it names the first structure.
  auto property = scene.add_atom_property(AtomProperty{StructureHandle{}, {1.0f}, {}});
  ASSERT_TRUE(property.ok());
  struct Case {
    std::vector<VisualAttributeRef> refs;
    bool live;
  };
  const AtomPropertyHandle stored = property.value();
  using visual::AtomPropertyAttributeRef;
  using visual::ColumnAttributeRef;
  // An empty list is live, and a mixed list is live when all its references are. Wrong
  // generations, unused slots and the paged reference are not.
  const std::vector<Case> cases = {
      {{}, true},
      {{ColumnAttributeRef{attribute.raw.index, attribute.raw.generation, 2},
        AtomPropertyAttributeRef{stored.raw.index, stored.raw.generation}},
       true},
      {{ColumnAttributeRef{attribute.raw.index, attribute.raw.generation, 1}}, false},
      {{ColumnAttributeRef{0, 1, 2}}, false},
      {{AtomPropertyAttributeRef{4, 0}}, false},
      {{AtomPropertyAttributeRef{stored.raw.index, stored.raw.generation + 1}}, false},
      {{visual::PagedAttributeRef{1, 2}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(scene.visual_attributes_are_live(c.refs), c.live);
}

TEST(Scene, FromSourceReportsDatasetErrors) {
  // The only dataset failures are the size limits, which no test can reach
  // cheaply; the text mapping is what this store adds.
  EXPECT_EQ(CoreError::structure_read(DatasetError::too_many_atoms()).text(),
            "structure could not be read: structure contains more than u32::MAX atoms");
}

}  // namespace
}  // namespace vexora::core
