// Settings patches: planned against the current document and store, then
// committed in place. Parameters go straight into the program's slots (in
// linear light for colours), a new style is prepared anew, and whatever a
// plan refuses leaves the scene as it was.
#include "vexora/api/patch/plan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "scene/fake_provider.hpp"
#include "vexora/api/scene/runtime.hpp"

namespace vexora::api::plan_test {
namespace {

using Op = PatchOperation;
using visual::BoolExpr;
using visual::ColorExpr;
using visual::ScalarExpr;

// NaN fails ordered comparisons, so a check that merely refuses values below zero or above one
// would let it through. The refusal cases use it both as an opacity and as a parameter value.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// "tint" (a colour) and "glow" (a scalar) parameters, in that slot order
// once sorted: glow 0, tint 1.
VisualStyle tinted() {
  // The opacity is the sum glow + 0.5, 0.75 with the default glow. Because it depends on a
  // parameter it is not a constant, and the stored representation keeps its own opacity of 1.0.
  return VisualStyle{
      ColorExpr(visual::Parameter<Color>{"tint", Color{10, 20, 30, 255}}),
      ScalarExpr::Add{visual::share(ScalarExpr(visual::Parameter<float>{"glow", 0.25f})),
                      visual::share(ScalarExpr(ScalarExpr::Constant{0.5f}))},
      BoolExpr::Constant{true}};
}

// An opacity with no parameter in it can be copied to the stored representation when the style is
// set, so the tests expect to read 0.25 there.
VisualStyle constant_opacity() {
  return VisualStyle{ColorExpr::Constant{Color{1, 2, 3, 255}}, ScalarExpr::Constant{0.25f},
                     BoolExpr::Constant{true}};
}

// The id is left to the operation that adds the representation. Without an argument the result has
// no style, and so no parameters can be set on it.
RepresentationSpec drawn(std::optional<VisualStyle> style = std::nullopt) {
  RepresentationSpec spec;
  spec.common.structure = StructureId{1};
  spec.common.visual = std::move(style);
  return spec;
}

// Representation 1 with the tinted style, 2 with none, 3 with a constant
// opacity style.
Scene scene_with_styles() {
  auto provider = std::make_shared<testing::FakeProvider>(
      std::vector<math::Vec3>{{0, 0, 0}, {1, 0, 0}}, std::vector<core::SourceAtom>{{6, 0}, {6, 0}});
  Scene scene = std::move(Scene::create(provider)).value();
  // The patch is made against revision 0 and raises the scene to revision 1, which is why the
  // first patch in the tests below names revision 1.
  auto applied =
      scene.apply({0,
                   {{Op::AddRepresentation{RepresentationId{1}, drawn(tinted())}},
                    {Op::AddRepresentation{RepresentationId{2}, drawn()}},
                    {Op::AddRepresentation{RepresentationId{3}, drawn(constant_opacity())}}}});
  EXPECT_TRUE(applied.ok()) << applied.error().text();
  return scene;
}

// The id must have a handle, since at() throws otherwise. The tests look the entry up again after
// each patch instead of holding the reference across it.
const core::StoredRepresentation& stored(const Scene& scene, std::uint64_t id) {
  return *scene.store.representations.get(scene.representation_handles.at(RepresentationId{id}));
}

// The representation must have a style, so this does not suit representation 2. The span is a
// view, not a copy. Each slot holds four floats, and a scalar is read from the first.
std::span<const core::visual::ParameterValue4> values(const Scene& scene, std::uint64_t id) {
  return stored(scene, id).representation.visual_style->values();
}

// An empty value removes the override, which puts the declared default back in the slot.
PatchOperation parameter(std::uint64_t id, std::string name, std::optional<ParameterValue> value) {
  return {Op::SetParameter{RepresentationId{id}, std::move(name), std::move(value)}};
}

// An empty style drops the current one together with its program.
PatchOperation set_visual(std::uint64_t id, std::optional<VisualStyle> style) {
  return {Op::SetVisual{RepresentationId{id}, std::move(style)}};
}

TEST(LocalPatchPlan, RefusedPatchesChangeNothing) {
  struct Case {
    const char* name;
    std::vector<PatchOperation> operations;
    std::string error;
  };
  // The order of checks shows in the results: a bad opacity is refused before its id is looked up,
  // so id 9 yields the opacity error. In the case of a parameter without a style, the first
  // operation is valid on its own, so the opacity of representation 1 would become 0.5 if
  // operations were committed one by one.
  const std::vector<Case> cases = {
      {"opacity above one",
       {{Op::SetOpacity{RepresentationId{1}, 1.5f}}},
       "patch contains invalid state: opacity must be finite and between zero and one"},
      {"NaN opacity",
       {{Op::SetOpacity{RepresentationId{1}, kNan}}},
       "patch contains invalid state: opacity must be finite and between zero and one"},
      {"bad opacity for an absent id",
       {{Op::SetOpacity{RepresentationId{9}, 1.5f}}},
       "patch contains invalid state: opacity must be finite and between zero and one"},
      {"absent id",
       {{Op::SetVisibility{RepresentationId{9}, false}}},
       "patch refers to an absent scene object"},
      {"parameter without a style",
       {{Op::SetOpacity{RepresentationId{1}, 0.5f}},
        parameter(2, "tint", ParameterValue::scalar(1))},
       "invalid scene specification: visual parameter values require a visual style"},
      {"undeclared parameter",
       {parameter(1, "nope", ParameterValue::scalar(1))},
       "invalid scene specification: visual parameter 'nope' is not declared"},
      {"wrong type",
       {parameter(1, "glow", ParameterValue::color(Color{1, 1, 1, 1}))},
       "invalid scene specification: visual parameter 'glow' is used with incompatible types"},
      {"value the program refuses",
       {parameter(1, "glow", ParameterValue::scalar(kNan))},
       "invalid scene specification: visual values must be finite"},
      {"channel that does not compile",
       {{Op::SetFocus{Selection("(((")}}},
       "invalid scene specification: selection \"(((\" does not compile\n"
       "error[TREVANIX-E4001]: selection expression expected (offset: 0)"},
  };
  for (const Case& c : cases) {
    Scene scene = scene_with_styles();
    const std::string spec = write_scene_spec_json(scene.spec);
    const std::uint64_t store = scene.store.identity();
    const auto counters = scene.store.revisions();
    // The slot is copied because a span would show whatever the patch had written, and the
    // comparison would then prove nothing.
    const std::vector<float> before(values(scene, 1)[0].begin(), values(scene, 1)[0].end());
    auto applied = scene.apply({1, c.operations});
    ASSERT_FALSE(applied.ok()) << c.name;
    // The texts are compared by prefix, as the selection compiler's message may go on after the
    // part listed here.
    EXPECT_EQ(applied.error().text().substr(0, c.error.size()), c.error) << c.name;
    EXPECT_EQ(write_scene_spec_json(scene.spec), spec) << c.name;
    // An unchanged identity and unchanged counters show that the store was neither replaced nor
    // touched, even by a write that was undone later.
    EXPECT_EQ(scene.store.identity(), store) << c.name;
    EXPECT_EQ(scene.store.revisions(), counters) << c.name;
    EXPECT_EQ(stored(scene, 1).representation.opacity, 1.0f) << c.name;
    EXPECT_EQ(std::vector<float>(values(scene, 1)[0].begin(), values(scene, 1)[0].end()), before)
        << c.name;
  }
}

TEST(LocalPatchPlan, OpacityAndVisibilityEditTheStoreInPlace) {
  Scene scene = scene_with_styles();
  const std::uint64_t store = scene.store.identity();
  const std::uint64_t entry = stored(scene, 2).revision;
  // Both ends of the range are accepted values.
  for (const float opacity : {0.0f, 1.0f}) {
    ASSERT_TRUE(
        scene.apply({scene.spec.revision, {{Op::SetOpacity{RepresentationId{2}, opacity}}}}).ok());
    EXPECT_EQ(stored(scene, 2).representation.opacity, opacity);
  }
  // Each patch with operations raises the revision, even with no value
  // changed; the empty patch does not.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(
        scene.apply({scene.spec.revision, {{Op::SetVisibility{RepresentationId{2}, false}}}}).ok());
  }
  // The setup left revision 1, and two opacity patches and two visibility patches bring it to 5.
  EXPECT_EQ(scene.spec.revision, 5u);
  ASSERT_TRUE(scene.apply({5, {}}).ok());
  EXPECT_EQ(scene.spec.revision, 5u);
  EXPECT_FALSE(stored(scene, 2).visible);
  // The entry's own revision also rises once per patch, four in all, and the empty patch adds
  // nothing.
  EXPECT_EQ(stored(scene, 2).revision, entry + 4);
  EXPECT_EQ(scene.store.identity(), store);

