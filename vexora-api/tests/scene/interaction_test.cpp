// Interaction states: the channel list of a document, the state words it
// gives, their installation (equal rows keep their revision) and the
// incremental update of a settings patch, which rewrites only the changed
// channels' bits and, when refused, leaves every word and revision alone.
#include "vexora/api/scene/interaction.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scene/counting_provider.hpp"
#include "scene/fake_provider.hpp"
#include "support/library_provider.hpp"
#include "vexora/api/scene/runtime.hpp"

namespace vexora::api::interaction_test {
namespace {

using namespace interaction_state;
using Op = PatchOperation;
using Tag = StateChannel::Tag;
using testing::CountingProvider;

// Bits of the state word. Hidden is 16 and custom channel k takes bit k + 5, so the masks 32 and
// 64 further down are custom channels 0 and 1.
constexpr std::uint32_t kFocused = 4;
constexpr std::uint32_t kMuted = 8;

// The entry is read once, on the first call, and shared from then on. Each call still wraps it in
// a new CountingProvider, so the call count and forced failure set by one test do not carry over
// into another.
std::shared_ptr<CountingProvider> lysozyme() {
  static const core::MolecularSource shared = core::testing::provider_for("1aki.cif", 1);
  return std::make_shared<CountingProvider>(shared);
}

// Two atoms are few enough for the tests to write out a whole row of state words as a literal.
std::shared_ptr<CountingProvider> two_atoms() {
  return std::make_shared<CountingProvider>(
      std::make_shared<testing::FakeProvider>(std::vector<math::Vec3>{{0, 0, 0}, {1, 0, 0}},
                                              std::vector<core::SourceAtom>{{6, 0}, {6, 0}}));
}

// Takes the first row, so the scene must hold at least one structure. The result is a reference
// into the store: a test that compares before and after has to copy the row or its values first.
const core::Column<std::uint32_t>& row_of(const Scene& scene) {
  return scene.store.atom_states.begin()->second;
}

// The counter of the whole store, separate from the revision that each row carries; the tests
// check both.
std::uint64_t interaction_revision(const Scene& scene) {
  return scene.store.revisions()[core::kInteractionStatesRevision];
}

// How many words have all bits of `mask` set.
std::size_t count_with(const Scene& scene, std::uint32_t mask) {
  std::size_t n = 0;
  // Comparing with the mask, not with zero, demands every bit: for the mask 4 | 8 = 12 a word of 4
  // gives 4 and is not counted.
  for (const std::uint32_t word : row_of(scene).values) n += (word & mask) == mask ? 1 : 0;
  return n;
}

// Without a text the operation carries no selection, which removes the named channel from the
// document.
PatchOperation custom(std::string name, std::optional<std::string> text) {
  std::optional<Selection> selection;
  if (text) selection = Selection(std::move(*text));
  return {Op::SetInteraction{InteractionChannel::custom(std::move(name)), std::move(selection)}};
}

// Without a text the operation clears the focus, and with it the muted channel derived from it.
PatchOperation focus(std::optional<std::string> text) {
  std::optional<Selection> selection;
  if (text) selection = Selection(std::move(*text));
  return {Op::SetFocus{std::move(selection)}};
}

TEST(InteractionChannels, ListFollowsBitOrderWithTheAutomaticMutedChannelAfterHidden) {
  struct Expected {
    Tag tag;
    std::uint32_t index;
    std::string text;
  };
  struct Case {
    const char* name;
    SceneSpec spec;
    std::vector<Expected> list;
  };
  // Starts from a default spec, so a case names just the fields that matter to it.
  auto with = [](auto edit) {
    SceneSpec spec;
    edit(spec);
    return spec;
  };
  // The focus text is placed in its own parentheses, so it stays a single operand whatever
  // operators it contains. The result mutes what lies outside the whole residues near the focus.
  const std::string auto_muted = "not (byres (within 6 of (resname HEM)))";
  const std::vector<Case> cases = {
      {"nothing set", {}, {}},
      {"focus alone",
       with([](SceneSpec& s) { s.focus = Selection("resname HEM"); }),
       {{Tag::focused, 0, "resname HEM"}, {Tag::muted, 0, auto_muted}}},
      {"focus and hidden",
       with([](SceneSpec& s) {
         // Set in another order than the expected list, which shows that the order comes from the
         // channels and not from the edits. Muted has a lower bit (8) than hidden (16), yet the
         // automatic entry is listed last.
         s.focus = Selection("resname HEM");
         s.hidden = Selection("water");
         s.selected = Selection("chain B");
       }),
       {{Tag::selected, 0, "chain B"},
        {Tag::focused, 0, "resname HEM"},
        {Tag::hidden, 0, "water"},
        {Tag::muted, 0, auto_muted}}},
      {"explicit muted",
       with([](SceneSpec& s) {
         // An explicit muted selection takes the place of the automatic one; the list never holds
         // both.
         s.focus = Selection("resname HEM");
         s.muted = Selection("chain C");
       }),
       {{Tag::focused, 0, "resname HEM"}, {Tag::muted, 0, "chain C"}}},
      {"custom channels by name",
       with([](SceneSpec& s) {
         // Inserted as b, then a, but the indices follow the sorted names: a gets index 0 and b
         // index 1.
         s.custom_interactions.emplace("b", Selection("chain B"));
         s.custom_interactions.emplace("a", Selection("chain A"));
       }),
       {{Tag::custom, 0, "chain A"}, {Tag::custom, 1, "chain B"}}},
  };
  for (const Case& c : cases) {
    const ChannelList list = channels(c.spec);
    // Has to stop the test on a mismatch, because the loop below indexes both lists by the same i.
    ASSERT_EQ(list.size(), c.list.size()) << c.name;
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].channel, (StateChannel{c.list[i].tag, c.list[i].index})) << c.name;
      EXPECT_EQ(list[i].selection.text(), c.list[i].text) << c.name;
    }
  }
  // Custom channel k maps to 1 << (k + 5): index 0 gives 32, index 1 gives 64, and index 26
  // reaches bit 31, the last one of the word. Index 27 would need bit 32 and is an error.
  EXPECT_EQ(mask_of({Tag::custom, 0}).value(), 32u);
  EXPECT_EQ(mask_of({Tag::custom, 1}).value(), 64u);
  EXPECT_EQ(mask_of({Tag::custom, 26}).value(), 1u << 31);
  EXPECT_EQ(mask_of({Tag::hidden, 0}).value(), 16u);
  EXPECT_EQ(mask_of({Tag::custom, 27}).error().text(),
            "invalid scene specification: custom interaction channel 27 exceeds the state word");
  // k + 5 must not wrap round to a small bit.
  EXPECT_FALSE(mask_of({Tag::custom, 0xFFFFFFFBu}).ok());
}

