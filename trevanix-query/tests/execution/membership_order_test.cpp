// The order of a column predicate's checks: the namespace policy first, then
// the required data, and the values are read only when some atom can be
// selected, so a value that does not read raises nothing over an empty domain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/built_structure.hpp"
#include "support/evaluate.hpp"

namespace trevanix::query {
namespace {

struct Case {
  std::string text;
  std::uint8_t namespace_mode;
  // Over all atoms, then over the empty domain: the finding's code and its
  // first context item, or no finding ("").
  std::string full;
  std::string empty;
};

std::string outcome(const core::StructureData& data, const Case& c,
                    const core::AtomSelection& domain) {
  AnalysisPolicy policy;
  policy.namespace_mode = c.namespace_mode;
  const Groups groups;
  Context context(data, policy, groups, nullptr);
  auto r = context.eval(testing::compiled(c.text).expression(), domain);
  if (r) return "";
  std::string out = r.error().code.text();
  if (!r.error().context.empty()) {
    out += " " + std::string(r.error().context[0].label) + "=" +
           std::string(r.error().context[0].value);
  }
  return out;
}

TEST(MembershipOrder, NamespaceThenRequirementThenValues) {
  const auto data = testing::build({testing::one_residue_chain({testing::AtomSpec{}})});
  const Case cases[] = {
      {"x abc", 1, "TREVANIX-E4002 value=abc", ""},
      {"bfactor 1:x", 1, "TREVANIX-E4002 value=x", ""},
      {"resid A10", 1, "TREVANIX-E4002 value=A10", ""},
      {"model x", 1, "TREVANIX-E4002 value=x", ""},
      // The policy is checked before anything else, domain or not.
      {"chain A", 2, "TREVANIX-E6001", "TREVANIX-E6001"},
      {"resid A10", 2, "TREVANIX-E6001", "TREVANIX-E6001"},
      {"name CA", 2, "TREVANIX-E6001", "TREVANIX-E6001"},
      {"resname ALA", 2, "TREVANIX-E6001", "TREVANIX-E6001"},
      {"auth_name CA", 2, "", ""},
      // The required annotation before the domain is looked at.
      {"segid A", 1, "TREVANIX-E4003 required=requested annotation column",
       "TREVANIX-E4003 required=requested annotation column"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(data, c, core::AtomSelection::all(data.atom_count())), c.full) << c.text;
    EXPECT_EQ(outcome(data, c, core::AtomSelection::empty()), c.empty) << c.text;
  }
}

}  // namespace
}  // namespace trevanix::query
