// Long patterns cost time in proportion to their length before any search
// step: parsing and working out the order of the search.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "smarts_match/engine.hpp"
#include "support/cpu_time.hpp"
#include "smarts_match/graph_fixtures.hpp"

namespace trevanix::chem::smarts_match {
namespace {

using testing::carbons;
using testing::make_graph;
using testing::pattern_of;

// Best of five samples of three runs each, for two inputs, the samples of
// the two taken in turn so that a loaded machine weighs on both alike.
template <class Run>
std::pair<double, double> best_seconds(Run&& run, std::size_t small, std::size_t large) {
  double best[2] = {1e30, 1e30};
  for (int i = 0; i < 5; ++i) {
    for (int k = 0; k < 2; ++k) {
      const std::size_t n = k == 0 ? small : large;
      const double start = test_support::process_cpu_seconds();
      run(n);
      run(n);
      run(n);
      best[k] = std::min(best[k], test_support::process_cpu_seconds() - start);
    }
  }
  return {best[0], best[1]};
}

// A chain of `n` carbons with a branch every tenth atom, so that the plan
// has more than one way to go.
std::string chain(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i % 10 == 9 ? "C(O)" : "C";
  return out;
}

// The plan keeps the order of next_query_atom asked afresh at every step
// (most mapped neighbours, ties to the later atom), with the anchor being
// the first mapped neighbour in the atom's adjacency.
TEST(SmartsGrowth, PlanOrderIsTheOrderOfNextQueryAtom) {
  for (const char* text : {"C", "CCC", "C(C)(C)C", "C1CCCCC1", "C.C.C", "CC(=O)O.N",
                           "c1ccccc1CC(N)C(=O)O", "C1CC2CCC1C2.OC(C)C", "[$(CO)]C(N)(O)CC1CC1",
                           "C(C(C(C)C)C)(C(C)C)C"}) {
    const SmartsPattern pattern = pattern_of(text);
    const auto plan = detail::Plan::make(pattern, 0);
    std::vector<std::optional<std::uint32_t>> mapping(pattern.atoms.size());
    mapping[0] = 0;
    std::vector<std::uint32_t> order{0};
    std::vector<std::optional<std::uint32_t>> anchors{std::nullopt};
    while (const auto q = plan->next_query_atom(mapping)) {
      std::optional<std::uint32_t> anchor;
      for (const QueryNeighbour& neighbour : plan->query_adjacency[*q]) {
        if (mapping[neighbour.atom]) {
          anchor = neighbour.atom;
          break;
        }
      }
      order.push_back(*q);
      anchors.push_back(anchor);
      mapping[*q] = 0;
    }
    EXPECT_EQ(plan->order, order) << text;
    EXPECT_EQ(plan->anchor, anchors) << text;
  }
}

TEST(SmartsGrowth, LongChainsArePlannedInLinearTime) {
  // Six carbons in a row: a short chain matches, a long one cannot.
  std::vector<testing::TestBond> bonds;
  for (std::uint32_t i = 0; i + 1 < 6; ++i) bonds.push_back({i, i + 1});
  const Graph graph = make_graph(carbons(6), bonds);
  const auto run = [&](std::size_t n) {
    const SmartsPattern pattern = pattern_of(chain(n));
    const Matcher matcher(pattern, graph);
    EXPECT_EQ(matcher.query_adjacency().size(), n + n / 10);
    EXPECT_TRUE(matcher.find().empty());
    auto atoms = matched_atoms(pattern, graph);
    ASSERT_TRUE(atoms.ok());
    EXPECT_TRUE(atoms->empty());
  };
  // Four times the atoms: linear work costs about 4x, quadratic 16x. The
  // bound sits between them with room for the cache misses a loaded machine
  // adds to the larger input.
  const auto [small, large] = best_seconds(run, 10000, 40000);
  EXPECT_LT(large, 8.0 * small + 0.01) << small << " s for 10,000 atoms, " << large
                                       << " s for 40,000";
  EXPECT_EQ(matched_atoms(pattern_of("CCC"), graph)->size(), 6u);
}

}  // namespace
}  // namespace trevanix::chem::smarts_match