TEST(InteractionStates, TwentySevenCustomChannelsFitTheWordAndATwentyEighthDoesNot) {
  auto channels_op = [](int n) {
    std::vector<PatchOperation> ops;
    for (int i = 0; i < n; ++i) {
      // Counting from 100 keeps the names at three digits, so their sorted order is also their
      // numeric order; c9 would sort after c10.
      ops.push_back(custom("c" + std::to_string(100 + i), "all"));
    }
    return ops;
  };
  const auto provider = two_atoms();
  {
    Scene scene = std::move(Scene::create(provider)).value();
    ASSERT_TRUE(scene.apply({0, channels_op(27)}).ok());
    // Both atoms match "all", so bits 5 to 31 are set in each word. The low five bits stay clear
    // because no built-in channel is set.
    EXPECT_EQ(row_of(scene).values, (std::vector<std::uint32_t>(2, 0xFFFFFFE0u)));
  }
  // Full path: the resolution refuses it and nothing is installed.
  Scene scene = std::move(Scene::create(provider)).value();
  std::vector<PatchOperation> ops = channels_op(28);
  // Adding a representation makes this more than a settings patch, which sends it down the full
  // path. The longer error text below, with "patch could not be resolved", tells the two paths
  // apart.
  ops.push_back({Op::AddRepresentation{RepresentationId{1}, [] {
                                         RepresentationSpec spec;
                                         spec.common.structure = StructureId{1};
                                         return spec;
                                       }()}});
  auto full = scene.apply({0, ops});
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().text(),
            "invalid scene specification: patch could not be resolved: "
            "custom interaction channel 27 exceeds the state word");
  // The refused patch did not advance the document, so the next one can again be based on revision
  // 0.
  EXPECT_EQ(scene.spec.revision, 0u);
  // Local path: the incremental update refuses it.
  auto local = scene.apply({0, channels_op(28)});
  ASSERT_FALSE(local.ok());
  EXPECT_EQ(local.error().text(),
            "invalid scene specification: custom interaction channel 27 exceeds the state word");
  // The first 27 channels would have fitted, but none of their bits may remain after the refusal.
  EXPECT_EQ(row_of(scene).values, (std::vector<std::uint32_t>(2, 0)));
  EXPECT_EQ(row_of(scene).revision, 0u);
}

