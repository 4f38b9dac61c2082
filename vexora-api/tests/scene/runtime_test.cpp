// The live scene: creation, the revision check, patches that re-resolve the
// whole document with structure assets reused while no structure changed,
// adding structures, and a failed patch leaving everything as it was. The
// hand-made providers count the calls made of them, and apart their
// topology reads, which is what building a structure asset (and hashing a
// structure) costs.
#include "vexora/api/scene/runtime.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scene/fake_provider.hpp"
#include "science/science_fixture.hpp"
#include "support/library_provider.hpp"
#include "vexora/api/scene/hashing.hpp"
#include "vexora/api/scene/operations.hpp"

namespace vexora::api {
namespace {

using math::Vec3;
using Op = PatchOperation;
using testing::selected;
using testing::world;

// Adding 1 to this would wrap round to 0, which is why an item with this id leaves no next one.
constexpr std::uint64_t kLastId = std::numeric_limits<std::uint64_t>::max();

using testing::FakeProvider;

// Two atoms one unit apart, starting at x. The identity is part of the structure key that decides
// whether assets are reused, so providers used together are given different ones. Each call makes
// a provider with counters of its own.
std::shared_ptr<FakeProvider> provider(std::uint64_t identity, float x = 0) {
  auto made = std::make_shared<FakeProvider>(std::vector<Vec3>{{x, 0, 0}, {x + 1, 0, 0}},
                                             std::vector<core::SourceAtom>{{6, 0}, {6, 0}});
  made->identity_value = identity;
  return made;
}

Scene scene_of(const core::MolecularSource& first) {
  auto scene = Scene::create(first);
  EXPECT_TRUE(scene.ok());
  return std::move(scene).value();
}

ScenePatch patch(std::uint64_t base, std::vector<PatchOperation> operations) {
  return ScenePatch{base, std::move(operations)};
}

// The anchor is a world point and names no structure. The tests use this as a small change that
// forces a new resolution.
PatchOperation annotate(std::uint64_t id, std::string text = "note") {
  return {Op::AddAnnotation{AnnotationId{id}, AnnotationSpec{world(0, 0, 0), std::move(text), {}}}};
}

RepresentationSpec drawn(std::optional<std::uint64_t> structure, std::string target,
                         bool visible = true) {
  RepresentationSpec spec;
  if (structure) spec.common.structure = StructureId{*structure};
  spec.common.target = Selection(std::move(target));
  spec.common.visible = visible;
  return spec;
}

PatchOperation represent(std::uint64_t id, std::uint64_t structure = 1) {
  return {Op::AddRepresentation{RepresentationId{id}, drawn(structure, "all")}};
}

PatchOperation unrepresent(std::uint64_t id) {
  return {Op::RemoveRepresentation{RepresentationId{id}}};
}

// The structure asset of each placed structure, in slot order.
std::vector<core::StructureAsset> placed_assets(const core::Scene& store) {
  // Assets do not compare by content: one rebuilt from an unchanged provider is unequal to the
  // earlier one. Comparing these lists therefore tells reuse from rebuilding.
  std::vector<core::StructureAsset> assets;
  for (auto entry : store.structures) assets.push_back(entry.value.asset);
  return assets;
}

// Creation places the structure in the store but leaves structure_assets empty, so there is
// nothing yet for the first structural patch to reuse. The structure takes id 1 and the next one
// is 2, while representation ids still start at 1.
TEST(LiveScene, CreationHoldsOneStructureAtRevisionZero) {
  const auto first = provider(40);
  const Scene scene = scene_of(first);
  EXPECT_EQ(scene.spec.revision, 0u);
  ASSERT_EQ(scene.spec.structures.size(), 1u);
  const StructureSource& source = scene.spec.structures.at(StructureId{1});
  EXPECT_EQ(source.content_hash, structure_hash(*first));
  EXPECT_FALSE(source.uri);
  EXPECT_FALSE(source.format);
  ASSERT_EQ(scene.providers.size(), 1u);
  EXPECT_EQ(scene.providers.at(StructureId{1}), first);
  ASSERT_EQ(placed_assets(scene.store).size(), 1u);
  EXPECT_EQ(placed_assets(scene.store)[0].provider(), first);
  // The dataset id is the slot plus one. It agrees with structure id 1 only by chance here, as the
  // slot order test below shows with ids 3 and 7.
  EXPECT_EQ(placed_assets(scene.store)[0].dataset_id(), 1u);
  EXPECT_EQ(scene.next_structure_id, 2u);
  EXPECT_EQ(scene.next_representation_id, 1u);
  EXPECT_TRUE(scene.structure_assets.key.empty());
  EXPECT_TRUE(scene.structure_assets.assets.empty());
  EXPECT_EQ(scene.explain(),
            "SceneSpec\nrevision: 0\nstructures: 1\nrepresentations: 0 (0 visible)\ncanonical "
            "selections: 0");
}

// A real entry: named by its content hash, its CA atoms measured through
// its own selections, and its asset placed again by the next patch.
TEST(LiveScene, RealEntryResolvesAndKeepsItsAsset) {
  const auto entry = core::testing::provider_for("1aki.cif");
  Scene scene = scene_of(entry);
  EXPECT_EQ(scene.spec.structures.at(StructureId{1}).content_hash, structure_hash(*entry));
  // The two queries have to pick different atoms, since a distance between anchors that fall on
  // one point is refused.
  const PatchOperation measure{Op::AddMeasurement{
      MeasurementId{1},
      MeasurementSpec{MeasurementSpec::Distance{
          {selected(1, "resid 1 and name CA"), selected(1, "resid 2 and name CA")}}}}};
  auto applied = scene.apply(patch(0, {represent(1), measure}));
  ASSERT_TRUE(applied.ok()) << applied.error().text();
  ASSERT_EQ(scene.science_handles.measurements.size(), 1u);
  // The representation's target and the two anchors.
  EXPECT_EQ(scene.selection_handles.size(), 3u);
  const std::vector<core::StructureAsset> assets = placed_assets(scene.store);
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets[0].provider(), entry);

