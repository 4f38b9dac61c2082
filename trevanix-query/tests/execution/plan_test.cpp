// Lowering of queries into physical plans, and plan evaluation against the
// tree evaluator.
#include "trevanix/query/execution/plan.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "support/built_structure.hpp"
#include "support/evaluate.hpp"
#include "support/read_file.hpp"
#include "support/small_stack.hpp"
#include "trevanix/core/element/element.hpp"
#include "trevanix/core/symbol/canonical.hpp"

namespace trevanix::query {
namespace {

using testing::AtomSpec;
using Atoms = std::vector<std::uint32_t>;

// Holds a plan's root and warnings after the query it came from is gone. It owns the root, so
// pointers obtained through as() are good only while the Lowered object lives.
struct Lowered {
  PhysicalExprPtr root;
  std::vector<core::Diagnostic> warnings;
};

// The default mode 1 resolves plain names to the auth columns; mode 0 picks the label columns, and
// mode 2 leaves such a predicate as a tree node, as ColumnsThatStayTreeNodes shows for chain.
Lowered lowered(const core::StructureData& data, std::string_view text,
                std::uint8_t namespace_mode = 1) {
  // q is destroyed on return, so the checks that later read Tree::expr rely on the plan not
  // pointing into it.
  const Query q = testing::compiled(text);
  PhysicalQuery p = plan::plan_query(q, data, namespace_mode);
  return {std::move(p.root), std::move(p.warnings)};
}

// Gives null when the node holds another alternative, so one call serves both as a type check and
// as access. The pointer refers into e and must not be kept from a temporary plan.
template <class T>
const T* as(const PhysicalExpr& e) {
  return std::get_if<T>(&e.node);
}

// Two atoms in one residue HOH: enough to have known names for lowering, which is what the tests
// using it look at rather than selected atoms.
core::StructureData small() {
  AtomSpec n;
  n.name = "N";
  n.element = 7;
  return testing::build({testing::one_residue_chain({n, AtomSpec{}}, "HOH")});
}

// Constants fold upwards: a name the structure lacks becomes None, its negation All, and an or
// with all is All. The warning raised for the missing name survives the folding.
TEST(Plan, FoldsConstantsAndWarnsOnUnknownSymbols) {
  const auto data = small();
  const auto none = lowered(data, "name XYZ");
  EXPECT_NE(as<PhysicalExpr::None>(*none.root), nullptr);
  EXPECT_EQ(testing::count_code(none.warnings, core::Code::W(4003)), 1u);
  const auto negated = lowered(data, "not name XYZ");
  EXPECT_NE(as<PhysicalExpr::All>(*negated.root), nullptr);
  EXPECT_EQ(negated.warnings.size(), 1u);
  EXPECT_NE(as<PhysicalExpr::All>(*lowered(data, "name XYZ or all").root), nullptr);
  // Both sides of a conjunction are lowered, so both warn.
  EXPECT_EQ(lowered(data, "name XYZ and name QQQ").warnings.size(), 2u);

  // One value of the list is known, so the unknown XYZ is dropped without a warning; only a list
  // with no known value warns.
  const auto partial = lowered(data, "name CA XYZ");
  const auto* symbols = as<PhysicalExpr::Symbols>(*partial.root);
  ASSERT_NE(symbols, nullptr);
  EXPECT_EQ(symbols->column, Column::AuthAtomName);
  EXPECT_EQ(symbols->symbols, (std::vector<std::uint32_t>{core::canonical::ids::CA}));
  EXPECT_TRUE(partial.warnings.empty());

  // The all operand vanishes from the conjunction, leaving the category test itself as the root
  // instead of an And.
  const auto category = lowered(data, "all and water");
  const auto* tree = as<PhysicalExpr::Tree>(*category.root);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->expr.kind(), Expr::Kind::Category);
}

// Either written order must give the same shape: the symbol lookup first, the geometric search
// second, so that the search runs on fewer atoms.
TEST(Plan, ConjunctionsRunTheCheaperOperandFirst) {
  const auto data = small();
  for (const char* text :
       {"within 5 of resname HEM and name CA", "name CA and within 5 of resname HEM"}) {
    const auto p = lowered(data, text);
    const auto* a = as<PhysicalExpr::And>(*p.root);
    ASSERT_NE(a, nullptr) << text;
    EXPECT_NE(as<PhysicalExpr::Symbols>(*a->first), nullptr) << text;
    const auto* second = as<PhysicalExpr::Tree>(*a->second);
    ASSERT_NE(second, nullptr) << text;
    EXPECT_EQ(second->expr.kind(), Expr::Kind::Geometric);
  }
  // A run of or-ed names is one symbol set holding both names; mixed
  // columns stay an Or.
  const auto grouped = lowered(data, "(name N or name CA) and resname HOH");
  const auto* a = as<PhysicalExpr::And>(*grouped.root);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(as<PhysicalExpr::Symbols>(*a->second), nullptr);
  const auto* names = as<PhysicalExpr::Symbols>(*a->first);
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(names->symbols.size(), 2u);
  // The Or over two columns counts as dearer than a single symbol set, so it moves to second place
  // although it was written first.
  const auto mixed = lowered(data, "(name O or resname SER) and resname HOH");
  const auto* m = as<PhysicalExpr::And>(*mixed.root);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(as<PhysicalExpr::Or>(*m->second), nullptr);
  EXPECT_NE(as<PhysicalExpr::Symbols>(*m->first), nullptr);
  // The operand of byres is not lowered on its own: the whole expression stays one tree node.
  EXPECT_NE(as<PhysicalExpr::Tree>(*lowered(data, "byres name CA").root), nullptr);
}

// In "byres (name CB) and name CA", running name CA first would leave only CA atoms in the domain,
// so name CB would find nothing to expand from and the result would be empty. "bonded index 0 and
// not index 0" would likewise lose the very atom it starts from.
TEST(Plan, OperandsThatSeeTheirDomainAreNotRunBehindOthers) {
  const auto data = small();
  // Written first, such an operand runs first: the one after it would
  // otherwise narrow the atoms it expands from.
  for (const char* text :
       {"byres (name CB) and name CA", "same residue as name CB and name CA",
        "bonded index 0 and not index 0", "not byres name CB and name CA",
        "(byres name CB or name N) and name CA", "byres name CB and resid 5 and name CA"}) {
    const auto p = lowered(data, text);
    const auto* a = as<PhysicalExpr::And>(*p.root);
    ASSERT_NE(a, nullptr) << text;
    // A symbol set in first place would mean that name CA had been moved ahead of the operand that
    // depends on its domain.
    EXPECT_EQ(as<PhysicalExpr::Symbols>(*a->first), nullptr) << text;
    EXPECT_FALSE(a->second_sees_whole_domain) << text;
  }
  // Over a global operand or target, or without a target, the result is the
  // domain's share of a fixed set, and the cheaper operand goes first.
  for (const char* text :
       {"byres (global name CB) and name CA", "within 5 of (global resname HEM) and name CA",
        "point 1 2 3 4 and name CA"}) {
    // The global keyword makes the inner operand ignore the domain, so narrowing the atoms
    // beforehand cannot change what is expanded from or measured against.
    const auto p = lowered(data, text);
    const auto* a = as<PhysicalExpr::And>(*p.root);
    ASSERT_NE(a, nullptr) << text;
    EXPECT_NE(as<PhysicalExpr::Symbols>(*a->first), nullptr) << text;
    EXPECT_FALSE(a->second_sees_whole_domain) << text;
  }
  // A geometric form written first moves behind the cheaper operand but takes
  // its target within the conjunction's own domain.
  const auto moved = lowered(data, "within 5 of resname HEM and name CA");
  const auto* a = as<PhysicalExpr::And>(*moved.root);
  ASSERT_NE(a, nullptr);
  // The flag is what makes the move legal: the search is tested on the narrowed atoms, while its
  // target is still looked up in the conjunction's full domain. When name CA is written first, the
  // target is meant to see the narrowed domain, so the flag stays off.
  EXPECT_TRUE(a->second_sees_whole_domain);
  EXPECT_FALSE(as<PhysicalExpr::And>(*lowered(data, "name CA and within 5 of resname HEM").root)
                   ->second_sees_whole_domain);
}

// The plan may run a cheaper operand first only where that leaves every
// result as the written order gives it.
TEST(Plan, ConjunctionsSelectWhatTheWrittenOrderSelects) {
  const struct {
    const char* file;
    const char* text;
    // Expected count from the tree evaluator. Without it, two evaluators that were wrong in the
    // same way would still agree.
    std::size_t atoms;
  } cases[] = {
      {"1aki.cif", "byres (name CB) and name CA", 117},
      {"1aki.cif", "same residue as (name CB) and name CA", 117},
      {"1aki.cif", "same resname as (name CB) and name CA", 117},
      {"1aki.cif", "not byres name CB and name CA", 12},
      {"1aki.cif", "(byres name CB or name N) and name CA", 117},
      {"1aki.cif", "byres (global name CB) and name CA", 117},
      {"1aki.cif", "name CA and byres (name CB)", 0},
      {"3o5r.pdb", "heavy and (same chain as (resid 2-312) and label_name C*)", 756},
      {"1GBT.cif", "within 5 of resname GBS and name CA", 13},
      {"1GBT.cif", "around 5 resname GBS and protein and name CA", 13},
      {"1GBT.cif", "name CA and within 5 of resname GBS", 0},
      {"1GBT.cif", "within 5 of (global resname GBS) and name CA", 13},
      {"1GBT.cif", "(within 5 of resname GBS or name N) and name CA", 13},
      {"1GBT.cif", "resname GBS and (within 5 of resname GBS and name C*)", 8},
  };
  // Order matters in pairs of rows: "byres (name CB) and name CA" gives 117 atoms, but with name
  // CA first it gives 0, since no CA atom is named CB. The 12 atoms of the negated row are the CA
  // atoms of residues without a CB.
  for (const auto& c : cases) {
    const auto structure = testing::read_structure(c.file);
    ASSERT_TRUE(structure.has_value()) << c.file;
    const core::StructureData& data = structure->data();
    testing::RecordingResolver resolver(data);
    const auto tree = testing::tree(data, c.text, {}, &resolver);
    const auto plan = testing::plan(data, c.text, {}, &resolver);
    // Stops before the optional is dereferenced, and prints the finding that kept the tree
    // evaluator from giving a result.
    ASSERT_TRUE(tree.atoms) << c.text << ": " << tree.finding->text();
    EXPECT_EQ(tree.atoms->size(), c.atoms) << c.file << ": " << c.text;
    // The optionals themselves are compared, so a plan that fails where the tree succeeds is a
    // mismatch too.
    EXPECT_EQ(plan.atoms, tree.atoms) << c.file << ": " << c.text;
  }
}

// The recording resolver keeps the target and domain of each search, which shows how the atoms
// were found and not just which ones came out.
TEST(Plan, MovedGeometricSearchTakesItsTargetInTheWholeDomain) {
  const auto structure = testing::read_structure("1GBT.cif");
  ASSERT_TRUE(structure.has_value());
  const core::StructureData& data = structure->data();
  testing::RecordingResolver resolver(data);
  const auto plan = testing::plan(data, "within 5 of resname GBS and name CA", {}, &resolver);
  ASSERT_TRUE(plan.atoms);
  // Must hold before calls[0] is read; it also rules out a second search for the same predicate.
  ASSERT_EQ(resolver.calls.size(), 1u);
  const auto gbs = testing::tree(data, "resname GBS").atoms;
  const auto ca = testing::tree(data, "name CA").atoms;
  ASSERT_TRUE(gbs && ca);
  EXPECT_FALSE(gbs->empty());
  // The target is every GBS atom, although none of them needs to be among the CA atoms that were
  // kept.
  EXPECT_EQ(resolver.calls[0].target, *gbs);
  // Only the atoms the cheaper operand kept are searched.
  EXPECT_EQ(resolver.calls[0].domain, *ca);

  // Nothing kept: the search is not asked at all.
  resolver.calls.clear();
  const auto none = testing::plan(data, "within 5 of resname GBS and name XYZ", {}, &resolver);
  // The result is an empty list, not a missing one: selecting nothing is a success here.
  EXPECT_EQ(none.atoms, Atoms{});
  EXPECT_TRUE(resolver.calls.empty());
}

TEST(Plan, ColumnsThatStayTreeNodes) {
  const auto data = small();
  // Reports which alternative the root holds as its position in the node variant.
  const auto kind = [&](std::string_view text, std::uint8_t mode = 1) {
    return lowered(data, text, mode).root->node.index();
  };
  // These two numbers are positions in the PhysicalExpr node variant and must be changed along
  // with it if alternatives are added or reordered before them.
  constexpr std::size_t kSymbols = 5;
  constexpr std::size_t kTree = 6;
  // Plain altloc texts become a symbol set, but one none, empty text or * in the list, in either
  // case of letters, keeps the whole predicate in the tree.
  EXPECT_EQ(kind("altloc A B"), kSymbols);
  EXPECT_EQ(kind("altloc none"), kTree);
  EXPECT_EQ(kind("altloc NONE A"), kTree);
  EXPECT_EQ(kind("altloc ''"), kTree);
  EXPECT_EQ(kind("altloc *"), kTree);
  EXPECT_EQ(kind("icode *"), kTree);
  EXPECT_EQ(kind("icode ?"), kSymbols);
  // With mode 2 the bare chain column is not resolved to label or auth, so no symbol column can be
  // chosen; auth_chain names its column and is lowered as usual.
  EXPECT_EQ(kind("chain A", 2), kTree);
  EXPECT_EQ(kind("auth_chain A", 2), kSymbols);
  EXPECT_EQ(kind("resid 5"), kTree);
  EXPECT_EQ(kind("entity_type water"), kTree);
  const auto chain = lowered(data, "chain A", 1);
  EXPECT_EQ(as<PhysicalExpr::Symbols>(*chain.root)->column, Column::AuthChain);
  EXPECT_EQ(as<PhysicalExpr::Symbols>(*lowered(data, "chain A", 0).root)->column,
            Column::LabelChain);
}

TEST(Plan, ElementValuesBecomeElementCodes) {
  const auto data = small();
  // Returns a copy because the plan dies with the lambda. A root that is not a symbol set gives an
  // empty list, which no expectation here accepts.
  const auto codes = [&](std::string_view text) {
    const auto p = lowered(data, text);
    const auto* s = as<PhysicalExpr::Symbols>(*p.root);
    return s == nullptr ? std::vector<std::uint32_t>{} : s->symbols;
  };
  std::vector<std::string_view> names;
  // Element codes index ELEMENT_SYMBOLS directly, so they can be turned back into names for
  // comparison.
  for (const std::uint32_t z : codes("element C*")) names.push_back(core::ELEMENT_SYMBOLS[z]);
  // Codes need not come in alphabetical order: Cl is 17 and Ca is 20.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string_view>{"C", "Ca", "Cd", "Ce", "Cf", "Cl", "Cm", "Cn",
                                                  "Co", "Cr", "Cs", "Cu"}));
  EXPECT_EQ(codes("element Fe"), (std::vector<std::uint32_t>{26}));
  EXPECT_EQ(codes("element ''"), (std::vector<std::uint32_t>{0}));
  // The 118 elements and code 0, which stands for an unknown element and is also what the empty
  // text selects.
  EXPECT_EQ(codes("element *").size(), 119u);
  // Matching respects letter case, so FE is not Fe; a value that names no element folds to None
  // with one warning.
  for (const char* miss : {"element FE", "element ALA"}) {
    const auto p = lowered(data, miss);
    EXPECT_NE(as<PhysicalExpr::None>(*p.root), nullptr) << miss;
    EXPECT_EQ(p.warnings.size(), 1u) << miss;
  }
}

