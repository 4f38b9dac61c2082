// Applying operations to a document and inverting patches against it.
#include "vexora/api/patch_inversion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vexora/api/spec_operations.hpp"

namespace vexora::api {
namespace {

// Structure 1, representation 1 on it (opacity 1.0), volume 3.
const std::string kBase =
    R"({"revision":4,"structures":{"1":["abc",null,null]},"representations":{"1":{"common":{"structure":1,"target":"all","color":{"kind":"chain"},"opacity":1.0,"visual":null,"parameters":{},"visible":true},"form":{"kind":"spacefill","radius":1.0}}},"volumes":{"3":{"source":["h",null,null],"dimensions":[2,2,2],"spacing":[1.0,1.0,1.0],"origin":[0.0,0.0,0.0],"isovalue":2.0,"color":[0,0,0,255]}},"extensions":{}})";

SceneSpec base() {
  auto spec = read_scene_spec_text(kBase);
  EXPECT_TRUE(spec);
  return spec ? *spec : SceneSpec{};
}

ScenePatch patch(const std::string& text) {
  auto p = read_scene_patch_text(text);
  EXPECT_TRUE(p) << (p ? "" : p.error().message);
  return p ? *p : ScenePatch{};
}

// The inverse patch's text, or the error's display text.
std::string invert(const std::string& patch_text, const SceneSpec& spec) {
  auto inverse = inverse_operations(patch(patch_text), spec);
  if (!inverse) return inverse.error().text();
  return *ScenePatch::to_json(*inverse);
}

TEST(PatchInversion, OpacityChangesInvertInReverseOrder) {
  const SceneSpec spec = base();
  EXPECT_EQ(
      invert(
          R"({"base_revision":4,"operations":[{"op":"set_opacity","id":1,"opacity":0.5},{"op":"set_opacity","id":1,"opacity":0.25}]})",
          spec),
      R"({"base_revision":5,"operations":[{"op":"set_opacity","id":1,"opacity":0.5},{"op":"set_opacity","id":1,"opacity":1.0}]})");
  EXPECT_EQ(spec, base());  // the base is never changed
}

TEST(PatchInversion, CasesOfTheTable) {
  const SceneSpec spec = base();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"base_revision":4,"operations":[]})", R"({"base_revision":4,"operations":[]})"},
      {R"({"base_revision":3,"operations":[]})",
       "patch expects revision 3, scene is at revision 4"},
      {R"({"base_revision":4,"operations":[{"op":"add_volume","id":5,"volume":{"source":{"content_hash":"h","uri":null,"format":null},"dimensions":[2,2,2],"spacing":[1.0,1.0,1.0],"origin":[0.0,0.0,0.0],"isovalue":2.0,"color":[0,0,0,255]}},{"op":"remove_volume","id":5}]})",
       R"({"base_revision":5,"operations":[{"op":"add_volume","id":5,"volume":{"source":{"content_hash":"h","uri":null,"format":null},"dimensions":[2,2,2],"spacing":[1.0,1.0,1.0],"origin":[0.0,0.0,0.0],"isovalue":2.0,"color":[0,0,0,255]}},{"op":"remove_volume","id":5}]})"},
      {R"({"base_revision":4,"operations":[{"op":"remove_volume","id":9}]})",
       "patch refers to an absent scene object"},
      {R"({"base_revision":4,"operations":[{"op":"set_opacity","id":8,"opacity":0.5}]})",
       "patch refers to an absent scene object"},
      {R"({"base_revision":4,"operations":[{"op":"add_structure","id":2,"source":["h",null,null]}]})",
       "patch refers to an absent scene object"},
      {R"({"base_revision":4,"operations":[{"op":"add_structure","id":1,"source":["h",null,null]}]})",
       "patch contains invalid state: structure ID already exists"},
      {R"({"base_revision":4,"operations":[{"op":"add_representation","id":1,"representation":{"common":{"target":"all","color":["chain"],"opacity":1,"visible":true},"form":{"kind":"lines","width":1.0}}}]})",
       "patch contains invalid state: representation ID already exists"},
      {R"({"base_revision":4,"operations":[{"op":"set_opacity","id":8,"opacity":2.0}]})",
       "patch refers to an absent scene object"},
      {R"({"base_revision":4,"operations":[{"op":"set_parameter","id":1,"name":"a","value":{"type":"scalar","value":1}}]})",
       "invalid scene specification: visual parameter values require a visual style"},
      {R"({"base_revision":4,"operations":[{"op":"set_parameter","id":1,"name":"new","value":null}]})",
       R"({"base_revision":5,"operations":[{"op":"set_parameter","id":1,"name":"new","value":null}]})"},
      {R"({"base_revision":4,"operations":[{"op":"set_interaction","channel":{"custom":"pinned"},"selection":"a"}]})",
       R"({"base_revision":5,"operations":[{"op":"set_interaction","channel":{"custom":"pinned"},"selection":null}]})"},
      {R"({"base_revision":4,"operations":[{"op":"set_focus","selection":"a"},{"op":"set_interaction","channel":"focused","selection":"b"}]})",
       R"({"base_revision":5,"operations":[{"op":"set_interaction","channel":"focused","selection":"a"},{"op":"set_focus","selection":null}]})"},
      {R"({"base_revision":4,"operations":[{"op":"remove_representation","id":1},{"op":"set_camera","camera":null},{"op":"set_visibility","id":1,"visible":false}]})",
       "patch refers to an absent scene object"},
      {R"({"base_revision":4,"operations":[{"op":"replace_representation","id":1,"representation":{"common":{"target":"x","color":["chain"],"opacity":0.5,"visible":false},"form":{"kind":"lines","width":1.0}}},{"op":"remove_representation","id":1}]})",
       R"({"base_revision":5,"operations":[{"op":"add_representation","id":1,"representation":{"common":{"structure":null,"target":"x","color":{"kind":"chain"},"opacity":0.5,"visual":null,"parameters":{},"visible":false},"form":{"kind":"lines","width":1.0}}},{"op":"replace_representation","id":1,"representation":{"common":{"structure":1,"target":"all","color":{"kind":"chain"},"opacity":1.0,"visual":null,"parameters":{},"visible":true},"form":{"kind":"spacefill","radius":1.0}}}]})"},
  };
  for (const auto& [text, outcome] : cases) EXPECT_EQ(invert(text, spec), outcome) << text;
}