  // Taking away the only representation still builds a new store, and the asset in it must be the
  // same one. With no representation left, the next id falls from 2 back to 1.
  ASSERT_TRUE(scene.apply(patch(1, {unrepresent(1)})).ok());
  EXPECT_EQ(placed_assets(scene.store), assets);
  EXPECT_EQ(scene.next_representation_id, 1u);
}

TEST(LiveScene, RevisionConflictChangesNothing) {
  const auto first = provider(1);
  Scene scene = scene_of(first);
  for (std::uint64_t id = 1; id <= 5; ++id) {
    ASSERT_TRUE(scene.apply(patch(scene.spec.revision, {annotate(id)})).ok());
  }
  ASSERT_EQ(scene.spec.revision, 5u);
  const SceneSpec before = clone(scene.spec);
  const std::uint64_t store = scene.store.identity();
  // The revision is checked first and alone: not even the structure key is
  // asked for.
  const int calls = first->calls;

  // The empty patch is included because it would change nothing at the right revision; with a
  // stale base it is refused all the same.
  for (const ScenePatch& stale : {patch(4, {annotate(6)}), patch(4, {})}) {
    auto refused = scene.apply(stale);
    ASSERT_FALSE(refused.ok());
    const PatchError* conflict = refused.error().patch();
    ASSERT_NE(conflict, nullptr);
    EXPECT_EQ(conflict->kind(), PatchError::Kind::RevisionConflict);
    EXPECT_EQ(conflict->expected(), 4u);
    EXPECT_EQ(conflict->actual(), 5u);
    EXPECT_EQ(refused.error().text(), "patch expects revision 4, scene is at revision 5");
    EXPECT_EQ(scene.spec, before);
    EXPECT_EQ(scene.store.identity(), store);
    EXPECT_EQ(first->calls, calls);
  }

  // An empty patch at the current revision is accepted and changes nothing.
  ASSERT_TRUE(scene.apply(patch(5, {})).ok());
  // The whole document is compared, revision included, so an empty patch does not even move the
  // scene to revision 6.
  EXPECT_EQ(scene.spec, before);
  EXPECT_EQ(scene.store.identity(), store);
  EXPECT_EQ(first->calls, calls);
}

// Topology reads stand for asset builds. The first patch finds no assets to reuse and adds one
// read; the second finds the same structure key and adds none, though it too makes a new store.
TEST(LiveScene, FirstStructuralPatchRebuildsTheAssetsAndLaterOnesReuseThem) {
  const auto first = provider(40);
  Scene scene = scene_of(first);
  const int reads_at_creation = first->topology_reads;  // the hash and the store
  const std::uint64_t created_store = scene.store.identity();

  ASSERT_TRUE(scene.apply(patch(0, {annotate(1)})).ok());
  EXPECT_EQ(scene.spec.revision, 1u);
  EXPECT_NE(scene.store.identity(), created_store);
  EXPECT_EQ(first->topology_reads, reads_at_creation + 1);
  ASSERT_EQ(scene.science_handles.annotations.size(), 1u);
  EXPECT_EQ(scene.science_handles.annotations[0].first, AnnotationId{1});
  EXPECT_NE(scene.store.labels.get(scene.science_handles.annotations[0].second), nullptr);
  EXPECT_EQ(scene.structure_assets.key, (StructureKey{{StructureId{1}, 40, 0}}));
  ASSERT_EQ(scene.structure_assets.assets, placed_assets(scene.store));
  const core::StructureAsset installed = scene.structure_assets.assets[0];

  const std::uint64_t second_store = scene.store.identity();
  // Annotation 2 is added and 1 removed in one patch, so the new handles must name the second
  // alone, with nothing carried over from the old store.
  ASSERT_TRUE(scene.apply(patch(1, {annotate(2), {Op::RemoveAnnotation{AnnotationId{1}}}})).ok());
  EXPECT_EQ(scene.spec.revision, 2u);
  EXPECT_NE(scene.store.identity(), second_store);
  EXPECT_EQ(first->topology_reads, reads_at_creation + 1);
  EXPECT_EQ(placed_assets(scene.store), std::vector<core::StructureAsset>{installed});
  ASSERT_EQ(scene.science_handles.annotations.size(), 1u);
  EXPECT_EQ(scene.science_handles.annotations[0].first, AnnotationId{2});
}

// The key is compared as a whole: a new revision of one provider also costs the other its asset,
// so both are read once more.
TEST(LiveScene, ChangedCoordinatesRebuildEveryAsset) {
  const auto first = provider(40);
  const auto second = provider(41, 5);
  Scene scene = scene_of(first);
  ASSERT_TRUE(scene.add_source(second).ok());
  ASSERT_TRUE(scene.apply(patch(1, {annotate(1)})).ok());
  const std::vector<core::StructureAsset> reused = placed_assets(scene.store);
  ASSERT_EQ(reused.size(), 2u);
  const int first_reads = first->topology_reads;
  const int second_reads = second->topology_reads;

  // Only the number changes and the coordinates stay as they are, so it is the provider's revision
  // and not the data that decides. A provider whose coordinates move has to raise it, or the old
  // asset would be placed again.
  second->revision = 1;
  ASSERT_TRUE(scene.apply(patch(2, {annotate(2)})).ok());
  const std::vector<core::StructureAsset> rebuilt = placed_assets(scene.store);
  ASSERT_EQ(rebuilt.size(), 2u);
  EXPECT_NE(rebuilt[0], reused[0]);
  EXPECT_NE(rebuilt[1], reused[1]);
  EXPECT_EQ(first->topology_reads, first_reads + 1);
  EXPECT_EQ(second->topology_reads, second_reads + 1);
  EXPECT_EQ(scene.structure_assets.key,
            (StructureKey{{StructureId{1}, 40, 0}, {StructureId{2}, 41, 1}}));
}

// Reuse depends on the key made from the providers. The content hash, URI and format written in
// the document may all change without a rebuild.
TEST(ResolveReusing, DocumentSourcesTakeNoPartInReuseAndNoPreviousAssetsRebuild) {
  const auto first = provider(40);
  const StructureProviders providers{{StructureId{1}, first}};
  SceneSpec spec;
  spec.structures[StructureId{1}] = StructureSource{{"one", std::nullopt, std::nullopt}};
  auto built = resolve_reusing(spec, providers, {}, {}, nullptr);
  ASSERT_TRUE(built.ok());
  const StructureAssets previous{structure_key(providers), placed_assets(built.value().store)};

  spec.structures[StructureId{1}] = StructureSource{{"other", "file:x", "pdb"}};
  const int reads = first->topology_reads;
  auto reused = resolve_reusing(spec, providers, {}, {}, &previous);
  ASSERT_TRUE(reused.ok());
  EXPECT_EQ(placed_assets(reused.value().store), previous.assets);
  EXPECT_EQ(first->topology_reads, reads);

  // Without previous assets (as when a trajectory is bound) nothing is reused.
  auto fresh = resolve_reusing(spec, providers, {}, {}, nullptr);
  ASSERT_TRUE(fresh.ok());
  EXPECT_NE(placed_assets(fresh.value().store), previous.assets);
  EXPECT_EQ(first->topology_reads, reads + 1);
}

// The document lists structure 1, but it is the providers that count: with none bound there is
// nothing to place.
TEST(ResolveReusing, NoProvidersIsRefusedWhateverTheDocumentHolds) {
  SceneSpec spec;
  spec.structures[StructureId{1}] = StructureSource{};
  auto refused = resolve_reusing(spec, {}, {}, {}, nullptr);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(),
            "invalid scene specification: a renderable scene requires a bound structure");
}

