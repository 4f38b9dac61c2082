// Every node kind keeps to the domain it is evaluated in; only global leaves it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/built_structure.hpp"
#include "support/evaluate.hpp"
#include "trevanix/core/annotation/atom_annotations.hpp"

namespace trevanix::query {
namespace {

using testing::AtomSpec;
using Atoms = std::vector<std::uint32_t>;

// With y and z at zero, the distance between two atoms is the difference of their x values.
AtomSpec atom(std::string name, std::uint8_t element, float x) {
  AtomSpec a;
  a.name = std::move(name);
  a.element = element;
  a.position = {x, 0.0f, 0.0f};
  return a;
}

// Evaluates one small query per expression kind in a domain that leaves out half of the atoms, so
// a kind that ignores its domain shows up as extra atoms.
TEST(Domain, EveryKindKeepsToItsDomain) {
  // Residue ALA 1: CA, CB, N; residue GLY 2: CA, C, O; one atom per
  // ångström along x, bonded in a row.
  testing::ChainSpec chain;
  testing::ResidueSpec ala;
  ala.seq = 1;
  ala.atoms = {atom("CA", 6, 0), atom("CB", 6, 1), atom("N", 7, 2)};
  testing::ResidueSpec gly;
  gly.name = "GLY";
  gly.seq = 2;
  gly.atoms = {atom("CA", 6, 3), atom("C", 6, 4), atom("O", 8, 5)};
  chain.residues = {ala, gly};
  auto data = testing::build({chain});
  testing::set_bonds(data, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}});
  const core::SymbolId r = testing::intern(data, "R");
  const core::SymbolId s1 = testing::intern(data, "S1");
  (void)data.annotations.insert(
      "chirality", core::AnnotationColumn<core::SymbolId>(std::vector<core::SymbolId>(6, r),
                                                          core::ValidityMask::AllPresent{6}));
  (void)data.annotations.insert(
      "segid", core::AnnotationColumn<core::SymbolId>(std::vector<core::SymbolId>(6, s1),
                                                      core::ValidityMask::AllPresent{6}));

  const AnalysisPolicy policy;
  // The group holds all six atoms, so the cut to the domain must come from the evaluator and not
  // from the group.
  const Groups groups{{"g", core::AtomSelection::all(6)}};
  testing::RecordingResolver resolver(data);
  // Cuts both residues: atom 1 stays of ALA, atoms 3 and 4 of GLY. Atom 2 is missing between
  // bonded neighbours, which tells a cut result from an uncut one.
  const core::AtomSelection domain = core::AtomSelection::from_sorted({1, 3, 4});

  // For "bonded index 3" the neighbours are 2 and 4, and 2 is outside the domain, which leaves {3,
  // 4}. "byres index 3" loses atom 5 the same way, while "global index 0 2" returns two atoms the
  // domain lacks.
  const struct {
    const char* text;
    Atoms atoms;
  } cases[] = {
      {"all", {1, 3, 4}},         {"none", {}},
      {"all and all", {1, 3, 4}}, {"all or none", {1, 3, 4}},
      {"not index 4", {1, 3}},    {"global index 0 2", {0, 2}},
      {"byres index 3", {3, 4}},  {"same residue as index 1", {1}},
      {"bonded index 3", {3, 4}}, {"within 1.5 of index 3", {3, 4}},
      {"x > 2.5", {3, 4}},        {"name CA", {3}},
      {"group g", {1, 3, 4}},     {"atom S1 2 CA", {3}},
      {"protein", {1, 3, 4}},     {"chirality R", {1, 3, 4}},
      {"smarts C", {1, 3, 4}},
  };
  // One bit per expression kind seen. A kind dropped from the table leaves its bit at zero and
  // fails the comparison after the loop, even when another kind appears twice.
  std::size_t kinds = 0;
  for (const auto& c : cases) {
    const Query q = testing::compiled(c.text);
    kinds |= std::size_t{1} << static_cast<std::size_t>(q.expression().kind());
    Context context(data, policy, groups, &resolver);
    auto selected = context.eval(q.expression(), domain);
    ASSERT_TRUE(selected.ok()) << c.text << ": " << selected.error().text();
    EXPECT_EQ(testing::members(*selected), c.atoms) << c.text;
  }
  // The table names all seventeen kinds.
  EXPECT_EQ(kinds, (std::size_t{1} << 17) - 1);
}

}  // namespace
}  // namespace trevanix::query
