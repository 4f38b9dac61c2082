// A live scene and a document patched offline give one answer for every
// patch: the same refusal text, or the same document. Custom channels and
// the styles that test them stay consistent across every edit of the
// channel set (programs lowered again when names are added or removed, a
// channel in use kept), revisions stop at the largest one, and staged edits
// are judged where they are staged.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/library_provider.hpp"
#include "vexora/api/patch_inversion.hpp"
#include "vexora/api/scene/candidate_spec.hpp"
#include "vexora/api/scene/runtime.hpp"
#include "vexora/api/scene/staged_patch.hpp"
#include "vexora/api/spec_operations.hpp"

namespace vexora::api::agreement_test {
namespace {

using Op = PatchOperation;
using visual::BoolExpr;
using visual::ColorExpr;
using visual::ScalarExpr;

// 18446744073709551615, used below both as a revision that has no successor and as a
// representation id that leaves no room for another.
constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
// The opcode of a state test, whose first data word is the mask.
constexpr std::uint32_t kStateTest = 24;

// Visible only where the atom is in channel `name`.
VisualStyle reading(const std::string& name) {
  // Colour and scalar are constants, so the lowered program holds a single state test. The
  // highlighted helper relies on finding exactly one mask.
  return VisualStyle{ColorExpr::Constant{Color{255, 0, 0, 255}}, ScalarExpr::Constant{1.0f},
                     BoolExpr::State{name}};
}

// A "gain" scalar parameter, testing no channel.
VisualStyle with_gain() {
  // The only parameter declared here is "gain", a float. The patch cases depend on that: another
  // name is undeclared, and a colour value for "gain" is of the wrong type.
  return VisualStyle{ColorExpr::Constant{Color{0, 0, 255, 255}},
                     ScalarExpr(visual::Parameter<float>{"gain", 0.5f}),
                     BoolExpr::Constant{true}};
}

// An empty style leaves the representation without a visual, so it reads no channel. The form
// keeps its default.
RepresentationSpec drawn(std::optional<VisualStyle> style, std::string target = "all") {
  RepresentationSpec spec;
  spec.common.structure = StructureId{1};
  spec.common.target = Selection(std::move(target));
  spec.common.visual = std::move(style);
  return spec;
}

// With a text the channel is added or replaced; with no text it is removed. An absent selection is
// thus an edit in its own right, not a missing argument.
PatchOperation custom(std::string name, std::optional<std::string> text) {
  std::optional<Selection> selection;
  if (text) selection = Selection(std::move(*text));
  return {Op::SetInteraction{InteractionChannel::custom(std::move(name)), std::move(selection)}};
}

PatchOperation selected(std::optional<std::string> text) {
  std::optional<Selection> selection;
  if (text) selection = Selection(std::move(*text));
  return {Op::SetInteraction{InteractionChannel{InteractionChannel::Kind::selected, ""},
                             std::move(selection)}};
}

PatchOperation focus(std::string text) { return {Op::SetFocus{Selection(std::move(text))}}; }

// Passing no style drops the current one, which also ends that representation's use of any
// channel.
PatchOperation restyle(std::uint64_t id, std::optional<VisualStyle> style) {
  return {Op::SetVisual{RepresentationId{id}, std::move(style)}};
}

// Lysozyme with channel "mine" on its lysines, representation 1 visible
// only in "mine" and representation 2 with a parameter, at revision 1.
Scene lysozyme_scene() {
  // Static, so the structure is loaded once and shared by the many scenes these tests build, one
  // for nearly every case.
  static const core::MolecularSource shared = core::testing::provider_for("1aki.cif", 1);
  Scene scene = std::move(Scene::create(shared)).value();
  // A new scene is at revision 0 and this patch takes it to 1. Representation 1 reads "mine"
  // before the third operation adds it, which works because channel use is judged on the patch as
  // a whole.
  auto applied = scene.apply({0,
                              {{Op::AddRepresentation{RepresentationId{1}, drawn(reading("mine"))}},
                               {Op::AddRepresentation{RepresentationId{2}, drawn(with_gain())}},
                               custom("mine", "resname LYS")}});
  // An expectation rather than an assertion, because an assertion cannot be used in a function
  // that returns a value. The error text is evaluated only on failure.
  EXPECT_TRUE(applied.ok()) << applied.error().text();
  return scene;
}

// "ok" and the document, or the refusal's text.
struct Outcome {
  std::string text;
  // Set only when the patch was accepted, so callers can test it in place of comparing the text.
  std::optional<SceneSpec> document;
};

// Changes the scene when the patch is accepted. It uses the scene's own current revision, so the
// patch is never refused as stale.
Outcome live(Scene& scene, const std::vector<PatchOperation>& operations) {
  auto applied = scene.apply({scene.spec.revision, operations});
  if (!applied.ok()) return {applied.error().text(), std::nullopt};
  return {"ok", scene.spec};
}

// Works from the document alone and leaves it unchanged, so it can be run before or after the live
// patch as long as it is given the same starting document.
Outcome offline(const SceneSpec& spec, const std::vector<PatchOperation>& operations) {
  auto candidate = candidate_spec(spec, operations);
  if (!candidate) return {candidate.error().text(), std::nullopt};
  return {"ok", std::move(candidate).value()};
}

// The masks of the state tests in representation `id`'s stored program.
std::vector<std::uint32_t> tested_masks(const Scene& scene, std::uint64_t id) {
  // The representation must exist and have a stored program: the handle lookup throws for an
  // unknown id, and the program pointer is used below without a check.
  const core::StoredRepresentation& stored =
      *scene.store.representations.get(scene.representation_handles.at(RepresentationId{id}));
  std::vector<std::uint32_t> masks;
  for (const auto& instruction : stored.visual_program->instructions()) {
    if (instruction.opcode == kStateTest) {
      // The data word carries the mask as raw bits. A numeric conversion would give a different
      // value, so the bits are reinterpreted.
      masks.push_back(std::bit_cast<std::uint32_t>(instruction.data[0]));
    }
  }
  return masks;
}

// How many atoms the program of representation 1 finds in its channel, and
// how many are lysines ("mine"): a highlight on its atoms makes them equal.
std::pair<std::size_t, std::size_t> highlighted(const Scene& scene) {
  // Counts atoms in two independent ways: by the mask found in the program, and by the bit worked
  // out from the channel names. If a channel moved to another bit and the program was not lowered
  // again, the two counts would normally differ.
  const std::vector<std::uint32_t> masks = tested_masks(scene, 1);
  EXPECT_EQ(masks.size(), 1u);
  // A failed expectation does not stop the function, so zero stands in for a missing mask and
  // avoids indexing an empty list.
  const std::uint32_t mask = masks.empty() ? 0 : masks[0];
  // Takes the first entry of the atom states, which is enough because the scene holds a single
  // structure.
  const auto& words = scene.store.atom_states.begin()->second.values;
  std::size_t tested = 0;
  for (const std::uint32_t word : words) tested += (word & mask) != 0 ? 1 : 0;
  // Bit of "mine": its place among the custom names, after the five fixed.
  std::size_t place = 0;
  // Counts the names that come before "mine". With "aaa" also present the place is 1 and the bit
  // is 6. The count means something only while "mine" exists.
  for (const auto& [name, selection] : scene.spec.custom_interactions) {
    if (name == "mine") break;
    ++place;
  }
  std::size_t lysines = 0;
  for (const std::uint32_t word : words) lysines += (word & (1u << (5 + place))) != 0 ? 1 : 0;
  return {tested, lysines};
}

// Covers three properties at once: names met by several routes are listed once, built-in states
// are left out, and the order is by byte value.
TEST(Agreement, ChannelsReadAreTheCustomStateNamesOnceInByteOrder) {
  const auto state = [](const char* name) {
    return visual::share(BoolExpr(BoolExpr::State{name}));
  };
  // "b" is met twice through one shared node and once on its own; the
  // built-in "hovered" shadows any custom channel of that name.
  const auto shared = visual::share(BoolExpr(BoolExpr::Or{state("b"), state("hovered")}));
  // Channels appear both in the colour's condition and in the visibility, so the collection has to
  // walk each part. "b" sits under an and, an or and a not; "B" is met only in the visibility.
  const VisualStyle style{
      ColorExpr::Select{visual::share(BoolExpr(BoolExpr::And{shared, shared})),
                        visual::share(ColorExpr(ColorExpr::Constant{})),
                        visual::share(ColorExpr(ColorExpr::Constant{}))},
      ScalarExpr::Constant{1.0f},
      BoolExpr::Or{state("B"), visual::share(BoolExpr(BoolExpr::Not{state("b")}))}};
  // "B" is byte 0x42 and "b" is 0x62, so the capital comes first. "hovered" is met too but is
  // missing from the result because it is built in.
  EXPECT_EQ(VisualStyle::channels_read(style), (std::vector<std::string>{"B", "b"}));
  EXPECT_TRUE(VisualStyle::channels_read(with_gain()).empty());
}

// A channel's use is judged on the state after the whole patch, not after each operation. So
// removing "mine" and adding it back is accepted, and a style may name a channel that a later
// operation adds.
TEST(Agreement, ChannelEditsTable) {
  struct Case {
    const char* name;
    std::vector<PatchOperation> operations;
    std::string expected;  // "ok" or the refusal's text
  };
  const std::string in_use =
      "invalid scene specification: custom interaction channel 'mine' is read by "
      "representation 1 and cannot be removed";
  // Removing "mine" is refused with the same text whether it stands alone, follows another channel
  // edit or comes with an added representation.
  const std::vector<Case> cases = {
      {"add before", {custom("aaa", "resid 1")}, "ok"},
      {"add after", {custom("zzz", "resid 2")}, "ok"},
      {"add two around", {custom("aaa", "resid 1"), custom("zzz", "resid 2")}, "ok"},
      {"remove in use", {custom("mine", std::nullopt)}, in_use},
      {"remove in use with another edit", {selected("all"), custom("mine", std::nullopt)}, in_use},
      {"remove in use on the full path",
       {{Op::AddRepresentation{RepresentationId{3}, drawn(std::nullopt)}},
        custom("mine", std::nullopt)},
       in_use},
      {"remove unused", {custom("other", std::nullopt)}, "ok"},
      {"remove with its reader's style", {restyle(1, std::nullopt), custom("mine", std::nullopt)},
       "ok"},
      {"remove with its reader", {{Op::RemoveRepresentation{RepresentationId{1}}},
                                  custom("mine", std::nullopt)},
       "ok"},
      {"remove and add back", {custom("mine", std::nullopt), custom("mine", "resid 3")}, "ok"},
      {"style testing an unknown channel",
       {restyle(2, reading("nope"))},
       "invalid scene specification: unknown interaction channel 'nope'; the renderer exposes "
       "selected, hovered, focused, muted, hidden, mine"},
      {"style testing a channel added later in the patch",
       {restyle(2, reading("late")), custom("late", "resid 4")},
       "ok"},
  };
  for (const Case& c : cases) {
    // A new scene for each case, because an accepted patch changes it.
    Scene scene = lysozyme_scene();
    const SceneSpec before = scene.spec;
    // The store's identity is noted so that a refused patch can be shown to have left the same
    // store in place, not an equal copy.
    const std::uint64_t store = scene.store.identity();
    // Runs on the copy taken before the live patch, so both sides start from the same document.
    const Outcome offline_outcome = offline(before, c.operations);
    const Outcome live_outcome = live(scene, c.operations);
    EXPECT_EQ(live_outcome.text, c.expected) << c.name;
    EXPECT_EQ(offline_outcome.text, c.expected) << c.name;
    if (c.expected != "ok") {
      EXPECT_EQ(scene.spec, before) << c.name;
      EXPECT_EQ(scene.store.identity(), store) << c.name;
      continue;
    }
    // Guards the dereference on the next line.
    ASSERT_TRUE(offline_outcome.document) << c.name;
    EXPECT_EQ(*offline_outcome.document, scene.spec) << c.name;
    // The setup patch left revision 1, and an accepted patch adds one however many operations it
    // has. Removing a channel that does not exist counts as well.
    EXPECT_EQ(scene.spec.revision, 2u) << c.name;
    // Some cases remove representation 1 or its style, and then there is no program to examine.
    if (scene.spec.representations.contains(RepresentationId{1}) &&
        scene.spec.representations.at(RepresentationId{1}).common.visual) {
      const auto [tested, lysines] = highlighted(scene);
      // Without this, the equality that follows would also hold if both counts were zero.
      EXPECT_GT(lysines, 0u) << c.name;
      EXPECT_EQ(tested, lysines) << c.name;
    }
  }
}

// Custom channels take their bits in name order after the five fixed ones, so adding a name can
// move another channel's bit and leave an already lowered program testing the wrong one.
TEST(Agreement, AddingAChannelBeforeLowersTheReaderAgain) {
  Scene scene = lysozyme_scene();
  // "mine" is the only custom name, at place 0, so its bit is 5.
  EXPECT_EQ(tested_masks(scene, 1), std::vector<std::uint32_t>{1u << 5});
  const auto programs_before = scene.store.revisions()[core::kVisualAttributesRevision];
  ASSERT_TRUE(live(scene, {custom("aaa", "resid 1")}).document);
  // "aaa" sorts first and takes bit 5, which moves "mine" to bit 6.
  EXPECT_EQ(tested_masks(scene, 1), std::vector<std::uint32_t>{1u << 6});
  // The revision must grow along with the new mask, so that users of the visual programs can tell
  // they changed.
  EXPECT_GT(scene.store.revisions()[core::kVisualAttributesRevision], programs_before);
  ASSERT_TRUE(live(scene, {custom("aaa", std::nullopt)}).document);
  EXPECT_EQ(tested_masks(scene, 1), std::vector<std::uint32_t>{1u << 5});
  // Renaming only rewrites bits; the reader is lowered again all the same
  // and keeps testing its own channel.
  ASSERT_TRUE(live(scene, {custom("zzz", "resid 1")}).document);
  // "zzz" sorts after "mine", so the bit stays at 5.
  EXPECT_EQ(tested_masks(scene, 1), std::vector<std::uint32_t>{1u << 5});
  const auto [tested, lysines] = highlighted(scene);
  EXPECT_EQ(tested, lysines);
}

// Each operation's selection is judged even if a later one in the same patch replaces it. The id
// limit, by contrast, is judged on the result: adding the largest id and removing it again is
// accepted.
TEST(Agreement, PatchesTable) {
  const std::string selection_error = "invalid scene specification: selection \"(\" does not compile";
  struct Case {
    const char* name;
    std::vector<PatchOperation> operations;
    // A start is enough because the selection compiler may add details of its own after this text.
    std::string expected;  // "ok", or the start of the refusal's text
  };
  std::vector<PatchOperation> too_many;
  // These 27 names and the scene's "mine" make 28. A 32-bit word has 27 bits left after the five
  // fixed ones, for places 0 to 26, so place 27 would need bit 32.
  for (int i = 0; i < 27; ++i) too_many.push_back(custom("c" + std::to_string(100 + i), "all"));
  const std::vector<Case> cases = {
      {"replaced selected", {selected("("), selected("all")}, selection_error},
      {"replaced focus", {focus("("), focus("resid 1")}, selection_error},
      {"replaced custom", {custom("pin", "("), custom("pin", std::nullopt)}, selection_error},
      {"replaced focus on the full path",
       {{Op::AddRepresentation{RepresentationId{3}, drawn(std::nullopt)}}, focus("("),
        focus("all")},
       selection_error},
      {"valid channels", {selected("resid 1"), focus("resid 2")}, "ok"},
      {"28 custom channels",
       too_many,
       "invalid scene specification: custom interaction channel 27 exceeds the state word"},
      {"undeclared parameter",
       {{Op::SetParameter{RepresentationId{2}, "nope", ParameterValue::scalar(1)}}},
       "invalid scene specification: visual parameter 'nope' is not declared"},
      {"parameter of another kind",
       {{Op::SetParameter{RepresentationId{2}, "gain", ParameterValue::color(Color{1, 2, 3, 4})}}},
       "invalid scene specification: visual parameter 'gain' is used with incompatible types"},
      {"parameter of an absent representation",
       {{Op::SetParameter{RepresentationId{3}, "gain", ParameterValue::scalar(1)}}},
       "patch refers to an absent scene object"},
      {"largest representation id",
       {{Op::AddRepresentation{RepresentationId{kLast}, drawn(std::nullopt)}}},
       "invalid scene specification: representation identity space is exhausted"},
      {"largest id added and removed",
       {{Op::AddRepresentation{RepresentationId{kLast}, drawn(std::nullopt)}},
        {Op::RemoveRepresentation{RepresentationId{kLast}}}},
       "ok"},
  };
  for (const Case& c : cases) {
    Scene scene = lysozyme_scene();
    const SceneSpec before = scene.spec;
    const Outcome offline_outcome = offline(before, c.operations);
    const Outcome live_outcome = live(scene, c.operations);
    // Compares only as much of the refusal as the case gives.
    EXPECT_EQ(live_outcome.text.substr(0, c.expected.size()), c.expected) << c.name;
    // The two refusals are compared in full, so the details that the table leaves out must agree
    // as well.
    EXPECT_EQ(offline_outcome.text, live_outcome.text) << c.name;
    if (c.expected == "ok") {
      ASSERT_TRUE(offline_outcome.document) << c.name;
      EXPECT_EQ(*offline_outcome.document, scene.spec) << c.name;
    } else {
      EXPECT_EQ(scene.spec, before) << c.name;
    }
  }
}

// At the largest revision, any patch that would need a new one is refused, and the number must not
// wrap to 0, where an old patch could seem current again.
TEST(Agreement, TheLargestRevisionCannotAdvance) {
  const std::string refused = "invalid scene specification: revision 18446744073709551615 cannot "
                              "advance";
  // One patch touches only a channel and the other removes a representation, so the limit is
  // checked for both sorts of edit.
  for (const std::vector<PatchOperation>& operations :
       {std::vector<PatchOperation>{selected("all")},
        std::vector<PatchOperation>{{Op::RemoveRepresentation{RepresentationId{2}}}}}) {
    Scene scene = lysozyme_scene();
    // Set directly, since no test could get there by applying patches.
    scene.spec.revision = kLast;
    const SceneSpec before = scene.spec;
    EXPECT_EQ(live(scene, operations).text, refused);
    EXPECT_EQ(offline(before, operations).text, refused);
    EXPECT_EQ(scene.spec, before);
    // Nothing wraps round: a patch for revision 0 stays stale.
    auto stale = scene.apply({0, operations});
    ASSERT_FALSE(stale.ok());
    EXPECT_EQ(stale.error().text(),
              "patch expects revision 0, scene is at revision 18446744073709551615");
    // An empty patch changes nothing, so it is still accepted.
    EXPECT_TRUE(scene.apply({kLast, {}}).ok());
    EXPECT_EQ(scene.spec.revision, kLast);
    // Inverting the patch is refused with the same text, so a caller gets no inverse for a patch
    // that cannot be applied.
    auto inverse = inverse_operations({kLast, operations}, before);
    ASSERT_FALSE(inverse.ok());
    EXPECT_EQ(inverse.error().text(), refused);
  }
  Scene scene = lysozyme_scene();
  scene.spec.revision = kLast;
  // Binding a property also advances the revision, so it meets the same limit. One value is given
  // for each coordinate entry.
  auto bound = scene.bind_property(StructureId{1}, "b", "hash",
                                   std::make_shared<const std::vector<float>>(
                                       scene.providers.begin()->second->coordinates().size(), 1.0f),
                                   std::nullopt, std::nullopt);
  ASSERT_FALSE(bound.ok());
  EXPECT_EQ(bound.error().text(), refused);
  // The refusal must come before the binding is stored, or the scene would keep a property that no
  // revision records.
  EXPECT_TRUE(scene.property_bindings.empty());
}

// Here each operation is judged against what has been staged so far, unlike a whole patch. Naming
// a channel that is only added later is therefore refused, though the same pair in one patch is
// accepted.
TEST(Agreement, StagingRefusesWhatTheScenePatchWouldRefuse) {
  Scene scene = lysozyme_scene();
  StagedPatch staged(scene.spec);
  struct Case {
    const char* name;
    PatchOperation operation;
    std::string expected;  // "ok", or the start of the refusal's text
  };
  // The cases build on one another and must stay in this order. "later" is refused, then added,
  // then read, and after that it cannot be removed; "mine" can go only once representation 1 has
  // lost its style.
  const std::vector<Case> cases = {
      {"focus that does not compile", focus("("), "invalid scene specification: selection "},
      {"opacity out of range", {Op::SetOpacity{RepresentationId{1}, 2.0f}},
       "patch contains invalid state: opacity must be finite and between zero and one"},
      {"channel in use", custom("mine", std::nullopt),
       "invalid scene specification: custom interaction channel 'mine' is read by "
       "representation 1 and cannot be removed"},
      {"unknown channel", restyle(2, reading("later")),
       "invalid scene specification: unknown interaction channel 'later'"},
      // The refused style did not stay: representation 2 still declares
      // "gain".
      {"parameter of the kept style",
       {Op::SetParameter{RepresentationId{2}, "gain", ParameterValue::scalar(0.75f)}}, "ok"},
      {"channel added", custom("later", "resid 5"), "ok"},
      {"its reader, now", restyle(2, reading("later")), "ok"},
      {"the added channel, now in use", custom("later", std::nullopt),
       "invalid scene specification: custom interaction channel 'later' is read by "
       "representation 2 and cannot be removed"},
      {"undeclared parameter",
       {Op::SetParameter{RepresentationId{1}, "gain", ParameterValue::scalar(1)}},
       "invalid scene specification: visual parameter 'gain' is not declared"},
      {"reader dropped", restyle(1, std::nullopt), "ok"},
      {"channel no longer in use", custom("mine", std::nullopt), "ok"},
  };
  std::size_t accepted = 0;
  for (const Case& c : cases) {
    // Checks the operation against the staged state and leaves the scene itself alone, which stays
    // at its first revision until the patch is applied below.
    auto r = staged.stage(scene, c.operation);
    const std::string got = r.ok() ? "ok" : r.error().text();
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.name << ": " << got;
    accepted += r.ok() ? 1 : 0;
    // A refused operation must not be kept, so the list grows only with the accepted ones and ends
    // at five.
    EXPECT_EQ(staged.operations().size(), accepted) << c.name;
  }
  // What was staged applies as one patch.
  const std::vector<PatchOperation> operations = staged.operations();
  // Must run before the live patch, which changes the document that both start from.
  EXPECT_EQ(offline(scene.spec, operations).text, "ok");
  EXPECT_EQ(live(scene, operations).text, "ok");
  EXPECT_FALSE(scene.spec.custom_interactions.contains("mine"));
  // With "mine" gone, "later" is the only custom name left and takes place 0, so the program of
  // representation 2 tests bit 5. While both names existed, "later" came first as well, so its bit
  // did not move.
  EXPECT_EQ(tested_masks(scene, 2), std::vector<std::uint32_t>{1u << 5});
}

}  // namespace
}  // namespace vexora::api::agreement_test
