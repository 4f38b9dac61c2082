/*
 * Checks the matcher on graphs small enough to work out the answers by hand. Most tests build a
 * graph, run a pattern text through the fixtures and compare the exact list of mappings, or of
 * single atoms, so the order of results is tested along with their content. Others hand partial
 * mappings straight to the Matcher steps that pick the next pattern atom and check its bonds.
 * Unknown atom data gets its own cases, because a test on it fails while the negated test holds.
 */
#include "trevanix/chem/smarts_match/matcher.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smarts_match/graph_fixtures.hpp"

namespace trevanix::chem::smarts_match {
namespace {

using core::BondOrder;
using testing::atoms_matching;
using testing::carbons;
using testing::element_atom;
using testing::make_graph;
using testing::matches;
using testing::pattern_of;
using testing::Sequences;

using Atoms = std::vector<std::uint32_t>;

TEST(SmartsMatch, GraphRowsAreSortedAndOutOfRangeBondsSkipped) {
  const Graph graph = make_graph(carbons(4), {{2, 0, BondOrder::Double},
                                              {0, 9, BondOrder::Single},  // skipped
                                              {0, 1, BondOrder::Triple},
                                              {2, 0, BondOrder::Aromatic},
                                              {3, 3, BondOrder::Single}});
  // Atom 9 does not exist among four carbons, so that bond is dropped and the later ones move up:
  // 0-1 gets index 1, the aromatic 2-0 index 2 and the self bond index 3.
  ASSERT_EQ(graph.bonds().size(), 4u);
  EXPECT_EQ(graph.bonds()[1].order, BondOrder::Triple);
  const auto row0 = graph.row(0);
  // An edge is written as neighbour, then bond index, and the row is sorted by both: atom 1
  // through bond 1, then atom 2 through bonds 0 and 2.
  EXPECT_EQ(std::vector<GraphEdge>(row0.begin(), row0.end()),
            (std::vector<GraphEdge>{{1, 1}, {2, 0}, {2, 2}}));
  // A self bond enters its atom's row at both ends.
  EXPECT_EQ(graph.row(3).size(), 2u);
  // Asking for an atom past the last one gives an empty row, not an error.
  EXPECT_TRUE(graph.row(7).empty());
  // Of parallel bonds the lookup finds the highest bond index.
  ASSERT_NE(graph.bond_between(2, 0), nullptr);
  EXPECT_EQ(graph.bond_between(2, 0)->bond, 2u);
  EXPECT_EQ(graph.bond_between(1, 2), nullptr);
}

TEST(SmartsMatch, SymmetricEmbeddingsAreKept) {
  const Graph graph = make_graph(carbons(2), {{0, 1}});
  // Both directions of a symmetric pattern count as matches of their own; they are not folded into
  // one.
  EXPECT_EQ(matches("CC", graph), (Sequences{{0, 1}, {1, 0}}));
  // Two bonds between the pair would give each mapping twice.
  const Graph doubled = make_graph(carbons(2), {{0, 1}, {0, 1}});
  EXPECT_EQ(matches("CC", doubled), (Sequences{{0, 1}, {1, 0}}));
}

TEST(SmartsMatch, BondExpressionsAgainstBondOrders) {
  struct Case {
    std::string pattern;
    BondOrder order;
    bool found;
  };
  // An unmarked bond takes single, aromatic and unknown orders but no double, triple or polymeric
  // one, while an explicit - refuses aromatic. The two @ cases turn on rings: the only bond of a
  // two-atom graph closes none, so @ fails and !@ holds.
  const std::vector<Case> cases = {
      {"CC", BondOrder::Single, true},      {"CC", BondOrder::Aromatic, true},
      {"CC", BondOrder::Unknown, true},     {"CC", BondOrder::Double, false},
      {"CC", BondOrder::Polymeric, false},  {"CC", BondOrder::Triple, false},
      {"C~C", BondOrder::Polymeric, true},  {"C=C", BondOrder::Double, true},
      {"C=C", BondOrder::Single, false},    {"C:C", BondOrder::Aromatic, true},
      {"C-C", BondOrder::Aromatic, false},  {"C!=C", BondOrder::Single, true},
      {"C!=C", BondOrder::Double, false},   {"C!:C", BondOrder::Quadruple, true},
      {"C@C", BondOrder::Single, false},    {"C!@C", BondOrder::Single, true},
  };
  for (const Case& c : cases) {
    const Graph graph = make_graph(carbons(2), {{0, 1, c.order}});
    EXPECT_EQ(!matches(c.pattern, graph).empty(), c.found)
        << c.pattern << " order " << static_cast<int>(c.order);
  }
}

TEST(SmartsMatch, RecursiveTestFindsTheCarbonylCarbon) {
  // C0(=O1)-C2-O3: only atom 0 is a carbonyl carbon.
  std::vector<GraphAtom> atoms = {element_atom(6), element_atom(8), element_atom(6),
                                  element_atom(8)};
  const Graph graph =
      make_graph(atoms, {{0, 1, BondOrder::Double}, {0, 2}, {2, 3}});
  EXPECT_EQ(atoms_matching("[$(C=O)]", graph), (Atoms{0}));
  // Both oxygens pass the negated recursive test and are removed by the C after the semicolon;
  // atom 0 fails the negation, which leaves atom 2.
  EXPECT_EQ(atoms_matching("[!$(C=O);C]", graph), (Atoms{2}));
  // The inner search may use atoms the outer mapping holds.
  const Graph pair = make_graph(carbons(2), {{0, 1}});
  EXPECT_EQ(matches("[$(CC)]C", pair), (Sequences{{0, 1}, {1, 0}}));
}

TEST(SmartsMatch, ChiralityLabels) {
  std::vector<GraphAtom> atoms = carbons(4);
  atoms[0].chirality = kChiralityR;
  atoms[1].chirality = kChiralityS;
  atoms[2].chirality = kChiralityMixed;
  // The graph has no bonds, so the answers below can come only from the label stored on each atom.
  // Atom 3 keeps its default label.
  const Graph graph = make_graph(atoms, {});
  EXPECT_EQ(atoms_matching("[C@]", graph), (Atoms{0}));
  // The mixed label of atom 2 satisfies neither @ nor @@.
  EXPECT_EQ(atoms_matching("[C@@]", graph), (Atoms{1}));
  // Unknown is false, and true when negated.
  EXPECT_EQ(atoms_matching("[!@]", graph), (Atoms{1, 2, 3}));
}

TEST(SmartsMatch, UnknownAromaticityIsFalseAndNegatedTrue) {
  std::vector<GraphAtom> atoms = carbons(3);
  atoms[0].aromatic = kAromaticYes;
  atoms[1].aromatic = kAromaticNo;  // atoms[2] stays unknown
  const Graph graph = make_graph(atoms, {});
  EXPECT_EQ(atoms_matching("[a]", graph), (Atoms{0}));
  EXPECT_EQ(atoms_matching("[A]", graph), (Atoms{1}));
  EXPECT_EQ(atoms_matching("[c]", graph), (Atoms{0}));
  EXPECT_EQ(atoms_matching("c", graph), (Atoms{0}));
  EXPECT_EQ(atoms_matching("[!a]", graph), (Atoms{1, 2}));
  // Atom 2 appears under both [!a] and [!A]: with its aromaticity unknown, each plain test is
  // false and each negation turns that into true.
  EXPECT_EQ(atoms_matching("[!A]", graph), (Atoms{0, 2}));
  EXPECT_EQ(atoms_matching("[!c]", graph), (Atoms{1, 2}));
  // An upper-case symbol carries no aliphatic test.
  EXPECT_EQ(atoms_matching("C", graph), (Atoms{0, 1, 2}));
}

TEST(SmartsMatch, FormalCharge) {
  std::vector<GraphAtom> atoms = {element_atom(7), element_atom(7), element_atom(8)};
  atoms[0].charge_known = true;
  atoms[0].charge = 1;
  // The charge value stays at its default, which [+0] below reads as a known zero.
  atoms[1].charge_known = true;
  atoms[2].charge_known = false;
  const Graph graph = make_graph(atoms, {});
  EXPECT_EQ(atoms_matching("[+]", graph), (Atoms{0}));
  EXPECT_EQ(atoms_matching("[+0]", graph), (Atoms{1}));
  // Atom 2 has no known charge, so it fails [+0] and passes the negation, next to atom 0 whose
  // charge is +1.
  EXPECT_EQ(atoms_matching("[!+0]", graph), (Atoms{0, 2}));
}

// Two fused six-membered rings sharing the bond 0-5, and a methyl (10) on 2.
Graph fused_bicycle_with_methyl() {
  return make_graph(carbons(11), {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0},
                                  {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 0}, {2, 10}});
}

TEST(SmartsMatch, RingTestsOnAFusedBicycle) {
  const Graph graph = fused_bicycle_with_methyl();
  const Atoms ring_atoms = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Atoms 0 and 5 lie on both six-rings. Each has three ring bonds, for atom 0 those to 1, 5 and
  // 9, while the other ring atoms have two.
  EXPECT_EQ(atoms_matching("[R2]", graph), (Atoms{0, 5}));
  EXPECT_EQ(atoms_matching("[x3]", graph), (Atoms{0, 5}));
  EXPECT_EQ(atoms_matching("[R1]", graph), (Atoms{1, 2, 3, 4, 6, 7, 8, 9}));
  EXPECT_EQ(atoms_matching("[R0]", graph), (Atoms{10}));
  EXPECT_EQ(atoms_matching("[R]", graph), ring_atoms);
  EXPECT_EQ(atoms_matching("[r]", graph), ring_atoms);
  EXPECT_EQ(atoms_matching("[r6]", graph), ring_atoms);
  // The outline of the two rings is itself a ring of ten, but r looks at the smallest ring through
  // an atom, and that is six for each ring atom.
  EXPECT_EQ(atoms_matching("[r10]", graph), (Atoms{}));
  // Unlike R0 and x0, r0 does not pick the atom outside the rings: atom 10 has no smallest ring to
  // compare with.
  EXPECT_EQ(atoms_matching("[r0]", graph), (Atoms{}));
  EXPECT_EQ(atoms_matching("[x0]", graph), (Atoms{10}));
  // Ring bonds: only the methyl bond is outside the rings.
  EXPECT_EQ(matches("C!@C", graph), (Sequences{{2, 10}, {10, 2}}));
  // Of the twelve bonds eleven are ring bonds, and each is found in both directions, which makes
  // 22.
  EXPECT_EQ(matches("C@C", graph).size(), 22u);
}

TEST(SmartsMatch, CountsOfNeighboursHydrogensAndValence) {
  // C0(=C1)(-C2)-C3, C3 carries hydrogens 4 and 5; C6 is bonded to three
  // aromatic bonds and one single bond.
  std::vector<GraphAtom> atoms = carbons(11);
  atoms[4] = element_atom(1);
  atoms[5] = element_atom(1);
  const Graph graph = make_graph(atoms, {{0, 1, BondOrder::Double},
                                         {0, 2},
                                         {0, 3},
                                         {3, 4},
                                         {3, 5},
                                         {6, 7, BondOrder::Aromatic},
                                         {6, 8, BondOrder::Aromatic},
                                         {6, 9, BondOrder::Aromatic},
                                         {6, 10}});
  // Atom 0 gets 2 + 1 + 1 from its double and two single bonds. Atom 6 gets 3 from its three
  // aromatic bonds together and 1 from the single one.
  EXPECT_EQ(atoms_matching("[v4]", graph), (Atoms{0, 6}));
  // Atom 3 has three single bonds, to atoms 0, 4 and 5; bonds to hydrogens count like others.
  EXPECT_EQ(atoms_matching("[v3]", graph), (Atoms{3}));
  EXPECT_EQ(atoms_matching("[H2]", graph), (Atoms{3}));
  // H with a number counts hydrogen neighbours and does not name the element, so the hydrogens 4
  // and 5 are not found here but by [#1] below.
  EXPECT_EQ(atoms_matching("[H1]", graph), (Atoms{}));
  EXPECT_EQ(atoms_matching("[#1]", graph), (Atoms{4, 5}));
  // Compares the two primitives with each other for each count: on this graph, where hydrogens are
  // atoms with bonds of their own, D and X must select the same atoms.
  for (int n = 0; n <= 4; ++n) {
    const std::string d = "[D" + std::to_string(n) + "]";
    const std::string x = "[X" + std::to_string(n) + "]";
    EXPECT_EQ(atoms_matching(d, graph), atoms_matching(x, graph)) << n;
  }
  // Atom 6 has four neighbours and so stays out.
  EXPECT_EQ(atoms_matching("[D3]", graph), (Atoms{0, 3}));
}

TEST(SmartsMatch, ParallelBondsWeighTheHighestIndexedBond) {
  const Graph graph = make_graph(carbons(2), {{0, 1, BondOrder::Single},
                                              {1, 0, BondOrder::Double}});
  // Each atom has two row entries for the pair, and both are weighed as the double bond at index
  // 1: 2 + 2 = 4, where weighing each bond by its own order would give 3.
  EXPECT_EQ(atoms_matching("[v4]", graph), (Atoms{0, 1}));
  // The degree counts row entries, not distinct neighbours.
  EXPECT_EQ(atoms_matching("[D2]", graph), (Atoms{0, 1}));
  // The pair is no ring bond, yet its two entries make a ring of 2.
  EXPECT_EQ(atoms_matching("[R]", graph), (Atoms{}));
  EXPECT_EQ(atoms_matching("[x0]", graph), (Atoms{0, 1}));
  EXPECT_EQ(atoms_matching("[r2]", graph), (Atoms{0, 1}));
  EXPECT_EQ(matches("C=C", graph), (Sequences{{0, 1}, {1, 0}}));
  // Bond tests see just the highest-indexed bond of a pair, so the single bond at index 0 is
  // hidden behind the double one.
  EXPECT_EQ(matches("C-C", graph), (Sequences{}));
}

TEST(SmartsMatch, DisconnectedComponentsNeverShareAnAtom) {
  const Graph two = make_graph(carbons(2), {});
  EXPECT_EQ(matches("C.C", two), (Sequences{{0, 1}, {1, 0}}));
  // Each component fits the lone carbon by itself, but a mapping may hold a graph atom only once.
  const Graph one = make_graph(carbons(1), {});
  EXPECT_EQ(matches("C.C", one), (Sequences{}));
}

TEST(SmartsMatch, EmptyBondTable) {
  std::vector<GraphAtom> atoms = carbons(3);
  atoms[1] = element_atom(7);
  const Graph graph = make_graph(atoms, {});
  EXPECT_EQ(matches("CC", graph), (Sequences{}));
  EXPECT_EQ(matches("C", graph), (Sequences{{0}, {2}}));
  // A graph without atoms gives no match at all, not one empty match.
  EXPECT_EQ(matches("C", make_graph({}, {})), (Sequences{}));
}

TEST(SmartsMatch, NextQueryAtomPrefersMappedNeighboursThenHigherIndex) {
  const Graph graph = make_graph(carbons(1), {});
  // Bonds 0-1, 1-2, 0-2 (the ring closure), 2-3; atom 4 stands alone.
  const SmartsPattern pattern = pattern_of("C1CC1C.C");
  // The maps below name graph atoms up to 4 although this graph has one: what these cases vary is
  // which slots are filled. Slot i belongs to pattern atom i, and an empty slot means it is not
  // mapped yet.
  const Matcher matcher(pattern, graph);
  using Map = std::vector<std::optional<std::uint32_t>>;
  // Atoms 0 and 2 both touch mapped atom 1: the tie goes to 2.
  EXPECT_EQ(matcher.next_query_atom(Map{{}, 0, {}, {}, {}}), 2u);
  // Two mapped neighbours beat the higher atoms 3 and 4.
  EXPECT_EQ(matcher.next_query_atom(Map{0, 1, {}, {}, {}}), 2u);
  // Atom 3 touches mapped atom 2, and that one neighbour outweighs the higher index of atom 4.
  EXPECT_EQ(matcher.next_query_atom(Map{0, 1, 2, {}, {}}), 3u);
  // A new component starts at its highest atom.
  EXPECT_EQ(matcher.next_query_atom(Map{0, 1, 2, 3, {}}), 4u);
  // With nothing mapped all atoms tie at zero neighbours, so the highest index starts the search.
  EXPECT_EQ(matcher.next_query_atom(Map{{}, {}, {}, {}, {}}), 4u);
  // No value is the sign that each pattern atom has its place.
  EXPECT_EQ(matcher.next_query_atom(Map{0, 1, 2, 3, 4}), std::nullopt);
  // Neighbours are listed in the order of the pattern's bonds, so the ring closure to 0 comes
  // after 1 and before 3. The order matters because the search plan anchors an atom at its first
  // mapped neighbour in this list.
  const auto& adjacency = matcher.query_adjacency();
  ASSERT_EQ(adjacency[2].size(), 3u);
  EXPECT_EQ(adjacency[2][0].atom, 1u);
  EXPECT_EQ(adjacency[2][1].atom, 0u);
  EXPECT_EQ(adjacency[2][2].atom, 3u);
  EXPECT_TRUE(adjacency[4].empty());
}

TEST(SmartsMatch, ConstraintsNeedEveryMappedBond) {
  // Triangle 0-1-2 with 1=2 double.
  const Graph graph = make_graph(carbons(4), {{0, 1}, {0, 2}, {1, 2, BondOrder::Double}});
  const SmartsPattern pattern = pattern_of("C1CC1");
  const Matcher matcher(pattern, graph);
  using Map = std::vector<std::optional<std::uint32_t>>;
  // Tries pattern atom 2 on graph atom 2. Only pattern atom 0 is mapped, so the single bond 0-2 is
  // the one bond to check.
  EXPECT_TRUE(matcher.connected_constraints_match(2, 2, Map{0, {}, {}}));
  EXPECT_FALSE(matcher.connected_constraints_match(2, 2, Map{0, 1, {}}));  // 1=2 is double
  EXPECT_FALSE(matcher.connected_constraints_match(2, 3, Map{0, {}, {}}));  // not bonded
  // A three-ring needs all three graph bonds at once, and an unmarked bond refuses the double one
  // wherever the pattern is placed.
  EXPECT_EQ(matches("C1CC1", graph), (Sequences{}));
  // The double bond of the pattern can lie only on 1=2, which fixes its first atom at 0 and lets
  // the other two swap.
  EXPECT_EQ(matches("C1C=C1", graph), (Sequences{{0, 1, 2}, {0, 2, 1}}));
}

// Wraps a carbon in recursive tests; two levels give [$([$(C)])].
std::string nested_pattern(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "[$(";
  text += "C";
  for (std::size_t i = 0; i < levels; ++i) text += ")]";
  return text;
}

TEST(SmartsMatch, DeepestNestingMatches) {
  std::vector<GraphAtom> atoms = {element_atom(7), element_atom(6)};
  const Graph graph = make_graph(atoms, {{0, 1}});
  // 64 levels is the deepest nesting the parser accepts; one more would make pattern_of record a
  // failure.
  EXPECT_EQ(atoms_matching(nested_pattern(64), graph), (Atoms{1}));
  // Nested tests on both sides of a bond: the outer atom must be a carbon joined by some bond to a
  // nitrogen, which is atom 1.
  EXPECT_EQ(atoms_matching("[$([$(C)]~[$([$(N)])])]", graph), (Atoms{1}));
}

// The message is the same general text for whatever limit was hit, so the context entry is what
// tells a reader that match steps ran out.
TEST(SmartsMatch, StepLimitFinding) {
  const core::Diagnostic finding = step_limit_finding();
  EXPECT_EQ(finding.code, core::Code::E(1901));
  EXPECT_EQ(finding.effective_message(), "resource limit exceeded");
  ASSERT_EQ(finding.context.size(), 1u);
  EXPECT_EQ(finding.context[0].label, "limit");
  EXPECT_EQ(finding.context[0].value, "smarts match steps");
}

}  // namespace
}  // namespace trevanix::chem::smarts_match