TEST(Plan, ElementsAgreeOnBothPaths) {
  auto atom = [](std::uint8_t z) {
    AtomSpec a;
    a.element = z;
    return a;
  };
  // Iron, calcium, carbon, chlorine and an unknown element.
  const auto data = testing::build(
      {testing::one_residue_chain({atom(26), atom(20), atom(6), atom(17), atom(0), atom(6)})});
  // The lists are atom positions in the order built above: 0 Fe, 1 Ca, 2 C, 3 Cl, 4 unknown, 5 C.
  // So C* takes 1, 2, 3 and 5, and * takes the unknown atom as well.
  const std::pair<const char*, Atoms> cases[] = {
      {"element Fe", {0}},          {"element FE", {}},
      {"element C*", {1, 2, 3, 5}}, {"element *", {0, 1, 2, 3, 4, 5}},
      {"element ''", {4}},          {"element ALA", {}},
      {"element Ca Cl", {1, 3}},
  };
  for (const auto& [text, atoms] : cases) {
    const auto tree = testing::tree(data, text);
    const auto plan = testing::plan(data, text);
    EXPECT_EQ(tree.atoms, atoms) << text;
    EXPECT_EQ(plan.atoms, atoms) << text;
    EXPECT_EQ(testing::count_code(plan.warnings, core::Code::W(4003)),
              testing::count_code(tree.warnings, core::Code::W(4003)))
        << text;
  }
}