// Structure 7 is named first throughout, yet structure 3 takes the first slot and structure 7 the
// second. Slots and dataset ids, the latter 1 and 2 here, follow the order of the structure ids
// and not their values, so neither can be used in place of a structure id.
TEST(ResolveReusing, StructuresTakeSlotsInAscendingIdOrder) {
  const auto seven = provider(70);
  const auto three = provider(30, 10);
  SceneSpec spec;
  spec.structures[StructureId{7}] = StructureSource{};
  spec.structures[StructureId{3}] = StructureSource{};
  // Owned by the structure its selection anchor names.
  spec.annotations[AnnotationId{1}] = AnnotationSpec{selected(7, "all"), "seven", {}};
  auto resolved = resolve_reusing(
      spec, StructureProviders{{StructureId{7}, seven}, {StructureId{3}, three}}, {}, {}, nullptr);
  ASSERT_TRUE(resolved.ok()) << resolved.error().text();
  const Resolution& r = resolved.value();
  const std::vector<core::StructureAsset> assets = placed_assets(r.store);
  ASSERT_EQ(assets.size(), 2u);
  EXPECT_EQ(assets[0].provider(), three);
  EXPECT_EQ(assets[0].dataset_id(), 1u);
  EXPECT_EQ(assets[1].provider(), seven);
  EXPECT_EQ(assets[1].dataset_id(), 2u);
  ASSERT_EQ(r.science_handles.annotations.size(), 1u);
  const core::LabelObject* label = r.store.labels.get(r.science_handles.annotations[0].second);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(r.store.structure(label->owner())->provider, seven);
  // The anchor's selection is stored under its structure's key.
  ASSERT_EQ(r.selection_handles.size(), 1u);
  // The key carries the structure id, 7, and not the slot or the dataset id.
  EXPECT_EQ(r.selection_handles.begin()->first.rfind("7:query-fnv1a64:", 0), 0u);
}