TEST(InteractionStates, AtomsBeyondTheRowAreIgnoredWhateverTheForm) {
  const auto provider = two_atoms();
  auto store = core::Scene::from_source(provider);
  ASSERT_TRUE(store.ok());
  // Each form contains atom 1 and otherwise only atoms past the two-atom row. The ranges are
  // deliberately out of order, and the leading 2 of bitmapOf is the number of values that follow.
  const std::vector<core::AtomSelection> forms = {
      core::AtomSelection::sorted({1, 5, 70000}), core::AtomSelection::range(1, 9),
      core::AtomSelection::ranges(std::vector<core::IndexRange>{{7, 9}, {1, 4}}),
      core::AtomSelection::bitmap(Roaring::bitmapOf(2, 1, 900))};
  for (const core::AtomSelection& form : forms) {
    // The provider returns this answer whatever the selection text, so the "all" below does not
    // decide which atoms are hit.
    provider->answer = form.clone();
    ChannelList list;
    list.push_back({StateChannel{Tag::hovered, 0}, Selection("all")});
    auto rows = resolve_states(*store, list);
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 1u);
    // Atom 1 gets the hovered bit, 2; atom 0 was not in the answer and keeps 0.
    EXPECT_EQ(rows->front().second, (std::vector<std::uint32_t>{0, 2}));
  }
}

TEST(InteractionStates, InstallLeavesEqualRowsAndTheirRevisionAlone) {
  const auto provider = two_atoms();
  auto store = core::Scene::from_source(provider);
  ASSERT_TRUE(store.ok());
  const core::StructureHandle handle = (*store->structures.begin()).handle;
  // A new store already holds zeros for both atoms, so installing zeros changes nothing and both
  // revisions stay at 0.
  ResolvedRows rows = {{handle, {0, 0}}};
  ASSERT_TRUE(install(*store, rows).ok());
  EXPECT_EQ(store->atom_states.at(handle).revision, 0u);
  EXPECT_EQ(store->revisions()[core::kInteractionStatesRevision], 0u);
  // One differing word is enough to raise the row's revision and the store's, each by one.
  rows[0].second = {1, 0};
  ASSERT_TRUE(install(*store, rows).ok());
  EXPECT_EQ(store->atom_states.at(handle).revision, 1u);
  EXPECT_EQ(store->revisions()[core::kInteractionStatesRevision], 1u);

  // Checked before anything is written: a good first row stays unwritten
  // when a later one does not fit its structure.
  const ResolvedRows bad = {{handle, {3, 3}}, {handle, {1}}};
  auto refused = install(*store, bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(),
            "invalid scene specification: interaction state did not apply: invalid selection: "
            "interaction-state row count does not match its structure");
  // These words come from the earlier install; {3, 3} here would mean that the first row was
  // written before the second was checked.
  EXPECT_EQ(store->atom_states.at(handle).values, (std::vector<std::uint32_t>{1, 0}));
  // The row has the right length for the structure, so the handle alone causes this refusal.
  const ResolvedRows stale = {{core::StructureHandle{core::RawHandle{0, 9}}, {0, 0}}};
  EXPECT_EQ(install(*store, stale).error().text(),
            "invalid scene specification: interaction state did not apply: stale handle: the "
            "referenced entry was removed");
}

