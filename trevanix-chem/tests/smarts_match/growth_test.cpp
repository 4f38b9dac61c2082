// Long patterns cost time in proportion to their length before any search
// step: parsing and working out the order of the search.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "smarts_match/graph_fixtures.hpp"

namespace trevanix::chem::smarts_match {
namespace {

using testing::carbons;
using testing::make_graph;
using testing::pattern_of;

// Best of five samples of three runs each, so that a loaded machine does
// not decide the ratio.
template <class Run>
double best_seconds(Run&& run) {
  double best = 1e30;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    run();
    run();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// A chain of `n` carbons with a branch every tenth atom, so that the plan
// has more than one way to go.
std::string chain(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i % 10 == 9 ? "C(O)" : "C";
  return out;
}

TEST(SmartsGrowth, LongChainsArePlannedInLinearTime) {
  // Six carbons in a row: a short chain matches, a long one cannot.
  std::vector<testing::TestBond> bonds;
  for (std::uint32_t i = 0; i + 1 < 6; ++i) bonds.push_back({i, i + 1});
  const Graph graph = make_graph(carbons(6), bonds);
  const auto cost = [&](std::size_t n) {
    std::size_t planned = 0;
    const double seconds = best_seconds([&] {
      const SmartsPattern pattern = pattern_of(chain(n));
      const Matcher matcher(pattern, graph);
      planned = matcher.query_adjacency().size();
      EXPECT_TRUE(matcher.find().empty());
      auto atoms = matched_atoms(pattern, graph);
      ASSERT_TRUE(atoms.ok());
      EXPECT_TRUE(atoms->empty());
    });
    EXPECT_EQ(planned, n + n / 10);
    return seconds;
  };
  const double small = cost(20000);
  const double large = cost(40000);
  EXPECT_LT(large, 2.5 * small + 0.01) << small << " s for 20,000 atoms, " << large
                                       << " s for 40,000";
  EXPECT_EQ(matched_atoms(pattern_of("CCC"), graph)->size(), 6u);
}

}  // namespace
}  // namespace trevanix::chem::smarts_match
