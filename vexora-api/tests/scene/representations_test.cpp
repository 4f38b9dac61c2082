// Representations placed by resolution: one stored selection per structure
// and selection hash, the form's core kind and sizes over the kind's
// defaults, hidden ones stored hidden, programs checked against what the
// kind can draw. The structures are 1aki behind a provider that counts its
// selections.
#include "vexora/api/scene/representations.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scene/counting_provider.hpp"
#include "support/library_provider.hpp"
#include "vexora/api/scene/runtime.hpp"
#include "vexora/core/representation/visual/builder.hpp"

namespace vexora::api::representations_test {
namespace {

using Op = PatchOperation;
using Form = RepresentationFormSpec;
using K = core::RepresentationKind;
using testing::CountingProvider;

// Each call wraps the same loaded entry in its own provider, with its own identity and its own
// selection counter, so two structures can hold the same atoms and still be told apart.
std::shared_ptr<CountingProvider> lysozyme(std::uint64_t identity) {
  // Loaded on the first call and kept for the rest of the run, which spares each test reading the
  // entry again.
  static const core::MolecularSource shared = core::testing::provider_for("1aki.cif", 1);
  auto made = std::make_shared<CountingProvider>(shared);
  made->identity_value = identity;
  return made;
}

RepresentationSpec drawn(std::uint64_t structure, std::string target, Form form = {}) {
  RepresentationSpec spec;
  spec.common.structure = StructureId{structure};
  spec.common.target = Selection(std::move(target));
  spec.form = std::move(form);
  return spec;
}

PatchOperation add(std::uint64_t id, RepresentationSpec spec) {
  return {Op::AddRepresentation{RepresentationId{id}, std::move(spec)}};
}

// The representation has to be resolved already: at() throws for an id without a handle. The
// reference points into the current store, so it must not be kept across a patch that builds a new
// one.
const core::StoredRepresentation& stored(const Scene& scene, std::uint64_t id) {
  return *scene.store.representations.get(scene.representation_handles.at(RepresentationId{id}));
}

core::SelectionHandle target_of(const Scene& scene, std::uint64_t id) {
  return *stored(scene, id).selection();
}

// Both representations name chain A of structure 1, so they share one key and one stored
// selection, and the second takes what the first had evaluated.
TEST(ResolvedRepresentations, OneTargetOnOneStructureIsEvaluatedOnce) {
  const auto provider = lysozyme(1);
  Scene scene = std::move(Scene::create(provider)).value();
  // Cleared after creation, so that only the evaluations made by the patch are counted.
  provider->selections = 0;
  ASSERT_TRUE(scene.apply({0, {add(1, drawn(1, "chain A")), add(2, drawn(1, "chain A"))}}).ok());
  EXPECT_EQ(provider->selections, 1);
  ASSERT_EQ(scene.selection_handles.size(), 1u);
  const std::string key = scene.selection_handles.begin()->first;
  // The key is the structure id, a colon and the stable hash of the query, so here it starts with
  // 1:query-fnv1a64: and goes on with the hash value.
  EXPECT_EQ(key, "1:" + Selection("chain A").stable_hash().value());
  EXPECT_EQ(key.rfind("1:query-fnv1a64:", 0), 0u);
  EXPECT_EQ(target_of(scene, 1), scene.selection_handles.begin()->second);
  EXPECT_EQ(target_of(scene, 2), target_of(scene, 1));
}

TEST(ResolvedRepresentations, OneTargetOnTwoStructuresKeepsEachStructuresOwnAtoms) {
  const auto first = lysozyme(1);
  const auto second = lysozyme(2);
  Scene scene = std::move(Scene::create(first)).value();
  ASSERT_TRUE(scene.add_source(second).ok());
  first->selections = 0;
  second->selections = 0;
  // The base is 1 because add_source() already took the scene from revision 0 to 1. The two keys
  // differ only in the structure id, 1 or 2, so two selections are stored and each provider is
  // asked twice.
  ASSERT_TRUE(
      scene.apply({1, {add(1, drawn(1, "resid 1-10")), add(2, drawn(2, "resid 1-10"))}}).ok());
  // Each key evaluates the query on every placed structure.
  EXPECT_EQ(first->selections, 2);
  EXPECT_EQ(second->selections, 2);
  const std::string hash = Selection("resid 1-10").stable_hash().value();
  ASSERT_EQ(scene.selection_handles.size(), 2u);
  ASSERT_TRUE(scene.selection_handles.contains("1:" + hash));
  ASSERT_TRUE(scene.selection_handles.contains("2:" + hash));
  EXPECT_NE(target_of(scene, 1), target_of(scene, 2));

  std::vector<core::StructureHandle> placed;
  for (auto entry : scene.store.structures) placed.push_back(entry.handle);
  ASSERT_EQ(placed.size(), 2u);
  const std::uint32_t atoms = static_cast<std::uint32_t>(first->coordinates().size());
  for (std::size_t i = 0; i < 2; ++i) {
    // Representation ids start at 1 and slots at 0, so slot i holds the structure that
    // representation i + 1 names. Its selection must list that structure alone, although the query
    // ran on both.
    const core::StoredSelection& own = *scene.store.selections.get(target_of(scene, i + 1));
    ASSERT_EQ(own.per_structure.size(), 1u);
    EXPECT_EQ(own.per_structure[0].first, placed[i]);
    const std::uint64_t count = own.per_structure[0].second.count(atoms);
    // A count above zero and below the total shows that the query really narrowed the atoms.
    EXPECT_GT(count, 0u);
    EXPECT_LT(count, atoms);
  }
}

TEST(ResolvedRepresentations, FormsBecomeKindsWithTheirSizesOverTheDefaults) {
  // The three numbers are what the stored representation must hold. Where the form has no such
  // size, the default stays: radius scale 1, bond radius 0.18, width 1.2.
  struct Case {
    const char* name;
    Form form;
    K kind;
    float radius_scale;
    float bond_radius;
    float width;
  };
  // Bases with 0.5 set the radius scale only, so 0.18 and 1.2 remain; base pairs with 0.4 and 0.3
  // set scale and bond radius, so only 1.2 remains. A cartoon in glycan style and the glycan form
  // end in the same kind and differ here only in the width given.
  const std::vector<Case> cases = {
      {"cartoon ribbon", Form::Cartoon{2.0f, CartoonStyle::Ribbon}, K::Cartoon, 1.0f, 0.18f, 2.0f},
      {"cartoon rocket", Form::Cartoon{1.5f, CartoonStyle::Rocket}, K::Rocket, 1.0f, 0.18f, 1.5f},
      {"cartoon glycan", Form::Cartoon{0.7f, CartoonStyle::Glycan}, K::Twister, 1.0f, 0.18f, 0.7f},
      {"glycan", Form::Glycan{0.9f}, K::Twister, 1.0f, 0.18f, 0.9f},
      {"nucleic acid", Form::NucleicAcid{0.8f}, K::Cartoon, 1.0f, 0.18f, 0.8f},
      {"bases", Form::Bases{0.5f}, K::BallAndStick, 0.5f, 0.18f, 1.2f},
      {"base pairs", Form::BasePairs{0.4f, 0.3f}, K::BallAndStick, 0.4f, 0.3f, 1.2f},
      {"ball and stick", Form::BallAndStick{0.3f, 0.1f}, K::BallAndStick, 0.3f, 0.1f, 1.2f},
      {"spacefill", Form::Spacefill{1.1f}, K::Spacefill, 1.1f, 0.18f, 1.2f},
      {"licorice", Form::Licorice{0.2f, 0.25f}, K::Licorice, 0.2f, 0.25f, 1.2f},
  };
  const auto provider = lysozyme(1);
  Scene scene = std::move(Scene::create(provider)).value();
  std::vector<PatchOperation> operations;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    operations.push_back(add(i + 1, drawn(1, "all", cases[i].form)));
  }
  ASSERT_TRUE(scene.apply({0, operations}).ok());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const core::Representation& r = stored(scene, i + 1).representation;
    EXPECT_EQ(r.kind, c.kind) << c.name;
    EXPECT_EQ(r.radius_scale, c.radius_scale) << c.name;
    EXPECT_EQ(r.uniform_radius, c.bond_radius) << c.name;
    EXPECT_EQ(r.form.ribbon_width, c.width) << c.name;
    EXPECT_EQ(r.probe_radius, 1.4f) << c.name;
    EXPECT_EQ(r.form.isolevel, 1.0f) << c.name;
    // The n-th representation visited takes slot n - 1 of the new store.
    EXPECT_EQ(scene.representation_handles.at(RepresentationId{i + 1}).raw,
              (core::RawHandle{static_cast<std::uint32_t>(i), 0}))
        << c.name;
  }
}

