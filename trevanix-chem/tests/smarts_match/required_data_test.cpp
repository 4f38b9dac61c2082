/*
 * Checks which structure data a pattern needs but the structure lacks. The answer is the first
 * missing kind in a fixed order, connectivity, aromaticity, formal charges, then stereochemistry,
 * or no value when nothing needed is missing. The second test covers the search beneath it, which
 * asks whether a predicate holds somewhere in an atom's tests.
 */
#include "trevanix/chem/smarts_match/required_data.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smarts_match/graph_fixtures.hpp"

namespace trevanix::chem::smarts_match {
namespace {

using testing::pattern_of;

TEST(SmartsRequiredData, ChecksInOrder) {
  struct Case {
    std::string pattern;
    StructureDataPresent present;
    std::optional<std::string_view> required;
  };
  // The four flags follow the order of the checks.
  const StructureDataPresent bonds_only{true, false, false, false};
  const StructureDataPresent all{true, true, true, true};
  // With bonds alone, [C@+]c lacks three kinds of data and reports aromaticity, the earliest. Even
  // a lone C needs connectivity.
  const std::vector<Case> cases = {
      {"C", {false, true, true, true}, "resolved connectivity"},
      {"[C@+]c", {false, false, false, false}, "resolved connectivity"},
      {"C=C:C@C", bonds_only, std::nullopt},
      {"[R2;r6;x3;v4;D2;X2;H1;#6;*]", bonds_only, std::nullopt},
      {"c", bonds_only, "CCD aromaticity"},
      {"[c]", bonds_only, "CCD aromaticity"},
      {"[A]", bonds_only, "CCD aromaticity"},
      {"[!a]", bonds_only, "CCD aromaticity"},
      {"[C@+]c", bonds_only, "CCD aromaticity"},
      {"[C@+]", bonds_only, "CCD formal charges"},
      {"[C@+]", {true, false, true, false}, "CCD stereochemistry"},
      {"[$(C[$(N[-])])]", {true, true, false, true}, "CCD formal charges"},
      {"C[$(C[$(N[@@])])]", {true, true, true, false}, "CCD stereochemistry"},
      {"[C@+]c", all, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(required_structure_data(pattern_of(c.pattern), c.present), c.required)
        << c.pattern;
  }
}

TEST(SmartsRequiredData, PatternUsesLooksIntoRecursiveTests) {
  const auto is_charge = [](const AtomTest& test) {
    return std::holds_alternative<AtomTest::Charge>(test.value);
  };
  EXPECT_TRUE(pattern_uses(pattern_of("[$(C[$(N[-])])]").atoms[0], is_charge));
  EXPECT_FALSE(pattern_uses(pattern_of("[$(C[$(N[H])])]").atoms[0], is_charge));
  // One alternative of a comma list is enough.
  EXPECT_TRUE(pattern_uses(pattern_of("[C,N+]").atoms[0], is_charge));
}

}  // namespace
}  // namespace trevanix::chem::smarts_match