// The failures come from different stages: two while the document is edited and two while it is
// resolved. In both, the new state has to be built apart from the live scene and put in place only
// after everything has succeeded.
TEST(LiveScene, FailedStructuralPatchLeavesEverythingAsItWas) {
  Scene scene = scene_of(provider(1));
  ASSERT_TRUE(scene.apply(patch(0, {annotate(1), represent(1)})).ok());
  const SceneSpec spec = clone(scene.spec);
  const std::string json = write_scene_spec_json(scene.spec);
  const std::uint64_t store = scene.store.identity();
  const auto handles = scene.science_handles.annotations;
  const auto representations = scene.representation_handles;
  const auto selections = scene.selection_handles;
  const StructureKey key = scene.structure_assets.key;
  const std::vector<core::StructureAsset> assets = scene.structure_assets.assets;
  ASSERT_EQ(scene.next_representation_id, 2u);

  // In the first patch annotation 2 is valid by itself, and only then is 1 found to exist already,
  // so 2 must not stay behind in the document.
  const std::pair<ScenePatch, std::string> failures[] = {
      {patch(1, {annotate(2), annotate(1)}),
       "patch contains invalid state: annotation ID already exists"},
      {patch(1, {represent(1)}), "patch contains invalid state: representation ID already exists"},
      // Accepted by the document, refused when lowered into the new store.
      {patch(1, {annotate(2, " ")}),
       "invalid scene specification: patch could not be resolved: invalid annotation or "
       "measurement: annotation text must contain 1 to 4096 bytes"},
      // A resolution's own invalid-specification text follows the context
      // without its prefix again. The provider selects every atom for any
      // text, so both anchors fall on one point.
      {patch(1, {{Op::AddMeasurement{MeasurementId{1},
                                     MeasurementSpec{MeasurementSpec::Distance{
                                         {selected(1, "all"), selected(1, "name CA")}}}}}}),
       "invalid scene specification: patch could not be resolved: "
       "distance anchors must resolve to distinct finite positions"},
  };
  // One scene takes all the failures in turn, so each starts from what the one before it left. The
  // base of 1 stays right only as long as no failure moves the revision.
  for (const auto& [refused, text] : failures) {
    auto outcome = scene.apply(refused);
    ASSERT_FALSE(outcome.ok()) << text;
    EXPECT_EQ(outcome.error().text(), text);
    EXPECT_EQ(scene.spec, spec);
    EXPECT_EQ(write_scene_spec_json(scene.spec), json);
    EXPECT_EQ(scene.spec.revision, 1u);
    EXPECT_EQ(scene.store.identity(), store);
    EXPECT_EQ(scene.science_handles.annotations, handles);
    EXPECT_EQ(scene.representation_handles, representations);
    EXPECT_EQ(scene.selection_handles, selections);
    EXPECT_EQ(scene.structure_assets.key, key);
    EXPECT_EQ(scene.structure_assets.assets, assets);
    EXPECT_EQ(scene.next_representation_id, 2u);
  }
}

