// Ring answers against their definition by path searches, and the atom
// union against the union of every match, on random small graphs; then the
// union on large inputs and its step limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "smarts_match/graph_fixtures.hpp"
#include "support/cpu_time.hpp"
#include "trevanix/chem/smarts_match/matcher.hpp"

namespace trevanix::chem::smarts_match {
namespace {

using core::BondOrder;
using testing::carbons;
using testing::element_atom;
using testing::make_graph;
using testing::pattern_of;
using testing::TestBond;

// Ring facts of atom u straight from breadth-first path searches.
struct ReferenceRings {
  // Counts row entries, not neighbours, so parallel bonds to the same ring neighbour each add one.
  std::uint32_t ring_bonds = 0;
  std::optional<std::uint32_t> smallest;
};

// Slow but direct: works out both facts from path_avoiding alone, so that the graph's own ring
// answers can be held against it.
ReferenceRings reference_rings(const Graph& graph, std::uint32_t u) {
  ReferenceRings out;
  const auto row = graph.row(u);
  for (const GraphEdge& e : row) {
    const std::uint32_t v = e.neighbour;
    // A bond is in a ring when its ends stay connected without it. The avoided pair is given lower
    // atom first and shuts all parallel bonds between the two at once.
    if (graph.path_avoiding(u, v, std::nullopt, {std::min(u, v), std::max(u, v)})) {
      ++out.ring_bonds;
    }
  }
  // A ring through u leaves by one row entry and returns by another, so each pair of entries is
  // tried once.
  for (std::size_t i = 0; i < row.size(); ++i) {
    for (std::size_t j = i + 1; j < row.size(); ++j) {
      const std::uint32_t p = row[i].neighbour;
      const std::uint32_t q = row[j].neighbour;
      if (const auto d = graph.path_avoiding(p, q, u, {std::min(u, p), std::max(u, p)})) {
        // The 2 adds the two bonds at u. In a square, the neighbours of a corner are 2 steps apart
        // without it, giving a ring of 4; two parallel bonds lead to the same neighbour at
        // distance 0, giving a ring of 2.
        if (!out.smallest || *d + 2 < *out.smallest) out.smallest = *d + 2;
      }
    }
  }
  return out;
}

// Needs at least one atom, since atoms - 1 is unsigned and would wrap.
Graph random_graph(std::mt19937& rng, std::uint32_t atoms, std::uint32_t bonds) {
  std::uniform_int_distribution<std::uint32_t> pick(0, atoms - 1);
  std::uniform_int_distribution<int> order(0, 6);
  std::uniform_int_distribution<int> element(0, 3);
  std::vector<GraphAtom> graph_atoms;
  // Carbon is listed twice, so about half the atoms are carbon and element tests find something to
  // match.
  const std::uint8_t elements[] = {6, 6, 7, 8};
  for (std::uint32_t i = 0; i < atoms; ++i) {
    GraphAtom atom = element_atom(elements[element(rng)]);
    // Draws of 0 to 3 are folded by 3, so the value 0 comes up twice as often as 1 or 2.
    atom.aromatic = static_cast<std::uint8_t>(element(rng) % 3);
    graph_atoms.push_back(atom);
  }
  std::vector<TestBond> list;
  for (std::uint32_t i = 0; i < bonds; ++i) {
    // Self and parallel bonds on purpose, and now and then a dangling end.
    const std::uint32_t a = pick(rng);
    // The index lies past the last atom, so the graph drops this bond. It takes at least eleven
    // bonds for one to occur.
    const std::uint32_t b = (i % 11 == 10) ? atoms + 3 : pick(rng);
    list.push_back(TestBond{a, b, static_cast<BondOrder>(order(rng))});
  }
  return make_graph(std::move(graph_atoms), list);
}

// Puts the first pattern atom to one graph atom without running a search, so it answers in full
// only for patterns of a single atom.
bool one_atom_matches(const std::string& text, const Graph& graph, std::uint32_t atom) {
  const SmartsPattern pattern = pattern_of(text);
  return Matcher(pattern, graph).atom_matches(0, atom);
}

TEST(SmartsRings, AnswersEqualTheirPathDefinition) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 60; ++round) {
    // Sizes run from 2 to 13 atoms, with up to six more bonds than atoms, so that rings are
    // frequent.
    const std::uint32_t n = 2 + round % 12;
    const Graph graph = random_graph(rng, n, n + static_cast<std::uint32_t>(round % 7));
    for (std::uint32_t u = 0; u < n; ++u) {
      const ReferenceRings expected = reference_rings(graph, u);
      ASSERT_EQ(graph.ring_bond_count(u), expected.ring_bonds) << round << " atom " << u;
      // A ring enters and leaves an atom, so an atom on one has at least two ring bond entries.
      EXPECT_EQ(one_atom_matches("[R]", graph, u), expected.ring_bonds >= 2);
      EXPECT_EQ(one_atom_matches("[r]", graph, u), expected.smallest.has_value())
          << round << " atom " << u;
      // Goes past the largest graph of 13 atoms and down to 0. For an atom on no ring the expected
      // value is empty and equals no size, so each of these patterns must fail there.
      for (std::uint32_t size = 0; size <= 14; ++size) {
        EXPECT_EQ(one_atom_matches("[r" + std::to_string(size) + "]", graph, u),
                  expected.smallest == size)
            << round << " atom " << u << " size " << size;
      }
      for (const GraphEdge& e : graph.row(u)) {
        // A self bond joins no pair of atoms, so the pair question is not asked for it.
        if (e.neighbour == u) continue;
        const bool ring =
            graph.path_avoiding(u, e.neighbour, std::nullopt,
                                {std::min(u, e.neighbour), std::max(u, e.neighbour)})
                .has_value();
        EXPECT_EQ(graph.is_ring_pair(u, e.neighbour), ring);
      }
    }
  }
}