// Atoms 0 to 2 are N, altloc A and altloc B of the first residue; atom 3 is the N of the second,
// which has the insertion code.
TEST(Plan, EvaluationMatchesTheTreeOnTextColumns) {
  using testing::ChainSpec;
  using testing::ResidueSpec;
  ChainSpec a;
  // Label and auth names differ so that reading the wrong chain column would change the result.
  a.label = "A";
  a.auth = "X";
  ResidueSpec ser;
  ser.name = "SER";
  ser.seq = 10;
  AtomSpec alt_a;
  alt_a.altloc = "A";
  AtomSpec alt_b;
  alt_b.altloc = "B";
  // This atom's component differs from its residue's name SER, so label_resname THR must find atom
  // 2 alone.
  alt_b.component = "THR";
  AtomSpec plain;
  plain.name = "N";
  plain.element = 7;
  ser.atoms = {plain, alt_a, alt_b};
  // Copied after the name and number are set, so both residues are SER 10 and only the insertion
  // code tells them apart.
  ResidueSpec ins = ser;
  ins.icode = "A";
  ins.atoms = {plain};
  a.residues = {ser, ins};
  const auto data = testing::build({a});
  const char* texts[] = {"label_resname SER",
                         "label_resname THR",
                         "resname SER",
                         "altloc A",
                         "altloc none",
                         "altloc *",
                         "altloc ''",
                         "icode *",
                         "icode A",
                         "chain X",
                         "label_chain A",
                         "entity 1",
                         "name N and not altloc B",
                         "resname SER and (altloc A or icode A)"};
  for (const char* text : texts) {
    EXPECT_EQ(testing::plan(data, text).atoms, testing::tree(data, text).atoms) << text;
  }
  // Fixed results guard against both paths being wrong together. The * pattern also matches atoms
  // whose altloc or insertion code is empty, hence all four atoms.
  EXPECT_EQ(testing::plan(data, "label_resname THR").atoms, Atoms{2});
  EXPECT_EQ(testing::plan(data, "altloc *").atoms, (Atoms{0, 1, 2, 3}));
  EXPECT_EQ(testing::plan(data, "icode *").atoms, (Atoms{0, 1, 2, 3}));
}