// The largest id leaves no next one, so a patch that would leave it in the
// document is refused as soon as its candidate is known, before anything is
// resolved or changed.
TEST(LiveScene, LargestRepresentationIdIsRefusedBeforeResolution) {
  const auto first = provider(1);
  Scene scene = scene_of(first);
  ASSERT_TRUE(scene.apply(patch(0, {represent(1)})).ok());
  const std::string json = write_scene_spec_json(scene.spec);
  const std::uint64_t store = scene.store.identity();
  const auto representations = scene.representation_handles;
  const std::vector<core::StructureAsset> assets = scene.structure_assets.assets;
  // No call to the provider may follow this point, which shows that the refusal comes before the
  // structure key is asked for.
  const int calls = first->calls;

  // The second patch also removes representation 1, which does not help: the highest id in the
  // document it would leave is still the largest one.
  for (const ScenePatch& refused :
       {patch(1, {represent(kLastId)}), patch(1, {unrepresent(1), represent(kLastId)})}) {
    auto outcome = scene.apply(refused);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().text(),
              "invalid scene specification: representation identity space is exhausted");
    EXPECT_EQ(write_scene_spec_json(scene.spec), json);
    EXPECT_EQ(scene.spec.revision, 1u);
    EXPECT_EQ(scene.store.identity(), store);
    EXPECT_EQ(scene.representation_handles, representations);
    EXPECT_EQ(scene.structure_assets.assets, assets);
    EXPECT_EQ(scene.next_representation_id, 2u);
    EXPECT_EQ(first->calls, calls);
  }
  // One below it still leaves a next id.
  ASSERT_TRUE(scene.apply(patch(1, {represent(kLastId - 1)})).ok());
  // The next id is now the largest one. It can be held here but not used, since a patch that adds
  // it is refused as above.
  EXPECT_EQ(scene.next_representation_id, kLastId);
}