TEST(PatchInversion, SetVisualRestoresTheStyleThenEachParameterInNameOrder) {
  SceneSpec spec = base();
  auto& common = spec.representations.begin()->second.common;
  const std::string old_style =
      R"({"color":{"op":"constant","args":[255,200,0,255]},"opacity":{"op":"constant","args":0.5},"visible":{"op":"not","args":{"op":"state","args":"hidden"}}})";
  const std::string new_style =
      R"({"color":{"op":"parameter","args":{"name":"tint","default":[1,2,3,4]}},"opacity":{"op":"clamp","args":{"value":{"op":"input","args":"time"},"minimum":0.0,"maximum":1.0}},"visible":{"op":"constant","args":true}})";
  JsonReader reader(old_style);
  auto style = visual::read_optional_visual_json(reader);
  ASSERT_TRUE(style);
  common.visual = *style;
  common.parameters["b"] = ParameterValue::color(Color{1, 2, 3, 4});
  common.parameters["a"] = ParameterValue::scalar(0.5f);
  EXPECT_EQ(
      invert(R"({"base_revision":4,"operations":[{"op":"set_visual","id":1,"visual":)" + new_style +
                 "}]}",
             spec),
      R"({"base_revision":5,"operations":[{"op":"set_visual","id":1,"visual":)" + old_style +
          R"(},{"op":"set_parameter","id":1,"name":"a","value":{"type":"scalar","value":0.5}},{"op":"set_parameter","id":1,"name":"b","value":{"type":"color","value":[1,2,3,4]}}]})");
}

TEST(PatchInversion, InverseUndoesThePatch) {
  const SceneSpec spec = base();
  const ScenePatch forward = patch(
      R"({"base_revision":4,"operations":[{"op":"set_opacity","id":1,"opacity":0.5},{"op":"remove_volume","id":3},{"op":"set_interaction","channel":"hidden","selection":"water"},{"op":"set_visibility","id":1,"visible":false}]})");
  auto inverse = inverse_operations(forward, spec);
  ASSERT_TRUE(inverse);
  SceneSpec changed = clone(spec);
  for (const auto& op : forward.operations) ASSERT_TRUE(apply_operation(changed, op));
  EXPECT_NE(changed, spec);
  for (const auto& op : inverse->operations) ASSERT_TRUE(apply_operation(changed, op));
  EXPECT_EQ(changed, spec);
}

using Op = PatchOperation;

TEST(ApplyOperation, OpacityIsCheckedBeforeTheTarget) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const float bad : {1.5f, -0.1f, nan, std::nextafter(1.0f, 2.0f)}) {
    SceneSpec spec = base();
    auto r = apply_operation(spec, {Op::SetOpacity{RepresentationId{1}, bad}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "patch contains invalid state: opacity must be finite and between zero and one");
  }
  for (const float good : {0.0f, -0.0f, 1.0f}) {
    SceneSpec spec = base();
    EXPECT_TRUE(apply_operation(spec, {Op::SetOpacity{RepresentationId{1}, good}})) << good;
  }
  SceneSpec spec = base();
  auto absent = apply_operation(spec, {Op::SetOpacity{RepresentationId{9}, 2.0f}});
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().patch()->kind(), PatchError::Kind::InvalidState);
}