// Each form writes its own fields, and a field it does not set keeps the default. Points leave the
// surface settings at kind 2 and style word 0, while the Gaussian mesh surface moves them to 3 and
// 4.
TEST(ResolvedRepresentations, SurfaceLinesAndPointsSetTheirOwnSettings) {
  const auto provider = lysozyme(1);
  Scene scene = std::move(Scene::create(provider)).value();
  ASSERT_TRUE(
      scene
          .apply(
              {0,
               {add(1, drawn(1, "all",
                             Form::Surface{SurfaceKind::Gaussian, SurfaceStyle::Mesh, 1.6f, 0.5f})),
                add(2, drawn(1, "all", Form::Lines{2.5f})),
                add(3, drawn(1, "all", Form::Points{4.0f}))}})
          .ok());
  const core::Representation& surface = stored(scene, 1).representation;
  EXPECT_EQ(surface.kind, K::Surface);
  EXPECT_EQ(surface.surface.kind, 3);
  EXPECT_EQ(surface.surface_style_word(), 4u);
  EXPECT_EQ(surface.probe_radius, 1.6f);
  EXPECT_EQ(surface.form.isolevel, 0.5f);
  const core::Representation& lines = stored(scene, 2).representation;
  EXPECT_EQ(lines.kind, K::Lines);
  EXPECT_EQ(lines.form.line_width, 2.5f);
  EXPECT_EQ(lines.form.point_size, 3.0f);
  const core::Representation& points = stored(scene, 3).representation;
  EXPECT_EQ(points.kind, K::Points);
  EXPECT_EQ(points.form.point_size, 4.0f);
  EXPECT_EQ(points.surface.kind, 2);  // solvent excluded, solid
  EXPECT_EQ(points.surface_style_word(), 0u);
  // The defaults depend on the kind: the isolevel is 0 for a surface but 1 for the kinds in the
  // forms test above, so a default must not be carried over from one kind to another.
  EXPECT_EQ(default_configuration(K::Surface).form.isolevel, 0.0f);
  EXPECT_EQ(default_configuration(K::PaperChain).form.ribbon_width, 0.0f);
  EXPECT_EQ(default_configuration(K::Trace).form.tube_radius, 0.12f);
}