// The next id is the highest id in the document plus one, or 1 when there is none. It is worked
// out anew from the document and is not a record of the ids given out.
TEST(LiveScene, NextRepresentationIdFollowsTheHighestIdLeft) {
  Scene scene = scene_of(provider(1));
  struct Step {
    std::vector<PatchOperation> operations;
    std::uint64_t next;
  };
  // The steps run on one scene, each on what the last one left. With 7 and 3 present the next id
  // is 8; without 7 it is 3 + 1 = 4; with none left it is 1; then adding 2 gives 3.
  const Step steps[] = {
      {{represent(7), represent(3)}, 8},
      {{unrepresent(7)}, 4},  // an id given out before may come again
      {{unrepresent(3)}, 1},
      {{represent(2), annotate(1)}, 3},
      {{annotate(2)}, 3},  // recomputed, unchanged
  };
  for (const Step& step : steps) {
    auto applied = scene.apply(patch(scene.spec.revision, step.operations));
    ASSERT_TRUE(applied.ok()) << applied.error().text();
    EXPECT_EQ(scene.next_representation_id, step.next) << "revision " << scene.spec.revision;
  }
}

// A document holding a bound property, a representation, channels and a
// science item resolves every one of them into the new store.
TEST(LiveScene, RepresentationsChannelsAndBoundPropertiesResolve) {
  Scene scene = scene_of(provider(1));
  PropertySpec descriptor{
      StructureId{1}, DataSource{{"p", std::nullopt, std::nullopt}}, {0, 1}, {}};
  // Descriptor and binding are set directly and must agree in name and fields, or the patch below
  // would be refused. The two values of 0.5 match the provider's two atoms.
  scene.spec.properties.emplace("charge", descriptor);
  scene.property_bindings.emplace(
      "charge", ScalarPropertyBinding{"charge", descriptor,
                                      std::make_shared<const std::vector<float>>(2, 0.5f)});
  auto applied = scene.apply(
      patch(0, {represent(1),
                {Op::SetFocus{Selection("all")}},
                {Op::SetInteraction{InteractionChannel::custom("pin"), Selection("all")}},
                annotate(1)}));
  ASSERT_TRUE(applied.ok()) << applied.error().text();
  EXPECT_EQ(scene.spec.revision, 1u);
  EXPECT_EQ(scene.spec.representations.size(), 1u);
  EXPECT_TRUE(scene.spec.focus);
  EXPECT_EQ(placed_assets(scene.store).size(), 1u);
  EXPECT_EQ(scene.science_handles.annotations.size(), 1u);
  EXPECT_EQ(scene.property_handles.size(), 1u);
  EXPECT_EQ(scene.representation_handles.size(), 1u);
  // Every atom is focused, muted by the automatic channel (the fake provider
  // selects everything) and in custom channel 0.
  const auto& words = scene.store.atom_states.begin()->second.values;
  // One word per atom with three bits set, 4 + 8 + 32 = 44, and the same for both atoms because
  // both queries select everything.
  EXPECT_EQ(words, (std::vector<std::uint32_t>{4 | 8 | 32, 4 | 8 | 32}));
}

// Settings alone are edited in place, in the same store; one operation
// below the settings sends the whole patch through a candidate document and
// a new resolution instead.
TEST(LiveScene, SettingsAloneTakeTheLocalPath) {
  Scene scene = scene_of(provider(1));
  // The structural patch comes first, so that there is a stored representation for the local path
  // to edit.
  ASSERT_TRUE(scene.apply(patch(0, {represent(1), represent(2)})).ok());
  const std::uint64_t store = scene.store.identity();
  const PatchOperation half{Op::SetOpacity{RepresentationId{1}, 0.5f}};

  auto local = scene.apply(patch(1, {half}));
  ASSERT_TRUE(local.ok()) << local.error().text();
  EXPECT_EQ(scene.spec.revision, 2u);
  EXPECT_EQ(scene.spec.representations.at(RepresentationId{1}).common.opacity, 0.5f);
  // The same identity means that the store was edited and not replaced, so the handle given out by
  // the earlier patch still finds the representation.
  EXPECT_EQ(scene.store.identity(), store);
  EXPECT_EQ(scene.store.representations.get(scene.representation_handles.at(RepresentationId{1}))
                ->representation.opacity,
            0.5f);

  // The same opacity operation as before, now beside a removal: the whole patch goes through the
  // candidate, both operations take effect under one revision step, and the store is a new one.
  ASSERT_TRUE(scene.apply(patch(2, {half, unrepresent(2)})).ok());
  EXPECT_EQ(scene.spec.revision, 3u);
  EXPECT_EQ(scene.spec.representations.at(RepresentationId{1}).common.opacity, 0.5f);
  EXPECT_FALSE(scene.spec.representations.contains(RepresentationId{2}));
  EXPECT_NE(scene.store.identity(), store);
}

