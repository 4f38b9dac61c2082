// Runs of or-ed predicates on one column: «resid 1 or resid 2 or …» is read as
// one node that stands for the chain it spells (equal to it, with its
// fingerprint and its warnings) and is evaluated as one set lookup, so a
// chain of a million terms costs in proportion to its text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/evaluate.hpp"
#include "support/growth.hpp"
#include "support/read_file.hpp"
#include "trevanix/query/execution/query.hpp"

namespace trevanix::query {
namespace {

ExprPtr run_term(Column c, std::vector<std::string> v) {
  return Expr::make(Expr::ColumnValues{c, std::move(v)});
}
ExprPtr or_node(ExprPtr a, ExprPtr b) { return Expr::make(Expr::Or{std::move(a), std::move(b)}); }

std::string or_chain(const std::string& term, std::size_t n) {
  std::string text;
  text.reserve((term.size() + 4) * n);
  for (std::size_t k = 0; k < n; ++k) {
    if (k > 0) text += " or ";
    text += term;
  }
  return text;
}

TEST(OrRun, HeadRunsAreOneNodeThatEqualsAndHashesAsItsChain) {
  struct Case {
    std::string text;
    ExprPtr chain;     // the left-nested chain the text spells
    std::size_t terms;  // terms held by the root node when it is a run, else 0
  };
  std::vector<Case> cases;
  cases.push_back({"resid 1 or resid 2 3 or resid 4",
                   or_node(or_node(run_term(Column::ResidueId, {"1"}),
                                   run_term(Column::ResidueId, {"2", "3"})),
                           run_term(Column::ResidueId, {"4"})),
                   3});
  cases.push_back({"(name CA) or (name CB)",
                   or_node(run_term(Column::AtomName, {"CA"}), run_term(Column::AtomName, {"CB"})),
                   2});
  // Another column ends the run; what follows is an ordinary chain.
  cases.push_back({"resid 1 or resid 2 or name CA or name CB",
                   or_node(or_node(or_node(run_term(Column::ResidueId, {"1"}),
                                           run_term(Column::ResidueId, {"2"})),
                                 run_term(Column::AtomName, {"CA"})),
                          run_term(Column::AtomName, {"CB"})),
                   0});
  // A run on the right is a nested chain, not a continuation.
  cases.push_back({"resid 1 or (resid 2 or resid 3)",
                   or_node(run_term(Column::ResidueId, {"1"}),
                          or_node(run_term(Column::ResidueId, {"2"}),
                                  run_term(Column::ResidueId, {"3"}))),
                   0});
  for (const Case& c : cases) {
    auto q = Query::compile(c.text);
    ASSERT_TRUE(q.ok()) << c.text;
    const Expr& root = q->expression();
    const auto* run = std::get_if<Expr::ColumnValues>(&root.node);
    EXPECT_EQ(run != nullptr ? run->term_count() : 0, c.terms) << c.text;
    EXPECT_TRUE(root == *c.chain) << c.text;
    EXPECT_TRUE(*c.chain == root) << c.text;
    EXPECT_EQ(q->fingerprint(), fingerprint(*c.chain)) << c.text;
    EXPECT_TRUE(root.clone() == root) << c.text;
  }
  // Terms split differently are different chains.
  const auto a = Query::compile("resid 1 2 or resid 3").value();
  const auto b = Query::compile("resid 1 or resid 2 3").value();
  EXPECT_FALSE(a.expression() == b.expression());
  EXPECT_NE(a.fingerprint(), b.fingerprint());
}

TEST(OrRun, EachTermThatSelectsNothingWarnsOnce) {
  const auto structure = testing::read_structure("1aki.cif");
  ASSERT_TRUE(structure.has_value());
  const core::StructureData& data = structure->data();
  // Each text against the same terms behind a leading «none», which keeps
  // them an ordinary chain evaluated term by term: the same atoms and the
  // same W4003 warnings, one per term that selects nothing on the tree path.
  // Residue numbers and texts stay tree nodes, names become symbol sets on
  // the plan path, and altloc runs split into both.
  struct Case {
    const char* terms;
    std::size_t warnings;
  };
  const Case cases[] = {
      {"resid 1 or resid 999 or resid 2 or resid 998", 2},
      {"resid 999 or resid 998", 2},
      {"resid 1-2 or resid 998-999 or resid 1", 1},
      {"index 0 or index 5000 or index 1:2", 1},
      {"name CA or name XX or name CB", 1},
      {"entity_type polymer or entity_type none", 1},
      {"altloc none or altloc Q", 1},
      {"altloc Q or altloc none or altloc XYZ", 2},
  };
  for (const Case& c : cases) {
    const std::string chained = std::string("none or ") + c.terms;
    ASSERT_EQ(Query::compile(chained)->expression().kind(), Expr::Kind::Or);
    for (const bool planned : {false, true}) {
      SCOPED_TRACE(planned ? "plan" : "tree");
      const auto run = planned ? testing::plan : testing::tree;
      const auto merged = run(data, c.terms, {}, nullptr, {});
      const auto reference = run(data, chained, {}, nullptr, {});
      ASSERT_TRUE(merged.atoms.has_value()) << c.terms;
      EXPECT_EQ(merged.atoms, reference.atoms) << c.terms;
      EXPECT_EQ(testing::count_code(merged.warnings, core::Code::W(4003)),
                testing::count_code(reference.warnings, core::Code::W(4003)))
          << c.terms;
      // The tree evaluator warns per term that selects nothing; the plan
      // warns for symbols the structure lacks, so a known symbol that
      // selects nothing warns on the tree path only.
      if (!planned) {
        EXPECT_EQ(testing::count_code(merged.warnings, core::Code::W(4003)), c.warnings)
            << c.terms;
      }
    }
  }
}

TEST(OrRun, AMillionTermsCostInProportionToTheText) {
  const auto structure = testing::read_structure("1aki.cif");
  ASSERT_TRUE(structure.has_value());
  const core::StructureData& data = structure->data();
  const std::string texts[2] = {or_chain("resid 1", 500000), or_chain("resid 1", 1000000)};
  auto select_all = [&](const std::string& text) {
    auto q = Query::compile(text);
    ASSERT_TRUE(q.ok());
    auto selected = select(*q, data, AnalysisPolicy{}, Groups{}, nullptr);
    ASSERT_TRUE(selected.ok());
    EXPECT_EQ(selected->selection.len(), 9u);
  };
  test_support::expect_proportional([&] { select_all(texts[0]); }, [&] { select_all(texts[1]); });
  // Everything compiling and evaluating the chain allocates, temporaries
  // included (each term's node before it joins the run, the patterns
  // before they merge), stays within a small multiple of its text: nothing
  // is kept per term beyond its value bytes and two offsets.
  const std::size_t bytes = test_support::bytes_during([&] { select_all(texts[1]); });
  EXPECT_LE(bytes, 20 * texts[1].size());
}

}  // namespace
}  // namespace trevanix::query