// A hidden representation still gets a handle and a stored entry, marked as not visible. Only the
// styled one has an entry in resolved_visuals.
TEST(ResolvedRepresentations, HiddenOnesAreStoredAndStylesKeepTheirVisual) {
  const auto provider = lysozyme(1);
  Scene scene = std::move(Scene::create(provider)).value();
  RepresentationSpec hidden = drawn(1, "chain A");
  hidden.common.visible = false;
  RepresentationSpec styled = drawn(1, "chain A");
  styled.common.visual =
      VisualStyle{visual::ColorExpr::Constant{Color{255, 0, 0, 255}},
                  visual::ScalarExpr::Constant{0.5f}, visual::BoolExpr::Constant{true}};
  // Read before the patch replaces the store. The counter must be higher afterwards, so that a
  // reader comparing it sees a change in the visual attributes even though the store is a new one.
  const std::uint64_t before = scene.store.revisions()[core::kVisualAttributesRevision];
  ASSERT_TRUE(scene.apply({0, {add(1, hidden), add(2, styled)}}).ok());
  EXPECT_FALSE(stored(scene, 1).visible);
  EXPECT_TRUE(stored(scene, 2).visible);
  EXPECT_FALSE(scene.resolved_visuals.contains(RepresentationId{1}));
  ASSERT_TRUE(scene.resolved_visuals.contains(RepresentationId{2}));
  // The style's constant opacity can also be read from the representation's plain opacity field.
  EXPECT_EQ(stored(scene, 2).representation.opacity, 0.5f);
  ASSERT_NE(stored(scene, 2).visual_program, nullptr);
  EXPECT_EQ(stored(scene, 2).visual_program->owner(),
            stored(scene, 2).representation.visual_style->program().owner());
  EXPECT_GT(scene.store.revisions()[core::kVisualAttributesRevision], before);
}