TEST(LiveScene, OneStructuralOperationTakesTheWholePatchThroughResolution) {
  Scene scene = scene_of(provider(1));
  math::Camera camera;
  camera.eye = {0, 0, 5};
  camera.target = {0, 0, 0};
  camera.up = {0, 1, 0};
  camera.projection = math::Projection::Perspective{0.8f, 1.0f, 0.1f, 100.0f};
  const std::uint64_t store = scene.store.identity();
  // The camera comes first in the patch but is not applied ahead of the annotation: both go into
  // one candidate document, and the revision moves by one.
  ASSERT_TRUE(scene.apply(patch(0, {{Op::SetCamera{camera}}, annotate(1)})).ok());
  EXPECT_EQ(scene.spec.revision, 1u);
  EXPECT_EQ(scene.spec.camera, camera);
  EXPECT_NE(scene.store.identity(), store);
  EXPECT_EQ(scene.science_handles.annotations.size(), 1u);
}

TEST(LiveScene, AddSourceAddsTheNextStructure) {
  const auto first = provider(1);
  const auto added = provider(2, 3);
  Scene scene = scene_of(first);
  // Set by hand so that the id shows where it comes from: it is taken from this counter, giving 5,
  // and not from the number of structures, which would give 2.
  scene.next_structure_id = 5;
  auto id = scene.add_source(added);
  ASSERT_TRUE(id.ok()) << id.error().text();
  EXPECT_EQ(id.value(), StructureId{5});
  EXPECT_EQ(scene.next_structure_id, 6u);
  EXPECT_EQ(scene.spec.revision, 1u);
  EXPECT_EQ(scene.spec.structures.at(StructureId{5}),
            (StructureSource{{structure_hash(*added), std::nullopt, std::nullopt}}));
  EXPECT_EQ(scene.providers,
            (StructureProviders{{StructureId{1}, first}, {StructureId{5}, added}}));
  const std::vector<core::StructureAsset> assets = placed_assets(scene.store);
  ASSERT_EQ(assets.size(), 2u);
  EXPECT_EQ(assets[1].provider(), added);

  // A second addition shows the counter moving on by one and the earlier providers keeping their
  // ids.
  const auto third = provider(3, 6);
  auto next = scene.add_source(third);
  ASSERT_TRUE(next.ok()) << next.error().text();
  EXPECT_EQ(next.value(), StructureId{6});
  EXPECT_EQ(scene.next_structure_id, 7u);
  EXPECT_EQ(scene.providers,
            (StructureProviders{
                {StructureId{1}, first}, {StructureId{5}, added}, {StructureId{6}, third}}));
  EXPECT_EQ(placed_assets(scene.store).size(), 3u);
}

