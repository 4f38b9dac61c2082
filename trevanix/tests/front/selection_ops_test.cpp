/*
 * Checks selections and composed queries against structures read from the test files. The first
 * tests bind atom sets to a structure and a coordinate generation, by selecting with text or by
 * building the selection by hand, and check staleness, clipping at the atom count, coordinates per
 * model and the set operations. The later tests build queries with the negation, conjunction and
 * disjunction operators and hold them against queries compiled from text: same tree, same
 * fingerprint, same nesting limit, same atoms. Expected values come from a second route through
 * the library or from literals known for the file.
 */
#include "trevanix/front/selection_ops.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/front_support.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/front/compiled_query.hpp"
#include "trevanix/front/composed_query.hpp"
#include "trevanix/front/read_buffer.hpp"
#include "trevanix/front/structure_handle.hpp"

namespace trevanix {
namespace {

using testing::read_testdata;
using testing::texts;

// Unwraps the read so that tests can work on the structure alone; the expectation names the file
// when the read fails.
core::Structure read_file_selection_ops(const std::string& name) {
  auto read = read_buffer(read_testdata(name), name, core::ReadOptions{});
  EXPECT_TRUE(read.ok()) << name;
  return std::move(read).value().structure;
}

// The same record with another coordinate generation, as a finished
// coordinate edit would leave it.
core::Structure with_generation(const core::Structure& s, std::uint64_t generation) {
  // The edit goes into a clone, so the structure passed in keeps its own generation and the result
  // is a separate record. Tests rely on this to tell the two apart with same_record.
  core::StructureData data = s->clone();
  data.generation = generation;
  return core::Structure(std::move(data));
}

// The selection carries its structure and generation with it, so the handle made here may be a
// temporary. The error is read only when the result holds one.
selection::Selection selected_selection_ops(const core::Structure& s, std::string_view text) {
  auto result = handle::Structure(s).select(text);
  EXPECT_TRUE(result.ok()) << text << "\n" << (result.ok() ? "" : texts(result.error()));
  return std::move(result).value();
}

// Half-open: range(0, 304) lists 0 to 303, and a start at or past the end gives an empty list.
std::vector<std::uint32_t> range(std::uint32_t start, std::uint32_t end) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = start; i < end; ++i) out.push_back(i);
  return out;
}

TEST(SelectionOps, StaleOnlyForAnotherGeneration) {
  const core::Structure s = read_file_selection_ops("1aki.cif");
  const selection::Selection all = selected_selection_ops(s, "all");
  // A structure fresh from a file starts at generation 0, which the hand-built selections below
  // also use as their last field.
  EXPECT_EQ(all.generation, 0U);
  EXPECT_FALSE(selection::is_stale_for(all, s));
  // Another structure of the same generation: identities are not compared.
  EXPECT_FALSE(selection::is_stale_for(all, read_file_selection_ops("1l2y.cif")));
  // Same atoms and coordinates, only the number differs, and that alone makes the selection stale.
  EXPECT_TRUE(selection::is_stale_for(all, with_generation(s, 1)));

  const selection::Selection later = selected_selection_ops(with_generation(s, 1), "name CA");
  EXPECT_EQ(later.generation, 1U);
  // Staleness works both ways: a selection of generation 1 is stale for a structure of generation
  // 0, so the test is for a different number, not an older one.
  EXPECT_TRUE(selection::is_stale_for(later, s));
  EXPECT_FALSE(selection::is_stale_for(later, with_generation(s, 1)));
}

TEST(SelectionOps, IndicesStopAtTheStructuresAtomCount) {
  const core::Structure s = read_file_selection_ops("1l2y.cif");  // 304 atoms
  ASSERT_EQ(s.atom_count(), 304U);
  // Built by hand so that the set can name more atoms than the structure has: 400 against 304.
  const selection::Selection wide{core::AtomSelection::all(400), handle::Structure(s), 0};
  EXPECT_EQ(selection::indices(wide), range(0, 304));
  // 303 is the last atom of the structure and 304 the first index outside it, so only 3 and 303
  // remain. Two atoms of three floats make the 6 coordinates expected below.
  const selection::Selection sparse{core::AtomSelection::indices({3, 303, 304, 1000}),
                                    handle::Structure(s), 0};
  EXPECT_EQ(selection::indices(sparse), (std::vector<std::uint32_t>{3, 303}));
  // Coordinates skip the same atoms.
  EXPECT_EQ(selection::coordinates(sparse, 0).size(), 6U);
}

