// The atom union keeps one bit per atom, never the matches themselves: on a
// lattice whose five-atom paths number in the millions, the search allocates
// a small multiple of the atom count.
#include <gtest/gtest.h>

#include <vector>

#include "smarts_match/graph_fixtures.hpp"
#include "support/alloc_counter.hpp"
#include "trevanix/chem/smarts_match/matcher.hpp"

namespace trevanix::chem::smarts_match {
namespace {

using testing::carbons;
using testing::make_graph;
using testing::pattern_of;
using testing::TestBond;

TEST(SmartsUnionMemory, LatticeUnionAllocatesInProportionToTheAtoms) {
  constexpr std::uint32_t side = 316;
  constexpr std::size_t atoms = std::size_t{side} * side;
  std::vector<TestBond> bonds;
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      const std::uint32_t i = y * side + x;
      if (x + 1 < side) bonds.push_back({i, i + 1});
      if (y + 1 < side) bonds.push_back({i, i + side});
    }
  }
  const Graph graph = make_graph(carbons(atoms), bonds);
  const SmartsPattern pattern = pattern_of("*~*~*~*~*");
  std::size_t allocated = 0;
  std::size_t selected = 0;
  {
    bcif_test::AllocationProbe probe;
    const auto got = matched_atoms(pattern, graph);
    allocated = probe.bytes();
    ASSERT_TRUE(got.ok());
    selected = got.value().size();
  }
  EXPECT_EQ(selected, atoms);
  // Storing the matches would take 5 x 4 bytes for each of about 10^7 paths.
  EXPECT_LT(allocated, 32 * atoms) << allocated << " bytes";
}

}  // namespace
}  // namespace trevanix::chem::smarts_match