using test_support::on_small_stack;

TEST(Plan, LongOrChainOnBothPaths) {
  const auto structure = testing::read_structure("1aki.cif");
  ASSERT_TRUE(structure.has_value());
  const core::StructureData& data = structure->data();
  // The expected indices and the warning count below are worked out from this atom count.
  ASSERT_EQ(data.atom_count(), 1079u);
  // Compiling, lowering and evaluating all happen on the small stack, so recursion once per term
  // in any of them would overflow it.
  on_small_stack([&] {
    std::string text;
    for (std::uint64_t k = 0; k < 100000; ++k) {
      if (k > 0) text += " or ";
      // Gives 1, 5, 9 and so on up to 399997; only the values up to 1077 exist in the structure.
      text += "index " + std::to_string(4 * k + 1);
    }
    Atoms expected;
    for (std::uint32_t a = 1; a <= 1077; a += 4) expected.push_back(a);
    ASSERT_EQ(expected.size(), 270u);
    // Calls go through function pointers, which carry no default arguments, so all five are
    // spelled out.
    for (const auto& run : {testing::tree, testing::plan}) {
      const auto o = run(data, text, {}, nullptr, {});
      EXPECT_EQ(o.atoms, expected);
      // Each of the 99730 terms past the last atom selects nothing and warns for itself, even
      // where the terms are evaluated as one set.
      EXPECT_EQ(testing::count_code(o.warnings, core::Code::W(4003)), 100000u - 270u);
    }
    // And chains of the same length evaluate without recursion too.
    std::string conjunction;
    for (std::uint64_t k = 0; k < 100000; ++k) {
      if (k > 0) conjunction += " and ";
      // Repeating the same two atoms keeps the domain from becoming empty, so evaluation has atoms
      // to carry through the whole chain.
      conjunction += "index 1 5";
    }
    EXPECT_EQ(testing::tree(data, conjunction).atoms, (Atoms{1, 5}));
    EXPECT_EQ(testing::plan(data, conjunction).atoms, (Atoms{1, 5}));
  });
}

}  // namespace
}  // namespace trevanix::query