  // A constant style opacity gives way to the representation's own on a
  // plain edit, and comes back when the style is set again.
  ASSERT_EQ(stored(scene, 3).representation.opacity, 0.25f);
  // Setting visibility to the value it already has is enough to rewrite the entry: opacity goes
  // from the style's 0.25 to the representation's 1.0, and the style set at revision 6 brings 0.25
  // back.
  ASSERT_TRUE(scene.apply({5, {{Op::SetVisibility{RepresentationId{3}, true}}}}).ok());
  EXPECT_EQ(stored(scene, 3).representation.opacity, 1.0f);
  ASSERT_TRUE(scene.apply({6, {set_visual(3, constant_opacity())}}).ok());
  EXPECT_EQ(stored(scene, 3).representation.opacity, 0.25f);
}

TEST(LocalPatchPlan, ParametersGoStraightToTheirSlots) {
  Scene scene = scene_with_styles();
  // The owner and the program pointer are kept to show later that writing values did not build a
  // new program.
  const std::uint64_t owner = stored(scene, 1).representation.visual_style->program().owner();
  const auto program = stored(scene, 1).visual_program;
  ASSERT_TRUE(scene
                  .apply({1,
                          {parameter(1, "tint", ParameterValue::color(Color{255, 128, 0, 255})),
                           parameter(1, "glow", ParameterValue::scalar(2.0f))}})
                  .ok());
  // Slot 0 is glow and slot 1 is tint, whatever order the patch names them in. Green 128 is
  // 128/255 = 0.502 in sRGB, and ((0.502 + 0.055) / 1.055)^2.4 gives about 0.2159 in linear light.
  const auto slots = values(scene, 1);
  EXPECT_EQ(slots[0][0], 2.0f);
  EXPECT_NEAR(slots[1][0], 1.0f, 1e-6f);
  EXPECT_NEAR(slots[1][1], 0.2159f, 1e-4f);
  EXPECT_EQ(slots[1][2], 0.0f);
  EXPECT_EQ(slots[1][3], 1.0f);
  // The same program, only its values written.
  EXPECT_EQ(stored(scene, 1).representation.visual_style->program().owner(), owner);
  EXPECT_EQ(stored(scene, 1).visual_program, program);
  EXPECT_EQ(scene.spec.representations.at(RepresentationId{1}).common.parameters.size(), 2u);

  // Removing an override writes the declared default.
  ASSERT_TRUE(scene.apply({2, {parameter(1, "glow", std::nullopt)}}).ok());
  // Just the glow override goes. The tint override stays, which leaves one entry in the
  // parameters.
  EXPECT_EQ(values(scene, 1)[0][0], 0.25f);
  EXPECT_EQ(scene.spec.representations.at(RepresentationId{1}).common.parameters.size(), 1u);
}