// Neither property is bound, so either representation would fail alone. Id 3 comes first in the
// patch, but id 2 is resolved first and the error names its property, 'missing'.
TEST(ResolvedRepresentations, RepresentationsFailInIdOrder) {
  const auto provider = lysozyme(1);
  Scene scene = std::move(Scene::create(provider)).value();
  auto unbound = [](std::string name) {
    RepresentationSpec spec = drawn(1, "all");
    spec.common.color = ColorSpec::Property{ScalarProperty{StructureId{1}, std::move(name)},
                                            "viridis",
                                            {0, 1},
                                            std::nullopt,
                                            Color{0, 0, 0, 255}};
    return spec;
  };
  auto applied = scene.apply({0, {add(3, unbound("first")), add(2, unbound("missing"))}});
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error().text(),
            "invalid scene specification: patch could not be resolved: "
            "property 'missing' is not bound");
  EXPECT_TRUE(scene.representation_handles.empty());
}

// Styles of the document write colour, opacity and visibility only, so the
// check is shown on programs written directly.
TEST(ResolvedRepresentations, ProgramsAreCheckedAgainstWhatTheKindDraws) {
  using core::visual::VisualOutput;
  // The program writes one constant, 1.5, to the given output, so for one kind the answer of
  // check_outputs() depends on that output alone. finish() consumes the builder, hence the move.
  auto program_writing = [](VisualOutput output) {
    core::visual::VisualProgramBuilder builder;
    auto value = builder.scalar(1.5f);
    EXPECT_TRUE(builder.set_output(output, value.value()).ok());
    return std::move(builder).finish().value();
  };
  const auto radius = program_writing(VisualOutput::RadiusScale);
  EXPECT_TRUE(check_outputs(K::Spacefill, radius).ok());
  auto refused = check_outputs(K::Cartoon, radius);
  ASSERT_FALSE(refused.ok());
  // The expected text is built from the core's own message, so it follows a change of that
  // wording; the prefix is then checked by itself.
  EXPECT_EQ(refused.error().text(),
            "invalid visual program: " +
                radius.validate_compatibility(core::visual_output_mask(K::Cartoon)).error().text());
  EXPECT_EQ(refused.error().text().rfind("invalid visual program: ", 0), 0u);
  // The same kind accepts a program that writes opacity, so the refusal above is due to the output
  // and not to the kind alone.
  EXPECT_TRUE(check_outputs(K::Cartoon, program_writing(VisualOutput::Opacity)).ok());
  EXPECT_FALSE(check_outputs(K::Surface, program_writing(VisualOutput::RadiusScale)).ok());
}

}  // namespace
}  // namespace vexora::api::representations_test