TEST(InteractionStates, ClearingFocusClearsTheFocusedAndAutomaticMutedBits) {
  Scene scene = std::move(Scene::create(lysozyme())).value();
  // No muted selection is given, so the muted bits counted below come from the automatic channel.
  ASSERT_TRUE(scene.apply({0, {focus("resid 1")}}).ok());
  const std::size_t atoms = row_of(scene).values.size();
  EXPECT_GT(count_with(scene, kFocused), 0u);
  EXPECT_GT(count_with(scene, kMuted), 0u);
  EXPECT_EQ(count_with(scene, kFocused | kMuted), 0u);  // the focus is never muted
  // No word has both bits, so the sum counts distinct atoms. It stays below the total because
  // atoms near the focus are neither focused nor muted.
  EXPECT_LT(count_with(scene, kFocused) + count_with(scene, kMuted), atoms);
  // Copied as a number, since row_of refers to the live row that the next patch changes.
  const std::uint64_t revision = row_of(scene).revision;

  ASSERT_TRUE(scene.apply({1, {focus(std::nullopt)}}).ok());
  EXPECT_EQ(count_with(scene, kFocused), 0u);
  EXPECT_EQ(count_with(scene, kMuted), 0u);
  EXPECT_GT(row_of(scene).revision, revision);
  EXPECT_FALSE(scene.spec.focus);
}

TEST(InteractionStates, UnchangedTextsAndARenamedOnlyChannelRaiseNoRevision) {
  Scene scene = std::move(Scene::create(lysozyme())).value();
  ASSERT_TRUE(scene.apply({0, {focus("resid 1"), custom("pin", "resid 2")}}).ok());
  // A copy, not a reference; otherwise the comparison at the end would hold the row against
  // itself.
  const std::vector<std::uint32_t> words = row_of(scene).values;
  const std::uint64_t row_revision = row_of(scene).revision;
  const std::uint64_t revision = interaction_revision(scene);

  // The same focus text again: no changed channel, a full recomputation
  // that finds the rows equal.
  ASSERT_TRUE(scene.apply({1, {focus("resid 1")}}).ok());
  // Renaming the only custom channel keeps custom index 0 and its text.
  ASSERT_TRUE(scene.apply({2, {custom("pin", std::nullopt), custom("tack", "resid 2")}}).ok());
  // Each accepted patch advances the document's revision, even where the interaction revisions
  // below stand still.
  EXPECT_EQ(scene.spec.revision, 3u);
  EXPECT_TRUE(scene.spec.custom_interactions.contains("tack"));
  EXPECT_FALSE(scene.spec.custom_interactions.contains("pin"));
  EXPECT_EQ(row_of(scene).values, words);
  EXPECT_EQ(row_of(scene).revision, row_revision);
  EXPECT_EQ(interaction_revision(scene), revision);
}