TEST(LocalPatchPlan, AStyleSetAfterAParameterDropsItAndOneSetBeforeKeepsIt) {
  const ParameterValue two = ParameterValue::scalar(2.0f);
  {
    Scene scene = scene_with_styles();
    // Operations take effect in list order: glow becomes 2.0, then the new style clears the
    // overrides, so the slot ends at the default 0.25 although the style declares the same
    // parameter.
    ASSERT_TRUE(scene.apply({1, {parameter(1, "glow", two), set_visual(1, tinted())}}).ok());
    EXPECT_TRUE(scene.spec.representations.at(RepresentationId{1}).common.parameters.empty());
    EXPECT_EQ(values(scene, 1)[0][0], 0.25f);
  }
  Scene scene = scene_with_styles();
  const std::uint64_t owner = stored(scene, 1).representation.visual_style->program().owner();
  // In the opposite order the override is applied to the new style and survives, both in the spec
  // and in the slot.
  ASSERT_TRUE(scene.apply({1, {set_visual(1, tinted()), parameter(1, "glow", two)}}).ok());
  EXPECT_EQ(scene.spec.representations.at(RepresentationId{1}).common.parameters.at("glow"), two);
  EXPECT_EQ(values(scene, 1)[0][0], 2.0f);
  // A new style is a new program, and its prepared visual replaces the old.
  EXPECT_NE(stored(scene, 1).representation.visual_style->program().owner(), owner);
  // The stored program and the style must come from the same owner, or the slots would be written
  // for one program and read by another.
  EXPECT_EQ(stored(scene, 1).visual_program->owner(),
            stored(scene, 1).representation.visual_style->program().owner());
  ASSERT_TRUE(scene.resolved_visuals.contains(RepresentationId{1}));

  // Dropping the style drops the program and the prepared visual.
  ASSERT_TRUE(scene.apply({2, {set_visual(1, std::nullopt)}}).ok());
  EXPECT_FALSE(stored(scene, 1).representation.visual_style);
  EXPECT_EQ(stored(scene, 1).visual_program, nullptr);
  EXPECT_FALSE(scene.resolved_visuals.contains(RepresentationId{1}));
}