// Every form of atom set, each with members on both sides of the bound of
// 1l2y's 304 atoms (304 is 48 bits into word 4), listed in its own terms
// against the generic member walk. A short buffer takes the first members.
TEST(SelectionOps, IndicesOfEveryFormMatchTheMemberWalk) {
  const core::Structure s = read_file_selection_ops("1l2y.cif");
  ASSERT_EQ(s.atom_count(), 304U);
  // The second run crosses the 64-bit word edge between atoms 63 and 64, the third crosses the
  // bound at 304, and the last lies wholly past it.
  const core::IndexRange runs[] = {{0, 2}, {62, 70}, {300, 310}, {320, 330}};
  // Seven words hold 448 atoms. The pattern starts anew in each word, whose bits 0 and 63 are both
  // set, so neighbours such as 191 and 192 are both members.
  std::vector<std::uint64_t> dense(7, 0x9249'2492'4924'9249ULL);  // every third atom
  // One full word, atoms 64 to 127, puts an unbroken run among the scattered bits.
  dense[1] = ~std::uint64_t{0};
  // Picked around the edges: the last and first bits of neighbouring words (63 and 64, 255 and
  // 256), both sides of the bound (303 and 304), and 447, the last bit of seven words.
  std::vector<std::uint32_t> sparse = {0, 63, 64, 127, 255, 256, 303, 304, 305, 447};
  const struct Case {
    const char* name;
    core::AtomSelection atoms;
  } cases[] = {
      {"empty", core::AtomSelection::empty()},
      {"all below the bound", core::AtomSelection::all(200)},
      {"all past the bound", core::AtomSelection::all(400)},
      {"range across the bound", core::AtomSelection::range(290, 350)},
      {"range past the bound", core::AtomSelection::range(304, 350)},
      {"ranges", core::AtomSelection::ranges(runs)},
      {"indices", core::AtomSelection::indices(sparse)},
      {"bitmap across the bound", core::AtomSelection::bitmap(dense, 448)},
      {"bitmap ending in the bound's word", core::AtomSelection::bitmap(dense, 300)},
      {"bitmap of whole words below the bound", core::AtomSelection::bitmap(dense, 256)},
      {"bitmap ending at the bound", core::AtomSelection::bitmap(dense, 304)},
  };
  // The walk over the set's own iterator, cut at 304, is the reference; counting, listing and
  // writing must all agree with it.
  for (const Case& c : cases) {
    std::vector<std::uint32_t> walked;
    for (const std::uint32_t atom : c.atoms) {
      if (atom < 304) walked.push_back(atom);
    }
    const selection::Selection selection{c.atoms, handle::Structure(s), 0};
    // The count leaves out atoms past the bound too, so it equals the length of the list and can
    // size a buffer for it.
    EXPECT_EQ(selection::index_count(selection), walked.size()) << c.name;
    EXPECT_EQ(selection::indices(selection), walked) << c.name;
    // No room at all, room for one, one more than a word's 64 bits so that a dense set is cut off
    // just inside a later word, and more room than there are members.
    const std::size_t rooms[] = {0, 1, 65, walked.size() + 3};
    for (const std::size_t room : rooms) {
      // Guard values past the room show that nothing is written there.
      std::vector<std::uint32_t> out(room + 2, 0xDEAD'BEEFU);
      // The span covers only the first `room` elements; the two after it stay outside what the
      // callee is told about.
      const std::size_t written =
          selection::write_indices(selection, std::span<std::uint32_t>(out.data(), room));
      const std::size_t expected = std::min(room, walked.size());
      ASSERT_EQ(written, expected) << c.name << " room " << room;
      EXPECT_TRUE(std::equal(walked.begin(), walked.begin() + static_cast<std::ptrdiff_t>(expected),
                             out.begin()))
          << c.name << " room " << room;
      // Starts at the expected count, not at the room, so unused room must stay untouched as well.
      // With three elements to spare, five guard values are checked.
      EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(expected), out.end(),
                              [](std::uint32_t v) { return v == 0xDEAD'BEEFU; }))
          << c.name << " room " << room;
    }
  }
}

TEST(SelectionOps, CoordinatesPerModel) {
  const core::Structure single = read_file_selection_ops("1aki.cif");
  const selection::Selection ca = selected_selection_ops(single, "name CA");
  // Coordinates come as one flat list, x, y, z for each atom in the order of the indices, so atom
  // k starts at 3 * k.
  const std::vector<float> xyz = selection::coordinates(ca, 0);
  ASSERT_EQ(xyz.size(), 129U * 3);
  const std::vector<std::uint32_t> atoms = selection::indices(ca);
  const core::Positions positions = single.positions();
  for (std::size_t k = 0; k < atoms.size(); ++k) {
    const core::Point3 p = positions[atoms[k]];
    EXPECT_EQ((core::Point3{xyz[3 * k], xyz[3 * k + 1], xyz[3 * k + 2]}), p) << atoms[k];
  }
  // A model the structure doesn't have gives an empty list, not an error; this file has only model
  // 0.
  EXPECT_TRUE(selection::coordinates(ca, 1).empty());

  // Thirty-eight frames over shared atoms.
  const core::Structure frames = read_file_selection_ops("1l2y.cif");
  const selection::Selection all = selected_selection_ops(frames, "all");
  // Models count from 0, so 37 is the last of the thirty-eight frames and 38 is already outside.
  const std::vector<float> last = selection::coordinates(all, 37);
  ASSERT_EQ(last.size(), 304U * 3);
  // Compared exactly, without a tolerance: the last atom of the last frame must hold the very
  // floats these literals give.
  EXPECT_EQ((std::vector<float>(last.end() - 3, last.end())),
            (std::vector<float>{2.347F, 9.513F, 2.048F}));
  EXPECT_TRUE(selection::coordinates(all, 38).empty());

  // One structure per model: no model's coordinates are read through the
  // outer record, even for atoms the models hold.
  const core::Structure ragged = read_file_selection_ops("2axd.cif");
  // Makes sure the file really takes the one-structure-per-model form, without which the empty
  // results below would mean something else.
  ASSERT_NE(ragged->coords.as_ragged(), nullptr);
  const selection::Selection wide{core::AtomSelection::all(100), handle::Structure(ragged), 0};
  for (std::uint32_t model : {0U, 1U})
    EXPECT_TRUE(selection::coordinates(wide, model).empty()) << model;
}

TEST(SelectionOps, SetOperationsKeepTheLeftBinding) {
  const core::Structure s = read_file_selection_ops("1aki.cif");
  // A separate record with its own generation lets the checks below tell which operand a result
  // took its binding from.
  const core::Structure moved = with_generation(s, 7);
  const selection::Selection ca = selected_selection_ops(s, "name CA");
  const selection::Selection n = selected_selection_ops(moved, "name N");
  const selection::Selection backbone = selected_selection_ops(moved, "name CA or name N");

  const selection::Selection both = selection::union_of(ca, n);
  // No atom is named both CA and N, so the union is the plain sum, 258 atoms.
  EXPECT_EQ(both.atoms.len(), 129U + 129U);
  EXPECT_TRUE(both.structure.core().same_record(s));
  EXPECT_EQ(both.generation, 0U);
  EXPECT_EQ(selection::indices(both),
            selection::indices(selected_selection_ops(s, "name CA or name N")));

  // With the operands turned round the result is bound to `moved`, and keeps that binding and
  // generation 7 even though it is empty.
  const selection::Selection none = selection::intersection(n, ca);
  EXPECT_TRUE(none.atoms.is_empty());
  EXPECT_TRUE(none.structure.core().same_record(moved));
  EXPECT_EQ(none.generation, 7U);

  // Operands bound to different records still combine by atom index: taking the CA atoms of one
  // from the backbone of the other leaves exactly the N atoms.
  const selection::Selection rest = selection::difference(backbone, ca);
  EXPECT_EQ(selection::indices(rest), selection::indices(n));
  EXPECT_TRUE(selection::difference(ca, ca).atoms.is_empty());
}

using Composed = ComposedQuery::Ptr;

Composed composed(std::string_view text) {
  auto compiled = ComposedQuery::compile(text);
  EXPECT_TRUE(compiled.ok()) << text;
  return std::move(compiled).value();
}

// Unwraps an operator's result, showing the findings if the combination was refused, so that calls
// can be nested.
Composed must(core::Result<Composed, core::Findings> combined) {
  EXPECT_TRUE(combined.ok()) << (combined.ok() ? "" : texts(combined.error()));
  return std::move(combined).value();
}

TEST(CompiledQuery, CombinationsMatchTheirSpelledText) {
  struct Case {
    Composed combined;
    // The text the operators write for the combination, with each operand in parentheses.
    std::string source;
    std::string spelled;  // compiles to the same tree
  };
  auto q = [](std::string_view text) {
    auto compiled = compile_query(text);
    EXPECT_TRUE(compiled.ok()) << text;
    return std::move(compiled).value();
  };
  const Composed protein = composed("protein");
  const Composed water = composed("water");
  std::vector<Case> cases;
  cases.push_back({must(ComposedQuery::negated(composed("all"))), "not (all)", "not all"});
  cases.push_back({must(ComposedQuery::conjunction(protein, water)), "(protein) and (water)",
                   "protein and water"});
  cases.push_back({must(ComposedQuery::disjunction(protein, water)), "(protein) or (water)",
                   "protein or water"});
  // The inner disjunction's text is wrapped again by the negation, so parentheses build up one
  // operator at a time, while the spelled form needs fewer.
  cases.push_back({must(ComposedQuery::negated(must(ComposedQuery::disjunction(
                       composed("name CA"), composed("resname HOH and not name O"))))),
                   "not ((name CA) or (resname HOH and not name O))",
                   "not (name CA or (resname HOH and not name O))"});
  for (const Case& c : cases) {
    EXPECT_EQ(c.combined->source(), c.source);
    const query::Query& tree = c.combined->compiled();
    EXPECT_EQ(tree.source(), c.source);
    const query::Query spelled = q(c.spelled);
    // The sources differ in their parentheses but the trees and fingerprints don't: both follow
    // the meaning, not the spelling.
    EXPECT_TRUE(tree.expression() == spelled.expression()) << c.source;
    EXPECT_EQ(tree.fingerprint().text(), spelled.fingerprint().text()) << c.source;
    // The rebuilt text compiles back to the very tree it stands for, with
    // the nesting the operators counted.
    const query::Query again = q(c.combined->source());
    EXPECT_TRUE(again.expression() == tree.expression()) << c.source;
    EXPECT_EQ(again.nesting(), c.combined->nesting()) << c.source;
  }
  // Literal fingerprints catch a change in how they are made, which the comparisons above would
  // miss because both sides would change together.
  EXPECT_EQ(q("all").fingerprint().text(), "query-fnv1a64:af63bd4c8601b7df");
  EXPECT_EQ(q("none").fingerprint().text(), "query-fnv1a64:af63bc4c8601b62c");
}

TEST(CompiledQuery, OperandsAreSharedAndWarningsCarried) {
  const Composed warned = composed("name CA and x == 1 or all");
  const Composed plain = composed("protein");
  // Without a warning to carry, the size checks below would hold trivially as 0 equal to 0.
  ASSERT_FALSE(warned->warnings().empty());

  const Composed inverted = must(ComposedQuery::negated(warned));
  EXPECT_EQ(inverted->warnings().size(), warned->warnings().size());
  EXPECT_EQ(inverted->compiled().warnings().size(), warned->warnings().size());
  // The operand with warnings stands once on the right and once on the left; the other has none to
  // add, so the count stays that of `warned`.
  for (const Composed& combined : {must(ComposedQuery::conjunction(plain, warned)),
                                   must(ComposedQuery::disjunction(warned, plain))}) {
    ASSERT_EQ(combined->warnings().size(), warned->warnings().size());
    // Merged warnings must be in order of code, equal codes allowed. Each is compared with the one
    // before it, hence the start at 1.
    for (std::size_t i = 1; i < combined->warnings().size(); ++i)
      EXPECT_FALSE(combined->warnings()[i].code < combined->warnings()[i - 1].code);
  }
  // Shared, not copied: the operand is held by the result.
  const long before = plain.use_count();
  const Composed shared = must(ComposedQuery::conjunction(plain, plain));
  // The same operand on both sides is held twice, once for each side.
  EXPECT_EQ(plain.use_count(), before + 2);

  // The combination keeps its operands alive: they may go first.
  Composed combined = [] {
    // Both operands are temporaries that end with this statement, so from here on only the
    // combination holds them.
    return must(ComposedQuery::conjunction(composed("name CA"), composed("resname GLY")));
  }();
  const core::Structure s = read_file_selection_ops("1aki.cif");
  auto through_query = handle::Structure(s).select(combined->compiled());
  ASSERT_TRUE(through_query.ok()) << texts(through_query.error());
  EXPECT_EQ(selection::indices(*through_query),
            selection::indices(selected_selection_ops(s, "name CA and resname GLY")));
  // Shows that the equality above isn't one of two empty lists.
  EXPECT_GT(through_query->atoms.len(), 0U);
}

TEST(CompiledQuery, OperatorsStopAtTheNestingLimitOfTheText) {
  const core::Structure s = read_file_selection_ops("1aki.cif");
  const Composed leaf = composed("name CA");
  const std::string parser_text = [] {
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "not ";
    auto refused = compile_query(deep + "all");
    EXPECT_FALSE(refused.ok());
    // An unexpected success returns an empty string, which then fails the search for the message
    // below.
    return refused.ok() ? std::string() : texts(refused.error());
  }();
  ASSERT_NE(parser_text.find("selection nesting exceeds 256 levels"), std::string::npos);

  // "and" adds one level per step: 256 levels are allowed, the 257th not.
  Composed chain = leaf;
  for (int level = 1; level <= 256; ++level) {
    // Odd levels put the chain on the right of an "or", even levels on the left of an "and", so
    // depth is counted through either operand.
    chain = must(level % 2 == 0 ? ComposedQuery::conjunction(chain, leaf)
                                : ComposedQuery::disjunction(leaf, chain));
    ASSERT_EQ(chain->nesting(), static_cast<std::size_t>(level));
    if (level == 255) {
      // Its text compiles again, to the same tree and the same atoms.
      auto again = compile_query(chain->source());
      ASSERT_TRUE(again.ok()) << texts(again.error());
      EXPECT_TRUE(again->expression() == chain->compiled().expression());
      auto by_text = handle::Structure(s).select(*again);
      auto by_tree = handle::Structure(s).select(chain->compiled());
      ASSERT_TRUE(by_text.ok() && by_tree.ok());
      EXPECT_EQ(selection::indices(*by_text), selection::indices(*by_tree));
      EXPECT_GT(by_tree->atoms.len(), 0U);
    }
  }
  // The chain now stands at 256 levels, so each operator would pass the limit: "and" and "or" at
  // 257, "not" at 258.
  for (auto refused : {ComposedQuery::conjunction(chain, leaf), ComposedQuery::negated(chain),
                       ComposedQuery::disjunction(leaf, chain)}) {
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(texts(refused.error()).find("selection nesting exceeds 256 levels"),
              std::string::npos);
    EXPECT_EQ(refused.error()[0].code, core::Code::E(4001));
  }

  // "not" adds two: 128 nest to 256, the 129th is refused, with the
  // finding the compiler gives for the text it would have made.
  Composed negation = leaf;
  for (int i = 0; i < 128; ++i) negation = must(ComposedQuery::negated(negation));
  EXPECT_EQ(negation->nesting(), 256U);
  auto refused = ComposedQuery::negated(negation);
  ASSERT_FALSE(refused.ok());
  // Spells by hand the text the refused negation would have had, so that both refusals can be
  // compared word for word.
  auto spelled = compile_query("not (" + negation->source() + ")");
  ASSERT_FALSE(spelled.ok());
  EXPECT_EQ(texts(refused.error()), texts(spelled.error()));
  EXPECT_EQ(negation->compiled().source(), negation->source());
}

TEST(CompiledQuery, SelectWithACompiledQueryMatchesText) {
  const core::Structure s = read_file_selection_ops("1aki.cif");
  // Takes in a selection of everything, one of nothing, and a distance search beside the plain
  // name and residue tests.
  for (const char* text : {"all", "none", "name CA", "resname LYS and not name CA",
                           "within 4 of resname HIS", "resname HOH or name N"}) {
    auto compiled = compile_query(text);
    ASSERT_TRUE(compiled.ok()) << text;
    auto by_query = handle::Structure(s).select(*compiled);
    ASSERT_TRUE(by_query.ok()) << text << "\n" << texts(by_query.error());
    EXPECT_EQ(selection::indices(*by_query), selection::indices(selected_selection_ops(s, text)))
        << text;
    EXPECT_TRUE(by_query->structure.core().same_record(s));
  }
  // Compiles without error and is refused only when selecting, with code 4002, unlike the nesting
  // limit, which already stops compilation. The caller must therefore check both results.
  auto failing = compile_query("within nan of all");
  ASSERT_TRUE(failing.ok());
  auto refused = handle::Structure(s).select(*failing);
  ASSERT_FALSE(refused.ok());
  ASSERT_EQ(refused.error().size(), 1U);
  EXPECT_EQ(refused.error()[0].code, core::Code::E(4002));
}

}  // namespace
}  // namespace trevanix