TEST(SmartsRings, PathAvoiding) {
  // Square 0-1-2-3-0 with a tail 3-4.
  const Graph graph = make_graph(carbons(5), {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {3, 4}});
  // The pair {9, 9} names no bond of this graph, so nothing is avoided.
  EXPECT_EQ(graph.path_avoiding(0, 2, std::nullopt, {9, 9}), 2u);
  // With 0-1 shut the way round is 0-3-2-1.
  EXPECT_EQ(graph.path_avoiding(0, 1, std::nullopt, {0, 1}), 3u);
  EXPECT_EQ(graph.path_avoiding(0, 2, 1u, {9, 9}), 2u);
  // Blocking atom 3 and shutting 0-1 takes both ways out of atom 0.
  EXPECT_EQ(graph.path_avoiding(0, 2, 3u, {0, 1}), std::nullopt);
  EXPECT_EQ(graph.path_avoiding(3, 4, std::nullopt, {3, 4}), std::nullopt);
  // A start that is already the goal gives 0, even when that atom is the blocked one.
  EXPECT_EQ(graph.path_avoiding(4, 4, 4u, {3, 4}), 0u);
}

// The union is computed without listing the matches to the caller, so it is held against the plain
// union of what find returns.
TEST(SmartsUnion, EqualsTheUnionOfEveryMatch) {
  const std::vector<std::string> patterns = {
      "CC",         "C~N",        "*~*~*",       "C1CC1",       "[R]~[!R]", "c:c",
      "C.N",        "[$(C=O)]~*", "[r3,r4]*",    "O!=C-N",      "*@*",      "[A;D2]",
      "[$(*~*~*)]", "N(C)C",      "C=,:C",       "[x2]!@*",
  };
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    const std::uint32_t n = 3 + round % 9;
    const Graph graph = random_graph(rng, n, n + static_cast<std::uint32_t>(round % 5));
    for (const std::string& text : patterns) {
      auto parsed = smarts_parse::parse(text);
      if (!parsed.ok()) continue;  // ",:" is no bond expression of this dialect
      const SmartsPattern& pattern = parsed.value();
      std::set<std::uint32_t> expected;
      for (const SmartsMatch& m : Matcher(pattern, graph).find()) {
        expected.insert(m.atoms.begin(), m.atoms.end());
      }
      const auto got = matched_atoms(pattern, graph);
      ASSERT_TRUE(got.ok());
      // The set yields its atoms in ascending order without repeats, so this also requires
      // matched_atoms to return a sorted list free of duplicates.
      EXPECT_EQ(got.value(), std::vector<std::uint32_t>(expected.begin(), expected.end()))
          << text << " round " << round;
    }
  }
}

TEST(SmartsUnion, FindIsSortedAndDuplicateFree) {
  std::mt19937 rng(99);
  for (int round = 0; round < 20; ++round) {
    const Graph graph = random_graph(rng, 8, 12);
    const SmartsPattern pattern = pattern_of("*~*~*");
    const auto found = Matcher(pattern, graph).find();
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
    // Looking at neighbours in the list finds all duplicates only because the list was just shown
    // to be sorted.
    EXPECT_EQ(std::adjacent_find(found.begin(), found.end()), found.end());
    for (const SmartsMatch& m : found) {
      // Three distinct atoms per match, although the graphs contain self bonds that could lead
      // back to the same atom.
      EXPECT_EQ(std::set<std::uint32_t>(m.atoms.begin(), m.atoms.end()).size(), 3u);
    }
  }
}