TEST(InteractionStates, ANewFirstSortingNameRenumbersTheOthers) {
  SceneSpec before;
  before.custom_interactions.emplace("m", Selection("resid 2"));
  SceneSpec after = before;
  after.custom_interactions.emplace("a", Selection("resid 3"));
  // Channels are matched by tag and index, not by name. The text of m is the same in both
  // documents, but it moves from index 0 to index 1, so both indices count as changed.
  const std::vector<ChangedChannel> changed = changed_channels(channels(before), channels(after));
  // Index 0 now holds a's text and index 1 is new; nothing is dropped.
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[0].channel, (StateChannel{Tag::custom, 0}));
  EXPECT_EQ(changed[0].selection->text(), "resid 3");
  EXPECT_EQ(changed[1].channel, (StateChannel{Tag::custom, 1}));
  EXPECT_EQ(changed[1].selection->text(), "resid 2");
  // Removing it again leaves index 1 with no counterpart: cleared.
  const std::vector<ChangedChannel> back = changed_channels(channels(after), channels(before));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].channel, (StateChannel{Tag::custom, 0}));
  EXPECT_EQ(back[1].channel, (StateChannel{Tag::custom, 1}));
  // A changed channel without a selection means that its bit is to be cleared.
  EXPECT_FALSE(back[1].selection);

  Scene scene = std::move(Scene::create(lysozyme())).value();
  ASSERT_TRUE(scene.apply({0, {custom("m", "resid 2")}}).ok());
  // The number of atoms in residue 2, used to follow m as it moves from bit 5 to bit 6 and back.
  const std::size_t second = count_with(scene, 32);
  ASSERT_GT(second, 0u);
  ASSERT_TRUE(scene.apply({1, {custom("a", "resid 3")}}).ok());
  EXPECT_EQ(count_with(scene, 64), second);  // m moved to bit 6
  // No atom lies in both residues, so a word with both bits would mean that m's old bit 5 had not
  // been cleared.
  EXPECT_EQ(count_with(scene, 32 | 64), 0u);
  EXPECT_GT(count_with(scene, 32), 0u);  // a took bit 5
  ASSERT_TRUE(scene.apply({2, {custom("a", std::nullopt)}}).ok());
  EXPECT_EQ(count_with(scene, 32), second);
  EXPECT_EQ(count_with(scene, 64), 0u);
}

// A refused settings patch leaves every word and every revision as it was,
// whichever check refuses it and however far the channels got.
TEST(InteractionStates, RefusedLocalPatchWritesNothing) {
  struct Case {
    const char* name;
    std::vector<PatchOperation> operations;
    // Counted from 1 after the reset below: call 1 is the focus, call 2 the automatic muted
    // channel and call 3 the custom one.
    std::optional<int> fail_from;  // provider selection call that fails
  };
  std::vector<PatchOperation> many = {focus("chain A")};
  // The names run from c100 to c127. The setup already has c100, which is replaced, so the
  // document would hold 28 custom channels and not 29.
  for (int i = 0; i < 28; ++i) many.push_back(custom("c" + std::to_string(100 + i), "resid 4"));
  const std::vector<Case> cases = {
      {"28 custom channels", many, std::nullopt},
      // The focus's own selection passes; the automatic muted one fails.
      {"a later channel's selection fails", {focus("chain A"), custom("x", "resid 4")}, 2},
      {"a custom channel's selection fails", {focus("chain A"), custom("x", "resid 4")}, 3},
  };
  for (const Case& c : cases) {
    const auto provider = lysozyme();
    Scene scene = std::move(Scene::create(provider)).value();
    // Gives the row nonzero words and raised revisions, so that bits cleared or rewritten by a
    // partial update would show.
    ASSERT_TRUE(scene.apply({0, {focus("resid 1"), custom("c100", "resid 5")}}).ok());
    // Copies the whole column, both words and revision, because row_of returns a reference into
    // the store.
    const core::Column<std::uint32_t> row = row_of(scene);
    const std::uint64_t revision = interaction_revision(scene);
    const std::string spec = write_scene_spec_json(scene.spec);
    // The setup patch has already made selection calls; without this reset fail_from would count
    // those too.
    provider->selections = 0;
    provider->fail_from = c.fail_from;
    auto applied = scene.apply({1, c.operations});
    ASSERT_FALSE(applied.ok()) << c.name;
    EXPECT_EQ(row_of(scene), row) << c.name;
    EXPECT_EQ(interaction_revision(scene), revision) << c.name;
    EXPECT_EQ(write_scene_spec_json(scene.spec), spec) << c.name;
    EXPECT_EQ(scene.spec.revision, 1u) << c.name;
  }
}

}  // namespace
}  // namespace vexora::api::interaction_test
