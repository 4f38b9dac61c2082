// Which atom of an accepted pair gains, for both handlers.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "planning/structure_fixture.hpp"
#include "trevanix/spatial/queries/pair_handlers.hpp"

namespace trevanix::spatial {
namespace {

using testing_fixture::finding_text;
using testing_fixture::set_of;

// The handler is called once with the pair (3, 7), and the flag bytes then show which atoms
// gained. An atom gains when it is in the domain and its partner is in the target, and both
// orientations are tried. With both atoms in both sets, both gain; with 9 as the only target,
// neither has a partner that counts.
TEST(WithinPairHandler, BothOrientationsAgainstDomainAndTarget) {
  struct Case {
    std::vector<std::uint32_t> domain;
    std::vector<std::uint32_t> target;
    std::vector<std::uint32_t> flagged;
  };
  const Case cases[] = {
      {{3}, {7}, {3}},
      {{7}, {3}, {7}},
      {{3, 7}, {3, 7}, {3, 7}},
      {{3, 7}, {9}, {}},
  };
  for (const Case& c : cases) {
    const auto domain = set_of(c.domain);
    const auto target = set_of(c.target);
    // Ten slots cover atoms 0 to 9, so both atoms have state and the error slot must stay empty.
    std::vector<std::uint8_t> hits(10, 0);
    ErrorSlot error;
    WithinPairHandler handler(hits, domain, target, error);
    handler(3, 7);
    std::vector<std::uint32_t> flagged;
    for (std::uint32_t a = 0; a < hits.size(); ++a) {
      if (hits[a] != 0) {
        flagged.push_back(a);
      }
    }
    EXPECT_EQ(flagged, c.flagged);
    EXPECT_FALSE(error.has_value());
  }
}

TEST(IsoLayerPairHandler, KeepsTheSmallestSquaredDistance) {
  const auto domain = set_of({3});
  const auto target = set_of({7});
  std::vector<float> nearest(10, std::numeric_limits<float>::infinity());
  ErrorSlot error;
  IsoLayerPairHandler handler(nearest, domain, target, error);
  // The 9.0 and the NaN come after 2.25 to show that neither a larger distance nor a NaN replaces
  // a smaller one already stored.
  for (const float d2 : {4.0F, 2.25F, 9.0F, std::numeric_limits<float>::quiet_NaN()}) {
    handler(NeighborPair{3, 7, d2});
  }
  EXPECT_EQ(nearest[3], 2.25F);
  // Atom 7 is only a target, so its slot keeps the starting infinity.
  EXPECT_EQ(nearest[7], std::numeric_limits<float>::infinity());

  // A stored NaN gives way to the next distance.
  nearest[3] = std::numeric_limits<float>::quiet_NaN();
  handler(NeighborPair{3, 7, 6.0F});
  EXPECT_EQ(nearest[3], 6.0F);
}

TEST(PairHandlers, AnAtomBeyondTheStateIsRecordedAndLaterPairsIgnored) {
  // All three atoms are in both sets, so membership never rejects a pair; only the ten-slot state
  // does.
  const auto domain = set_of({3, 12, 20});
  const auto target = set_of({3, 12, 20});
  {
    std::vector<std::uint8_t> hits(10, 0);
    ErrorSlot error;
    WithinPairHandler handler(hits, domain, target, error);
    handler(3, 12);   // 3 gains, then 12 has no slot
    handler(12, 20);  // ignored: the slot is set
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(finding_text(*error), "E6009 atom=12");
    // The flag written before the failure stays: nothing is rolled back.
    EXPECT_EQ(hits[3], 1);
  }
  {
    std::vector<float> nearest(10, std::numeric_limits<float>::infinity());
    ErrorSlot error;
    IsoLayerPairHandler handler(nearest, domain, target, error);
    handler(NeighborPair{12, 20, 1.0F});  // the first orientation fails at once
    handler(NeighborPair{3, 12, 1.0F});   // ignored
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(finding_text(*error), "E6009 atom=12");
    // Had the second pair been handled, atom 3 would now hold 1.0.
    EXPECT_EQ(nearest[3], std::numeric_limits<float>::infinity());
  }
}

}  // namespace
}  // namespace trevanix::spatial