TEST(SmartsUnion, SquareLatticeSelectsEveryAtom) {
  // 316 x 316 makes 99,856 atoms, and each lies on some path of five, so all of them must come
  // back within the default step limit.
  constexpr std::uint32_t side = 316;
  std::vector<TestBond> bonds;
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      const std::uint32_t i = y * side + x;
      // Only the right and the lower neighbour are joined, so each bond is listed once.
      if (x + 1 < side) bonds.push_back({i, i + 1});
      if (y + 1 < side) bonds.push_back({i, i + side});
    }
  }
  const Graph graph = make_graph(carbons(side * side), bonds);
  const SmartsPattern pattern = pattern_of("*~*~*~*~*");
  const auto got = matched_atoms(pattern, graph);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value().size(), std::size_t{side} * side);
  EXPECT_EQ(got.value().back(), side * side - 1);
}

TEST(SmartsUnion, StepLimitStopsAnExplodingSearch) {
  constexpr std::uint32_t n = 60;
  std::vector<TestBond> bonds;
  for (std::uint32_t a = 0; a < n; ++a) {
    for (std::uint32_t b = a + 1; b < n; ++b) bonds.push_back({a, b});
  }
  // Each pair of the 60 atoms is bonded, so ten different atoms in whatever order form a match: 60
  // x 59 x ... x 51, more than 10^17 mappings.
  const Graph graph = make_graph(carbons(n), bonds);
  const SmartsPattern pattern = pattern_of("*~*~*~*~*~*~*~*~*~*");
  const auto got = matched_atoms(pattern, graph);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().limit, kMatchStepLimit);
  // The steps counted are the work done: the search's CPU time grows in
  // proportion to its limit, so the limit bounds the time too. Best of
  // five, the two limits in turn; a loaded machine slows the caches of one
  // run more than the other, so the bound leaves room above the 2x that
  // work in proportion gives, and a few milliseconds for timer noise.
  constexpr std::uint64_t kLimits[2] = {1'000'000, 2'000'000};
  double best[2] = {1e30, 1e30};
  for (int i = 0; i < 5; ++i) {
    for (int k = 0; k < 2; ++k) {
      const double start = test_support::process_cpu_seconds();
      const auto stopped = matched_atoms(pattern, graph, kLimits[k]);
      best[k] = std::min(best[k], test_support::process_cpu_seconds() - start);
      // Both runs must stop at their own limit, or the times would not measure the limits.
      ASSERT_FALSE(stopped.ok());
      EXPECT_EQ(stopped.error().limit, kLimits[k]);
    }
  }
  EXPECT_LT(best[1], 4.0 * best[0] + 0.01) << best[0] << " s, then " << best[1] << " s";
  // A small limit also counts the steps of recursive tests.
  const SmartsPattern nested = pattern_of("[$(*~*~*~*~*~*~N)]");
  // The graph has no nitrogen, so the inner search keeps trying chains that cannot end, and those
  // tries use up the 1000 steps.
  EXPECT_FALSE(matched_atoms(nested, graph, 1000).ok());
  // Without bonds no chain gets past its first atom, and the same limit is enough.
  EXPECT_TRUE(matched_atoms(nested, make_graph(carbons(6), {}), 1000).ok());
}

TEST(SmartsUnion, RingSizeQueueStepsCount) {
  // One large ring: the ring-size search walks it, counting a step per atom.
  constexpr std::uint32_t n = 2000;
  std::vector<TestBond> bonds;
  // The remainder closes the ring with the bond from 1999 to 0.
  for (std::uint32_t i = 0; i < n; ++i) bonds.push_back({i, (i + 1) % n});
  const Graph graph = make_graph(carbons(n), bonds);
  EXPECT_FALSE(matched_atoms(pattern_of("[r6]"), graph, 5000).ok());
  // [r] asks only whether a ring exists, and must answer for 2000 atoms within the limit that
  // stops [r6]. Walking the ring for each atom would pass 5000 steps at the third one.
  const auto all = matched_atoms(pattern_of("[r]"), graph, 5000);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all.value().size(), n);
  // With the default limit the search runs to its end and finds nothing, as the only ring has 2000
  // atoms.
  EXPECT_TRUE(matched_atoms(pattern_of("[r6]"), graph).value().empty());
}

}  // namespace
}  // namespace trevanix::chem::smarts_match
