// The tree evaluator and the plan path on structures built in memory.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/built_structure.hpp"
#include "support/evaluate.hpp"
#include "trevanix/core/annotation/atom_annotations.hpp"
#include "trevanix/query/language/expand/same_residue.hpp"

namespace trevanix::query {
namespace {

using testing::AtomSpec;
using testing::ChainSpec;
using testing::ResidueSpec;
using Atoms = std::vector<std::uint32_t>;

// Tests set just what they vary. The other fields keep the AtomSpec defaults, and several cases
// below rely on those giving a carbon labelled CA.
AtomSpec at(float x, float y = 0.0f, float z = 0.0f) {
  AtomSpec a;
  a.position = {x, y, z};
  return a;
}

// Adds a column with every entry marked present, so values needs one entry per atom. Tests also
// call it again under the same name to replace a column.
template <class T>
void annotate(core::StructureData& data, std::string_view name, std::vector<T> values) {
  const auto n = static_cast<std::uint32_t>(values.size());
  (void)data.annotations.insert(
      name, core::AnnotationColumn<T>(std::move(values), core::ValidityMask::AllPresent{n}));
}

// Checks the context entries in order and by exact count. The size assertion comes before the loop
// because the loop indexes both lists with the expected length.
void expect_finding(const testing::Outcome& o, core::Code code,
                    std::vector<std::pair<std::string, std::string>> context) {
  ASSERT_TRUE(o.finding.has_value());
  EXPECT_EQ(o.finding->code, code) << o.finding->text();
  ASSERT_EQ(o.finding->context.size(), context.size()) << o.finding->text();
  for (std::size_t i = 0; i < context.size(); ++i) {
    EXPECT_EQ(o.finding->context[i].label, context[i].first);
    EXPECT_EQ(o.finding->context[i].value, context[i].second);
  }
}

// Atoms (0,0,0), (3,4,0), (10,0,0) in one residue.
core::StructureData three_points() {
  // The first two atoms are exactly 5 apart, from sides 3 and 4, so a radius of 5 tests that the
  // boundary is included. The third is 10 from the first.
  return testing::build({testing::one_residue_chain({at(0), at(3, 4), at(10)})});
}

TEST(Eval, TargetOfGeometricNodeLivesInTheNodeDomain) {
  const auto data = three_points();
  testing::RecordingResolver resolver(data);
  // The loop calls both evaluators through function pointers, which carry no default arguments, so
  // all five are written out.
  for (const auto& run : {testing::tree, testing::plan}) {
    // The left side narrows the domain to {1, 2} before the right side runs. Atom 0 is then not
    // available as a target and nothing is near an empty target. The global form below brings it
    // back, and atom 1 matches at distance 5.
    EXPECT_EQ(run(data, "index 1 2 and within 5 of index 0", {}, &resolver, {}).atoms, Atoms{});
    EXPECT_EQ(run(data, "index 1 2 and within 5 of (global index 0)", {}, &resolver, {}).atoms,
              Atoms{1});
  }
}

// Inspects the request and not just the result: the target atoms are left out by a flag on a
// single call, not by a second search or a later subtraction.
TEST(Eval, AroundSendsOneWithinRequestWithoutTarget) {
  const auto data = three_points();
  testing::RecordingResolver resolver(data);
  const auto o = testing::tree(data, "around 5 all", {}, &resolver);
  ASSERT_TRUE(o.atoms);
  ASSERT_EQ(resolver.calls.size(), 1u);
  EXPECT_EQ(resolver.calls[0].kind, 0u);
  EXPECT_FALSE(resolver.calls[0].include_target);
  EXPECT_EQ(resolver.calls[0].radius, 5.0f);
  EXPECT_EQ(resolver.calls[0].target, (Atoms{0, 1, 2}));
  EXPECT_EQ(resolver.calls[0].domain, (Atoms{0, 1, 2}));
}

TEST(Eval, GeometricWithoutResolverFailsBeforeItsTarget) {
  const auto data = three_points();
  // The target would fail on the missing segid annotation if it were evaluated.
  for (const char* text : {"within 3 of segid A", "point 0 0 0 1", "around 1 all"}) {
    expect_finding(testing::tree(data, text), core::Code::E(4003),
                   {{"required", "spatial resolver"}});
  }
}

TEST(Eval, DomainsNarrowAndSetOperatorsKeepToThem) {
  const auto data =
      testing::build({testing::one_residue_chain({at(0), at(1), at(2), at(3), at(4), at(5)})});
  const AnalysisPolicy policy;
  const Groups groups;
  Context context(data, policy, groups, nullptr);
  const auto domain = core::AtomSelection::from_sorted({3, 4, 5});
  EXPECT_EQ(testing::members(context.eval(testing::compiled("all").expression(), domain).value()),
            (Atoms{3, 4, 5}));
  // Negation is the complement within the domain, not within the structure: {3, 4, 5} without
  // itself is empty, although atoms 0 to 2 exist.
  EXPECT_TRUE(context.eval(testing::compiled("not all").expression(), domain).value().is_empty());
  EXPECT_EQ(
      testing::members(context.eval(testing::compiled("not index 4").expression(), domain).value()),
      (Atoms{3, 5}));
  EXPECT_EQ(testing::members(
                context.eval(testing::compiled("global index 0").expression(), domain).value()),
            (Atoms{0}));
  // Nothing left for the right side: a bonded operand raises nothing.
  EXPECT_EQ(testing::tree(data, "none and bonded all").atoms, Atoms{});
  // There are six atoms, so index 9 matches none and the right side is skipped like after "none".
  // Had it run, the missing bond graph would have been a finding.
  EXPECT_EQ(testing::tree(data, "index 9 and bonded all").atoms, Atoms{});
  // Both sides of a disjunction run, so the right side's finding comes out.
  expect_finding(testing::tree(data, "all or bonded all"), core::Code::E(4003),
                 {{"required", "bond graph"}});
  // All atoms are named CA here, so the left side already selects everything. The plan must still
  // report the missing column of the right side.
  expect_finding(testing::plan(data, "name CA or segid A"), core::Code::E(4003),
                 {{"required", "requested annotation column"}, {"annotation", "segid"}});
}

// Warnings come in evaluation order and are not merged: the unknown group is reported once per
// mention, then the index that matches no atom. None of them stops the query, so atom 0 is still
// selected.
TEST(Eval, WarningsOfEmptyValuesAndUnknownGroups) {
  const auto data = three_points();
  const auto o = testing::tree(data, "group g or group g or index 7 or index 0");
  ASSERT_TRUE(o.atoms);
  EXPECT_EQ(*o.atoms, Atoms{0});
  ASSERT_EQ(o.warnings.size(), 3u);
  EXPECT_EQ(o.warnings[0].context_value("group"), "g");
  EXPECT_EQ(o.warnings[1].context_value("group"), "g");
  EXPECT_EQ(o.warnings[2].code, core::Code::W(4003));
  EXPECT_TRUE(o.warnings[2].context.empty());
  // Once the group is known it is cut to the domain: {1, 2} within {0, 1} leaves atom 1.
  Groups groups{{"g", core::AtomSelection::from_sorted({1, 2})}};
  EXPECT_EQ(testing::tree(data, "index 0 1 and group g", {}, nullptr, groups).atoms, Atoms{1});
}

TEST(Eval, ComparisonsOfWidenedFloats) {
  // The next float after 100, about 100.0000076. It must count as different from 100, so any
  // tolerance in the comparison would fail the two checks on equality below.
  const float above = std::nextafter(100.0f, 200.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto data =
      testing::build({testing::one_residue_chain({at(100), at(above), at(nan), at(-2)})});
  EXPECT_EQ(testing::tree(data, "x == 100").atoms, Atoms{0});
  // Atom 2 has a NaN coordinate and is left out even here, although NaN != 100 is true in C++. A
  // missing number satisfies no comparison.
  EXPECT_EQ(testing::tree(data, "x != 100").atoms, (Atoms{1, 3}));
  EXPECT_EQ(testing::tree(data, "prop abs x > 1").atoms, (Atoms{0, 1, 3}));
  EXPECT_EQ(testing::tree(data, "x < 0").atoms, Atoms{3});
  EXPECT_EQ(testing::tree(data, "x 1.1").atoms, Atoms{});
}

// The float nearest to 1.55 widens to about 1.54999995, which differs from the double 1.55, so the
// exact value selects nothing and a range is needed to find the nitrogen.
TEST(Eval, RadiusIsTheWidenedFloat) {
  AtomSpec nitrogen = at(0);
  nitrogen.element = 7;
  const auto data = testing::build({testing::one_residue_chain({nitrogen, at(1)})});
  EXPECT_EQ(testing::tree(data, "radius 1.55").atoms, Atoms{});
  EXPECT_EQ(testing::tree(data, "radius 1.5:1.6").atoms, Atoms{0});
  // The mass does equal the decimal as typed, so it must not be routed through a float like the
  // radius.
  EXPECT_EQ(testing::tree(data, "mass 14.007").atoms, Atoms{0});
  // bynum counts from one, where index counts from zero. The model number and modelindex differ in
  // the same way below.
  EXPECT_EQ(testing::tree(data, "bynum 1").atoms, Atoms{0});
  EXPECT_EQ(testing::tree(data, "id 2").atoms, Atoms{1});
  EXPECT_EQ(testing::tree(data, "model 1").atoms, (Atoms{0, 1}));
  EXPECT_EQ(testing::tree(data, "model 2").atoms, Atoms{});
  EXPECT_EQ(testing::tree(data, "modelindex 0").atoms, (Atoms{0, 1}));
  EXPECT_EQ(testing::tree(data, "prop model > 1").atoms, Atoms{});
}

// Atom 0 comes out both as protein, from its chain, and as ligand, from its component kind. The
// kind adds a category and does not take the chain's away.
TEST(Eval, ComponentKindsAddToChainAndEntity) {
  // Atom 0: kind 5 in a protein chain; atoms 1 to 3 carry roles.
  AtomSpec h = at(3);
  h.element = 1;
  auto data = testing::build({testing::one_residue_chain({at(0), at(1), at(2), h})});
  annotate<std::int64_t>(data, "component_kind", {5, 1, 1, 1});
  // Atoms 1 and 3 have the same kind and the same role, 0x10, so the side chain result {1} rests
  // on the element: the hydrogen is left out.
  annotate<std::int64_t>(data, "polymer_atom_role", {0, 0x10, 0x40000, 0x10});
  EXPECT_EQ(testing::tree(data, "protein").atoms, (Atoms{0, 1, 2, 3}));
  EXPECT_EQ(testing::tree(data, "ligand").atoms, Atoms{0});
  EXPECT_EQ(testing::tree(data, "sidechain").atoms, Atoms{1});
  EXPECT_EQ(testing::tree(data, "backbone").atoms, Atoms{});
  EXPECT_EQ(testing::tree(data, "ion").atoms, Atoms{});
}

TEST(Eval, ComponentNamesStandInForMissingKinds) {
  // No polymer or entity kinds, as the PDB reader records them.
  auto chain = [](std::string residue, std::uint8_t element = 6) {
    AtomSpec a = at(0);
    a.element = element;
    ChainSpec c = testing::one_residue_chain({a}, std::move(residue));
    c.polymer = core::PolymerKind::None;
    c.entity = core::EntityKind::Unknown;
    return c;
  };
  // One atom per chain, so atom numbers equal positions in this list: MSE is atom 4 and must count
  // as protein beside ALA.
  auto data =
      testing::build({chain("ALA"), chain("DA"), chain("HOH", 8), chain("HEM"), chain("MSE")});
  EXPECT_EQ(testing::tree(data, "protein").atoms, (Atoms{0, 4}));
  EXPECT_EQ(testing::tree(data, "nucleic").atoms, Atoms{1});
  EXPECT_EQ(testing::tree(data, "water").atoms, Atoms{2});
  EXPECT_EQ(testing::tree(data, "ligand").atoms, Atoms{3});
  EXPECT_EQ(testing::tree(data, "polymer").atoms, (Atoms{0, 1, 4}));
  // A usable component kind wins over the name.
  annotate<std::int64_t>(data, "component_kind", {0, 0, 0, 0, 0});
  // The column is present for all atoms with kind 0, so names are no longer consulted: ALA stops
  // being protein and HEM stops being a ligand.
  EXPECT_EQ(testing::tree(data, "protein").atoms, Atoms{});
  EXPECT_EQ(testing::tree(data, "ligand").atoms, Atoms{});
}

TEST(Eval, RequiredDataFindings) {
  auto data = three_points();
  const AnalysisPolicy policy;
  const Groups groups;
  Context context(data, policy, groups, nullptr);
  // The domain is empty, yet the finding must come out: required data is checked before the atoms
  // are looked at. An "and" with an empty left side differs, since it does not evaluate its right
  // side at all.
  auto backbone =
      context.eval(testing::compiled("backbone").expression(), core::AtomSelection::empty());
  ASSERT_FALSE(backbone.ok());
  EXPECT_EQ(backbone.error().context_value("required"), "CCD component annotations");
  expect_finding(testing::tree(data, "segid A"), core::Code::E(4003),
                 {{"required", "requested annotation column"}, {"annotation", "segid"}});
  expect_finding(testing::plan(data, "segid A"), core::Code::E(4003),
                 {{"required", "requested annotation column"}, {"annotation", "segid"}});
  AnalysisPolicy explicit_names;
  // In this mode a plain "chain" or "resname" is refused with E6001, and the name has to say which
  // namespace it means, as auth_chain does.
  explicit_names.namespace_mode = 2;
  for (const auto& run : {testing::tree, testing::plan}) {
    expect_finding(run(data, "chain A", explicit_names, nullptr, {}), core::Code::E(6001), {});
    // The inner selection is empty, so a result could be given without reading the column. The
    // refusal must still come, which keeps the outcome independent of the atoms.
    expect_finding(run(data, "same resname as none", explicit_names, nullptr, {}),
                   core::Code::E(6001), {});
    EXPECT_EQ(run(data, "same auth_resname as none", explicit_names, nullptr, {}).atoms, Atoms{});
    EXPECT_EQ(run(data, "auth_chain A", explicit_names, nullptr, {}).atoms, (Atoms{0, 1, 2}));
  }
  expect_finding(testing::tree(data, "bonded index 0"), core::Code::E(4003),
                 {{"required", "bond graph"}});
  // Zero steps follow no bond, but the bond graph is required all the same.
  expect_finding(testing::tree(data, "bonded 0 index 0"), core::Code::E(4003),
                 {{"required", "bond graph"}});
  expect_finding(testing::tree(data, "aromatic"), core::Code::E(4003),
                 {{"required", "aromatic bond annotations"}});
  expect_finding(testing::tree(data, "chirality R"), core::Code::E(4003),
                 {{"required", "CCD stereochemistry"}});

  // With kinds present, the side chain query gets past its first requirement and fails on the next
  // one, the atom roles. The ion query needs no roles and returns an empty result.
  annotate<std::int64_t>(data, "component_kind", {1, 1, 1});
  expect_finding(testing::tree(data, "sidechain"), core::Code::E(4003),
                 {{"required", "explicit CCD polymer atom-role annotations"}});
  EXPECT_EQ(testing::tree(data, "ion").atoms, Atoms{});
  // A charge column of truth values is a type error, E4002, and not missing data, E4003. The
  // column of doubles below replaces it and the comparison works.
  annotate<bool>(data, "charge", {true, false, true});
  expect_finding(testing::tree(data, "charge 1"), core::Code::E(4002), {{"annotation", "charge"}});
  expect_finding(testing::tree(data, "prop charge > 0"), core::Code::E(4002),
                 {{"annotation", "charge"}});
  annotate<double>(data, "charge", {0.5, -1.0, 2.0});
  EXPECT_EQ(testing::tree(data, "prop charge > 0").atoms, (Atoms{0, 2}));
}

TEST(Eval, AtomAddressingReadsTheLabelNameWithoutAuthorNames) {
  ChainSpec chain;
  ResidueSpec r5;
  r5.seq = 5;
  r5.label_seq = 50;
  r5.atoms = {at(0), at(1)};
  r5.atoms[1].name = "CB";
  // A copy with the same numbers and atom names, differing by insertion code alone. "atom S1 5 CA"
  // must return atom 0 and not atom 2, so an address without a code means the residue without one.
  ResidueSpec r5a = r5;
  r5a.icode = "A";
  chain.residues = {r5, r5a};
  auto data = testing::build({chain});
  const core::SymbolId seg = testing::intern(data, "S1");
  annotate<core::SymbolId>(data, "segid", {seg, seg, seg, seg});
  EXPECT_EQ(testing::tree(data, "atom S1 5 CA").atoms, Atoms{0});
  EXPECT_EQ(testing::tree(data, "atom S1 5 CB").atoms, Atoms{1});
  EXPECT_EQ(testing::tree(data, "atom S2 5 CA").atoms, Atoms{});
  AnalysisPolicy label;
  // Mode 0 reads label numbers, so the same residue is now 50 and the number 5 finds nothing.
  label.namespace_mode = 0;
  EXPECT_EQ(testing::tree(data, "atom S1 50 CA", label).atoms, Atoms{0});
  EXPECT_EQ(testing::tree(data, "atom S1 5 CA", label).atoms, Atoms{});
  // Author names win where they are stored.
  AtomSpec named = at(0);
  named.auth_name = "XX";
  auto with_auth = testing::build({testing::one_residue_chain({named, at(1)})});
  for (const auto& run : {testing::tree, testing::plan}) {
    EXPECT_EQ(run(with_auth, "name XX", {}, nullptr, {}).atoms, Atoms{0});
    // The fallback works per atom. Atom 0 is labelled CA too but is known by its author name XX,
    // while atom 1 has no author name and answers to its label.
    EXPECT_EQ(run(with_auth, "name CA", {}, nullptr, {}).atoms, Atoms{1});
    EXPECT_EQ(run(with_auth, "label_name CA", {}, nullptr, {}).atoms, (Atoms{0, 1}));
  }
}

// Zero and negative zero compare equal as floats but differ in the sign bit, so atom 1 is not in
// the group of atom 0. Atom 2 keeps the default B factor, which is positive zero.
TEST(Eval, SameValueIsSameBitPattern) {
  AtomSpec zero = at(0);
  zero.b_factor = 0.0f;
  AtomSpec negative_zero = at(1);
  negative_zero.b_factor = -0.0f;
  AtomSpec other_zero = at(2);
  const auto data = testing::build({testing::one_residue_chain({zero, negative_zero, other_zero})});
  for (const auto& run : {testing::tree, testing::plan}) {
    EXPECT_EQ(run(data, "same bfactor as index 0", {}, nullptr, {}).atoms, (Atoms{0, 2}));
  }
}

// Whole residues of the inner atoms, cut to the domain: block domains read
// only the residues wanted, other domains take the general form; both agree
// on residues of several chains and on domains that cut residues.
TEST(Eval, SameResidueCutToEveryDomainForm) {
  // Chain A: residues {0,1,2} {3,4} {5,6,7}; chain B: {8,9} {10,11,12}.
  const auto residue = [](std::uint32_t first, std::uint32_t count) {
    ResidueSpec r;
    for (std::uint32_t a = first; a < first + count; ++a) r.atoms.push_back(at(float(a)));
    return r;
  };
  ChainSpec a;
  a.residues = {residue(0, 3), residue(3, 2), residue(5, 3)};
  ChainSpec b;
  b.label = b.auth = "B";
  b.residues = {residue(8, 2), residue(10, 3)};
  const auto data = testing::build({a, b});
  using core::AtomSelection;
  // Touches three residues, {0, 1, 2}, {8, 9} and {10, 11, 12}, and leaves {3, 4} and {5, 6, 7}
  // out.
  const AtomSelection scattered = AtomSelection::from_sorted({1, 9, 12});
  // Ranges exclude their end: range(1, 11) is atoms 1 to 10, so it cuts atom 0 from the first
  // residue and 11 and 12 from the last. In the sparse case atom 6 drops out because no inner atom
  // lies in its residue.
  const struct {
    const char* name;
    AtomSelection domain;
    AtomSelection inner;
    Atoms atoms;
  } cases[] = {
      {"all, residues of both chains", AtomSelection::all(13), scattered,
       {0, 1, 2, 8, 9, 10, 11, 12}},
      {"range cutting the first and last residues", AtomSelection::range(1, 11), scattered,
       {1, 2, 8, 9, 10}},
      {"inner run across a residue border", AtomSelection::range(4, 13),
       AtomSelection::range(4, 6), {4, 5, 6, 7}},
      {"inner residue outside the range", AtomSelection::range(5, 13), AtomSelection::range(1, 2),
       {}},
      {"runs", AtomSelection::from_sorted({0, 1, 2, 9, 10}), scattered, {0, 1, 2, 9, 10}},
      {"sparse list", AtomSelection::indices({2, 6, 11}), scattered, {2, 11}},
      {"empty inner", AtomSelection::all(13), AtomSelection::empty(), {}},
  };
  for (const auto& c : cases) {
    // Calls the expansion directly, because a query text would not let the test choose how the
    // domain and the inner selection are stored.
    EXPECT_EQ(testing::members(same_residue(data, c.domain, c.inner)), c.atoms) << c.name;
  }
}

TEST(Eval, SameResidueNumberKeysOnNumberAndCode) {
  ChainSpec chain;
  // Two atoms per residue: 184 is atoms 0 and 1, 184A is 2 and 3, 185 is 4 and 5. Chain B repeats
  // them as 6 to 11.
  for (const auto& [seq, code] :
       std::vector<std::pair<int, std::string>>{{184, ""}, {184, "A"}, {185, ""}}) {
    ResidueSpec r;
    r.seq = seq;
    r.icode = code;
    r.atoms = {at(0), at(1)};
    chain.residues.push_back(r);
  }
  ChainSpec other = chain;
  other.label = other.auth = "B";
  const auto data = testing::build({chain, other});
  for (const auto& run : {testing::tree, testing::plan}) {
    // The number and code are compared as values, so the match reaches into chain B. "same
    // residue" below means the one residue and stays at {2, 3}.
    EXPECT_EQ(run(data, "same resid as index 0", {}, nullptr, {}).atoms, (Atoms{0, 1, 6, 7}));
    EXPECT_EQ(run(data, "same resid as index 2", {}, nullptr, {}).atoms, (Atoms{2, 3, 8, 9}));
    EXPECT_EQ(run(data, "same residue as index 2", {}, nullptr, {}).atoms, (Atoms{2, 3}));
    EXPECT_EQ(run(data, "same chain as index 2", {}, nullptr, {}).atoms, (Atoms{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(run(data, "same entity as index 7", {}, nullptr, {}).atoms,
              (Atoms{6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(run(data, "resid 184", {}, nullptr, {}).atoms, (Atoms{0, 1, 6, 7}));
    // Residues order by number and then by code, with no code first: 184, 184A, 185. A range from
    // 184A therefore leaves out plain 184.
    EXPECT_EQ(run(data, "resid 184A-185", {}, nullptr, {}).atoms,
              (Atoms{2, 3, 4, 5, 8, 9, 10, 11}));
  }
}

TEST(Eval, BondedTraversal) {
  // Water: O(0) H(1) H(2); a chain of carbons 3-4-5-6; a lone oxygen 7.
  auto oxygen = [](float x) {
    AtomSpec a = at(x);
    a.element = 8;
    a.name = "O";
    return a;
  };
  auto hydrogen = [](float x) {
    AtomSpec a = at(x);
    a.element = 1;
    a.name = "H1";
    return a;
  };
  ChainSpec water = testing::one_residue_chain({oxygen(0), hydrogen(1), hydrogen(2)}, "HOH");
  ChainSpec carbons = testing::one_residue_chain({at(3), at(4), at(5), oxygen(6)}, "LIG");
  auto data = testing::build({water, carbons});
  // The atoms run from 0 to 6, so the bond to 99 points at no atom. Walks that reach atom 6 must
  // ignore it.
  testing::set_bonds(data, {{0, 1}, {0, 2}, {3, 4}, {4, 5}, {5, 6}, {6, 99}});
  for (const auto& run : {testing::tree, testing::plan}) {
    // The left side limits the walk to the water, so oxygen 6 is neither a target nor reached.
    EXPECT_EQ(run(data, "resname HOH and bonded 2 element O", {}, nullptr, {}).atoms,
              (Atoms{0, 1, 2}));
    EXPECT_EQ(run(data, "bonded index 3", {}, nullptr, {}).atoms, (Atoms{3, 4}));
    EXPECT_EQ(run(data, "bonded 2 index 3", {}, nullptr, {}).atoms, (Atoms{3, 4, 5}));
    // The walk ends when no new atom turns up, after three steps here, so a huge count costs no
    // more and gives the whole fragment.
    EXPECT_EQ(run(data, "bonded 100000 index 3", {}, nullptr, {}).atoms, (Atoms{3, 4, 5, 6}));
    EXPECT_EQ(run(data, "bonded 0 index 3 4", {}, nullptr, {}).atoms, (Atoms{3, 4}));
    EXPECT_EQ(run(data, "same fragment as index 1", {}, nullptr, {}).atoms, (Atoms{0, 1, 2}));
    EXPECT_EQ(run(data, "bonded none", {}, nullptr, {}).atoms, Atoms{});
  }
}

TEST(Eval, AromaticFromBondsOrAnnotation) {
  auto data = three_points();
  testing::set_bonds(data, {{0, 2}}, core::BondOrder::Aromatic);
  EXPECT_EQ(testing::tree(data, "aromatic").atoms, (Atoms{0, 2}));
  // An integer column under this name selects nothing, but it still hides the aromatic bond
  // between 0 and 2. Unlike charge, the wrong type is not a finding.
  annotate<std::int64_t>(data, "aromatic", {1, 1, 1});
  EXPECT_EQ(testing::tree(data, "aromatic").atoms, Atoms{});
  annotate<bool>(data, "aromatic", {false, true, false});
  EXPECT_EQ(testing::tree(data, "aromatic").atoms, Atoms{1});
}

TEST(Eval, ChiralityIgnoresAsciiCase) {
  auto data = three_points();
  const core::SymbolId r = testing::intern(data, "R");
  const core::SymbolId s = testing::intern(data, "S");
  const core::SymbolId mixed = testing::intern(data, "mixed");
  // Case is ignored in both directions: a lower case query meets a stored capital, and MIXED meets
  // a stored lower case word.
  annotate<core::SymbolId>(data, "chirality", {r, s, mixed});
  EXPECT_EQ(testing::tree(data, "chirality r").atoms, Atoms{0});
  EXPECT_EQ(testing::tree(data, "chirality s").atoms, Atoms{1});
  EXPECT_EQ(testing::tree(data, "chirality MIXED").atoms, Atoms{2});
}

TEST(Eval, SmartsMatchesWholeStructureThenDomain) {
  // A carbon-oxygen pair 0-1 and a lone carbon 2.
  AtomSpec o = at(1);
  o.element = 8;
  auto data = testing::build({testing::one_residue_chain({at(0), o, at(2)})});
  expect_finding(testing::tree(data, "smarts CO"), core::Code::E(4003),
                 {{"required", "resolved connectivity"}});
  testing::set_bonds(data, {{0, 1}});
  EXPECT_EQ(testing::tree(data, "smarts CO").atoms, (Atoms{0, 1}));
  // The pattern needs carbon 0, which the domain leaves out. Atom 1 is still found because
  // matching runs on the whole structure and the cut comes afterwards.
  EXPECT_EQ(testing::tree(data, "index 1 2 and smarts CO").atoms, Atoms{1});
}

}  // namespace
}  // namespace trevanix::query