// add_source() puts the provider in place before it knows whether the patch holds, so a refused
// patch has to put back what was there: the earlier provider where the id was taken, none where
// the id was new.
TEST(LiveScene, RefusedSourceLeavesProvidersAndNextIdAsTheyWere) {
  const auto first = provider(1);
  const auto added = provider(2);
  Scene scene = scene_of(first);

  // Id 1 is taken: the new provider briefly stood in for the first one.
  scene.next_structure_id = 1;
  auto taken = scene.add_source(added);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().text(), "patch contains invalid state: structure ID already exists");
  EXPECT_EQ(scene.providers, (StructureProviders{{StructureId{1}, first}}));
  EXPECT_EQ(scene.next_structure_id, 1u);
  EXPECT_EQ(scene.spec.revision, 0u);

  // No id is left: refused before the structure is even hashed.
  scene.next_structure_id = kLastId;
  const int reads = added->topology_reads;
  auto exhausted = scene.add_source(added);
  ASSERT_FALSE(exhausted.ok());
  EXPECT_EQ(exhausted.error().text(),
            "invalid scene specification: structure identity space is exhausted");
  EXPECT_EQ(added->topology_reads, reads);
  EXPECT_EQ(scene.providers, (StructureProviders{{StructureId{1}, first}}));
  EXPECT_EQ(scene.next_structure_id, kLastId);

  // A document that already holds the largest representation id refuses
  // every structural patch, this one too: the provider goes again.
  scene.next_structure_id = 2;
  // Written straight into the document, because a patch that adds this id would itself be refused.
  scene.spec.representations.emplace(RepresentationId{kLastId}, drawn(1, "all"));
  const std::string json = write_scene_spec_json(scene.spec);
  auto refused = scene.add_source(added);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(),
            "invalid scene specification: representation identity space is exhausted");
  EXPECT_EQ(scene.providers, (StructureProviders{{StructureId{1}, first}}));
  EXPECT_EQ(scene.next_structure_id, 2u);
  EXPECT_EQ(write_scene_spec_json(scene.spec), json);
  EXPECT_EQ(placed_assets(scene.store).size(), 1u);
}

TEST(LiveScene, ScienceItemsAddThemselvesThroughApply) {
  Scene scene = scene_of(provider(1));
  // The item is added through the LiveScene interface. It gets measurement id 1 in a scene without
  // measurements and goes in as a patch, which is why the revision moves to 1.
  LiveScene& live = scene;
  auto id = SceneItem::add_to(
      MeasurementSpec{MeasurementSpec::Distance{{world(0, 0, 0), world(3, 4, 0)}}}, live);
  ASSERT_TRUE(id.ok()) << id.error().text();
  EXPECT_EQ(id.value(), MeasurementId{1});
  EXPECT_EQ(scene.spec.revision, 1u);
  ASSERT_EQ(scene.science_handles.measurements.size(), 1u);
  EXPECT_EQ(scene.science_handles.measurements[0].first, MeasurementId{1});
}

// explain() works from the document alone, without providers or a store. Two representations count
// as one selection only when structure and text are both equal; the text is taken as written, so a
// trailing space makes another.
TEST(Explain, CanonicalSelectionsAreDistinctStructureAndTextPairs) {
  struct Case {
    const char* what;
    std::vector<RepresentationSpec> representations;
    std::size_t visible;
    std::size_t canonical;
  };
  // In the hidden case three representations give two visible ones and two pairs, "a" on structure
  // 1 and "b" on structure 2, since the hidden one repeats a pair that is there anyway.
  const Case cases[] = {
      {"none", {}, 0, 0},
      {"same text, same structure", {drawn(1, "all"), drawn(1, "all")}, 2, 1},
      {"same text, two structures", {drawn(1, "all"), drawn(2, "all")}, 2, 2},
      {"trailing space", {drawn(1, "all"), drawn(1, "all ")}, 2, 2},
      {"no structure apart", {drawn(std::nullopt, "all"), drawn(1, "all")}, 2, 2},
      {"no structure twice", {drawn(std::nullopt, "x"), drawn(std::nullopt, "x")}, 2, 1},
      {"hidden", {drawn(1, "a", false), drawn(2, "b"), drawn(1, "a")}, 2, 2},
  };
  for (const Case& c : cases) {
    SceneSpec spec;
    spec.revision = 7;
    spec.structures[StructureId{1}] = StructureSource{};
    spec.structures[StructureId{2}] = StructureSource{};
    // The ids run down from 10, so the highest id goes to the first representation of the case;
    // the counts must depend neither on the ids nor on their order.
    std::uint64_t id = 10;
    for (const RepresentationSpec& r : c.representations) {
      spec.representations[RepresentationId{id--}] = r;
    }
    EXPECT_EQ(explain(spec), "SceneSpec\nrevision: 7\nstructures: 2\nrepresentations: " +
                                 std::to_string(c.representations.size()) + " (" +
                                 std::to_string(c.visible) +
                                 " visible)\ncanonical selections: " + std::to_string(c.canonical))
        << c.what;
  }
}

}  // namespace
}  // namespace vexora::api