// A replacement is checked before its target is looked up, so a bad
// representation on an absent id reports the representation.
TEST(ApplyOperation, ReplacementIsValidatedBeforeTheLookup) {
  RepresentationSpec bad;
  bad.common.opacity = 2.0f;
  const std::pair<RepresentationSpec, std::string> cases[] = {
      {bad, "invalid scene specification: opacity must be finite and between zero and one"},
      {RepresentationSpec{}, "patch refers to an absent scene object"},
  };
  for (const auto& [representation, text] : cases) {
    SceneSpec spec = base();
    auto r =
        apply_operation(spec, {Op::ReplaceRepresentation{RepresentationId{9}, representation}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), text);
  }
}

TEST(ApplyOperation, AddStructureKeepsOnlyTheHash) {
  SceneSpec spec = base();
  StructureSource source;
  source.content_hash = "h2";
  source.uri = "file:x";
  source.format = "pdb";
  ASSERT_TRUE(apply_operation(spec, {Op::AddStructure{StructureId{2}, source}}));
  const StructureSource& kept = spec.structures.at(StructureId{2});
  EXPECT_EQ(kept.content_hash, "h2");
  EXPECT_FALSE(kept.uri);
  EXPECT_FALSE(kept.format);
}

TEST(ApplyOperation, VisualDropsParametersAndAnnotationsNeedText) {
  SceneSpec spec = base();
  const RepresentationId id{1};
  // Opacity from the scalar parameter "p".
  const VisualStyle style{{}, visual::ScalarExpr(visual::Parameter<float>{"p", 0.5f}), {}};
  const ParameterValue value = ParameterValue::scalar(1);
  ASSERT_TRUE(apply_operation(spec, {Op::SetVisual{id, style}}));
  ASSERT_TRUE(apply_operation(spec, {Op::SetParameter{id, "p", value}}));
  EXPECT_EQ(spec.representations.at(id).common.parameters.size(), 1u);
  ASSERT_TRUE(apply_operation(spec, {Op::SetVisual{id, style}}));
  EXPECT_TRUE(spec.representations.at(id).common.parameters.empty());

  auto empty =
      apply_operation(spec, {Op::AddAnnotation{AnnotationId{1}, AnnotationSpec{{}, "", {}}}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "invalid scene specification: annotation text cannot be empty");
  EXPECT_TRUE(
      apply_operation(spec, {Op::AddAnnotation{AnnotationId{1}, AnnotationSpec{{}, " ", {}}}}));
}

TEST(ApplyOperation, ScienceAddsAreValidatedBeforeTheyTakeEffect) {
  SceneSpec spec = base();
  TrajectorySpec trajectory;
  trajectory.structure = StructureId{1};
  trajectory.source.content_hash = "t";
  trajectory.frame_count = 2;
  trajectory.time_step = 0.0;
  auto bad = apply_operation(spec, {Op::AddTrajectory{TrajectoryId{1}, trajectory}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            "invalid scene specification: trajectory time step must be finite and positive");
  EXPECT_TRUE(spec.trajectories.empty());
  trajectory.time_step.reset();
  EXPECT_TRUE(apply_operation(spec, {Op::AddTrajectory{TrajectoryId{1}, trajectory}}));

  // Both endpoints of an interaction are checked, the first one first.
  const Anchor known{Anchor::Selection{StructureId{1}, Selection("all")}};
  const Anchor unknown{Anchor::Selection{StructureId{7}, Selection("all")}};
  const Anchor infinite{Anchor::World{{0, INFINITY, 0}}};
  auto second = apply_operation(
      spec, {Op::AddScientificInteraction{ScientificInteractionId{1},
                                          {InteractionKind::contact, {known, unknown}}}});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(),
            "invalid scene specification: anchor targets an unknown structure");
  auto first = apply_operation(
      spec, {Op::AddScientificInteraction{ScientificInteractionId{1},
                                          {InteractionKind::contact, {infinite, unknown}}}});
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(),
            "invalid scene specification: world anchors must contain finite coordinates");
  EXPECT_TRUE(spec.scientific_interactions.empty());
}

TEST(Interaction, ChannelsNameTheirDocumentFields) {
  SceneSpec spec = base();
  EXPECT_EQ(interaction(spec, {InteractionChannel::Kind::focused, {}}), nullptr);
  ASSERT_TRUE(apply_operation(
      spec, {Op::SetInteraction{{InteractionChannel::Kind::focused, {}}, Selection("lig")}}));
  ASSERT_TRUE(spec.focus);
  EXPECT_EQ(spec.focus->text(), "lig");
  const Selection* focused = interaction(spec, {InteractionChannel::Kind::focused, {}});
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(focused->text(), "lig");
  ASSERT_TRUE(apply_operation(
      spec, {Op::SetInteraction{InteractionChannel::custom("pin"), Selection("x")}}));
  EXPECT_EQ(interaction(spec, InteractionChannel::custom("Pin")), nullptr);
  ASSERT_NE(interaction(spec, InteractionChannel::custom("pin")), nullptr);
  ASSERT_TRUE(
      apply_operation(spec, {Op::SetInteraction{InteractionChannel::custom("pin"), std::nullopt}}));
  EXPECT_EQ(interaction(spec, InteractionChannel::custom("pin")), nullptr);
}

}  // namespace
}  // namespace vexora::api