// The renderer sees a changed style or parameter value only through the
// visual-attributes counter.
TEST(LocalPatchPlan, StyleAndParameterEditsRaiseTheVisualAttributesCounter) {
  Scene scene = scene_with_styles();
  // The lambda reads the counter afresh on each call, since every patch may change it.
  auto counter = [&] { return scene.store.revisions()[core::kVisualAttributesRevision]; };
  const std::uint64_t start = counter();
  // Opacity and focus are not part of a style's program or its values, so this patch must leave
  // the counter alone.
  ASSERT_TRUE(
      scene
          .apply(
              {1, {{Op::SetOpacity{RepresentationId{1}, 0.5f}}, {Op::SetFocus{Selection("all")}}}})
          .ok());
  EXPECT_EQ(counter(), start);
  ASSERT_TRUE(scene.apply({2, {parameter(1, "glow", ParameterValue::scalar(3.0f))}}).ok());
  EXPECT_EQ(counter(), start + 1);
  // Representation 2 had no style before, so gaining a first one counts as a change too.
  ASSERT_TRUE(scene.apply({3, {set_visual(2, constant_opacity())}}).ok());
  EXPECT_EQ(counter(), start + 2);
}

TEST(LocalPatchPlan, ChannelsAndCameraFollowTheLastOperation) {
  Scene scene = scene_with_styles();
  math::Camera camera;
  camera.eye = {0, 0, 5};
  camera.up = {0, 1, 0};
  camera.projection = math::Projection::Perspective{0.8f, 1.0f, 0.1f, 100.0f};
  // Of two operations on the same channel the later one wins, so focus ends as "resid 2". Clearing
  // a custom channel that does not exist is accepted and creates no entry.
  ASSERT_TRUE(scene
                  .apply({1,
                          {{Op::SetFocus{Selection("resid 1")}},
                           {Op::SetFocus{Selection("resid 2")}},
                           {Op::SetCamera{camera}},
                           {Op::SetInteraction{InteractionChannel::custom("gone"), std::nullopt}}}})
                  .ok());
  ASSERT_TRUE(scene.spec.focus);
  EXPECT_EQ(scene.spec.focus->text(), "resid 2");
  EXPECT_EQ(scene.spec.camera, camera);
  EXPECT_TRUE(scene.spec.custom_interactions.empty());
  // Focus can be reached by its own operation and as an interaction channel. Both write the same
  // place, so the later clear removes "resid 3".
  ASSERT_TRUE(
      scene
          .apply({2,
                  {{Op::SetFocus{Selection("resid 3")}},
                   {Op::SetInteraction{InteractionChannel{InteractionChannel::Kind::focused, ""},
                                       std::nullopt}}}})
          .ok());
  EXPECT_FALSE(scene.spec.focus);

  // The names are those that would exist after the update: the spec has c and gone, the update
  // adds b and clears gone, and b and c remain in sorted order.
  plan::InteractionUpdates updates;
  updates.custom.emplace("b", Selection("all"));
  updates.custom.emplace("gone", std::nullopt);
  SceneSpec spec;
  spec.custom_interactions.emplace("c", Selection("all"));
  spec.custom_interactions.emplace("gone", Selection("all"));
  EXPECT_EQ(updates.channel_names(spec), (std::vector<std::string>{"b", "c"}));
}

TEST(LocalPatchPlan, RepresentationsMissingFromTheStoreAndStructuralOperationsAreRefused) {
  Scene scene = scene_with_styles();
  // The spec still lists representation 2, but its handle is gone, so the refusal comes from the
  // store lookup and its text differs from the one for an id absent from the spec.
  scene.representation_handles.erase(RepresentationId{2});
  auto missing = scene.apply({1, {{Op::SetVisibility{RepresentationId{2}, false}}}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "scene identifier does not exist");

  // The planner is called directly here. A valid local operation comes first, so the refusal shows
  // that the whole list is examined and not just its head.
  const std::vector<PatchOperation> structural = {{Op::SetVisibility{RepresentationId{1}, false}},
                                                  {Op::RemoveRepresentation{RepresentationId{1}}}};
  auto planned =
      plan::LocalPatchPlan::prepare(scene.spec, scene.store, scene.representation_handles,
                                    scene.resolved_visuals, scene.property_handles, structural);
  ASSERT_FALSE(planned.ok());
  EXPECT_EQ(planned.error().text(),
            "invalid scene specification: structural operation reached the local patch planner");
}

}  // namespace
}  // namespace vexora::api::plan_test
