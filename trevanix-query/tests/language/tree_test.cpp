// Trees the parser builds, and the warnings it raises.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "trevanix/chem/smarts_parse/parse.hpp"
#include "trevanix/query/execution/query.hpp"

namespace trevanix::query {
namespace {

// Compiles a text that is expected to be valid and moves the query out of the result. The streamed
// part runs only when the expectation fails, so error() is not read on success.
Query compile(const std::string& text) {
  auto compiled = Query::compile(text);
  EXPECT_TRUE(compiled.ok()) << "«" << text << "» " << compiled.error()[0].text();
  return std::move(compiled).value();
}

ExprPtr cat(Category c) { return Expr::make(Expr::Category{c}); }
ExprPtr all() { return Expr::make(Expr::All{}); }
// Builds a column test with its values as text. This holds for numeric columns too: "x 1" keeps
// the string "1" in the tree.
ExprPtr values(Column c, std::vector<std::string> v) {
  return Expr::make(Expr::ColumnValues{c, std::move(v)});
}
// The comparison is stored with the column on the left, so a query that starts with the number has
// to be given here with its operator mirrored.
ExprPtr cmp(Column c, CompareOp op, double v, bool absolute = false) {
  return Expr::make(Expr::Comparison{c, op, v, absolute});
}
// Wraps one geometric form in the two layers the tree puts around it, Geometry and then Geometric.
ExprPtr geo(Geometry::Form form) { return Expr::make(Expr::Geometric{Geometry{std::move(form)}}); }

TEST(Tree, ShapesOfForms) {
  struct Case {
    std::string text;
    ExprPtr tree;
  };
  std::vector<Case> cases;
  // Pairs a query with the tree it must produce. The expected trees are built by hand from nodes,
  // so they do not depend on the query parser under test.
  auto add = [&](std::string text, ExprPtr tree) {
    cases.push_back({std::move(text), std::move(tree)});
  };

  add("all", all());
  add("NONE", Expr::make(Expr::None{}));
  // Chains nest to the left; "and" binds tighter than "or".
  add("protein and not water or ligand",
      Expr::make(Expr::Or{Expr::make(Expr::And{cat(Category::Protein),
                                               Expr::make(Expr::Not{cat(Category::Water)})}),
                          cat(Category::Ligand)}));
  // With a single operator the grouping is still fixed: the first two terms form the inner Or.
  add("water or ion or lipid",
      Expr::make(Expr::Or{Expr::make(Expr::Or{cat(Category::Water), cat(Category::Ion)}),
                          cat(Category::Lipid)}));
  // Parentheses leave no node of their own behind.
  add("((protein))", cat(Category::Protein));
  add("global not hydrogen",
      Expr::make(Expr::Global{Expr::make(Expr::Not{cat(Category::Hydrogen)})}));
  // The parentheses matter: "byres not water" is refused with E4004, since a modifier does not
  // take a bare "not".
  add("byres (not water)",
      Expr::make(Expr::ByResidue{Expr::make(Expr::Not{cat(Category::Water)})}));
  // The number written first is kept at 64 bits and the operator mirrored.
  add("5 < x", cmp(Column::X, CompareOp::Greater, 5));
  // "1.1 >= y" says the same as "y <= 1.1", hence LessEqual.
  add("1.1 >= y", cmp(Column::Y, CompareOp::LessEqual, 1.1));
  // Equality and inequality read the same from both sides, so mirroring leaves NotEqual as it is.
  add("-inf != z", cmp(Column::Z, CompareOp::NotEqual, -std::numeric_limits<double>::infinity()));
  // A column first holds the 32-bit value, widened exactly.
  add("x > 1.1", cmp(Column::X, CompareOp::Greater, 1.10000002384185791015625));
  add("x>5", cmp(Column::X, CompareOp::Greater, 5));
  add("prop abs charge > 1", cmp(Column::Charge, CompareOp::Greater, 1, true));
  // Mirroring works together with abs: "2 <= Charge" becomes Charge GreaterEqual 2, and the
  // absolute flag is kept.
  add("prop ABS 2 <= Charge", cmp(Column::Charge, CompareOp::GreaterEqual, 2, true));
  // This and the next query use two names for one column, and both must give BFactor.
  add("prop bfactor < 3", cmp(Column::BFactor, CompareOp::Less, 3));
  add("TempFactor == 3", cmp(Column::BFactor, CompareOp::Equal, 3));
  // Values stay as written; only one leading backslash goes.
  add("resname ALA not GLY", values(Column::ResidueName, {"ALA", "not", "GLY"}));
  // The backslash keeps "and" from ending the list of values, which quoting it would not do.
  add("resname \\and", values(Column::ResidueName, {"and"}));
  // After C++ unescaping the query holds two values, a word of two backslashes and an x, and a
  // lone backslash. Each loses one backslash, which leaves "\x" and the empty string.
  add("resname \\\\x \\", values(Column::ResidueName, {"\\x", ""}));
  add("name 'CA B' \"C'A\"", values(Column::AtomName, {"CA B", "C'A"}));
  // An unescaped "or" ends the values of the first column, while the escaped one becomes a value
  // of the second.
  add("name ca or name \\or", Expr::make(Expr::Or{values(Column::AtomName, {"ca"}),
                                                  values(Column::AtomName, {"or"})}));
  add("chain A and x 1", Expr::make(Expr::And{values(Column::Chain, {"A"}),
                                              values(Column::X, {"1"})}));
  // "chain" has a key of its own and is not the key of a column, as label_chain is in the next
  // query.
  add("SAME CHAIN AS all", Expr::make(Expr::Same{SameKey::chain(), all()}));
  add("same label_chain as all",
      Expr::make(Expr::Same{SameKey::column(Column::LabelChain), all()}));
  add("same Entity as all", Expr::make(Expr::Same{SameKey::entity(), all()}));
  add("same resname as all", Expr::make(Expr::Same{SameKey::column(Column::ResidueName), all()}));
  // The word after "bonded" is no number, so the count falls back to 1 and "x 1" is parsed as the
  // operand.
  add("bonded x 1", Expr::make(Expr::Bonded{1, values(Column::X, {"1"})}));
  add("bonded 3 all", Expr::make(Expr::Bonded{3, all()}));
  add("bonded 0 all", Expr::make(Expr::Bonded{0, all()}));
  // The largest unsigned 32-bit count, written with a plus sign, is still accepted.
  add("bonded +4294967295 all", Expr::make(Expr::Bonded{4294967295u, all()}));
  // The hyphen belongs to the residue number; an atom selector takes exactly one residue here, not
  // a range.
  add("atom A -5 CA", Expr::make(Expr::Atom{"A", -5, "CA"}));
  add("group 'my group'", Expr::make(Expr::Group{"my group"}));
  add("chirality R", Expr::make(Expr::Chirality{"R"}));
  add("within 5 of all", geo(Geometry::Within{5, all()}));
  add("beyond 5 OF all", geo(Geometry::Beyond{5, all()}));
  add("around 5 all", geo(Geometry::Around{5, all()}));
  add("sphzone 2 all", geo(Geometry::SphericalZone{2, all()}));
  add("sphlayer 1 2 all", geo(Geometry::SphericalLayer{1, 2, all()}));
  add("isolayer 1 2 all", geo(Geometry::IsoLayer{1, 2, all()}));
  add("cyzone 1 2 -3 all", geo(Geometry::CylindricalZone{1, 2, -3, all()}));
  add("cylayer 1 2 3 -4 all", geo(Geometry::CylindricalLayer{1, 2, 3, -4, all()}));
  add("point 1 2 3 4", geo(Geometry::Point{1, 2, 3, 4}));
  // The expected patterns come from the SMARTS parser itself, so this checks that the query hands
  // over the unquoted text unchanged.
  add("SMARTS 'C=O' and smarts '[$(CC)]'",
      Expr::make(Expr::And{
          Expr::make(Expr::Smarts{chem::smarts_parse::parse("C=O").value()}),
          Expr::make(Expr::Smarts{chem::smarts_parse::parse("[$(CC)]").value()})}));
  add("within inf of all", geo(Geometry::Within{std::numeric_limits<float>::infinity(), all()}));
  // Modifiers and geometric forms nest without parentheses.
  add("byres within 5 of bonded 2 ligand",
      Expr::make(Expr::ByResidue{geo(Geometry::Within{
          5, Expr::make(Expr::Bonded{2, cat(Category::Ligand)})})}));

  for (const Case& c : cases) {
    SCOPED_TRACE("«" + c.text + "»");
    Query q = compile(c.text);
    // Compares the trees by content, not by pointer. A failure prints nothing but "false", which
    // is why the query text is put in the trace.
    EXPECT_TRUE(q.expression() == *c.tree);
    EXPECT_EQ(q.source(), c.text);
  }
}

TEST(Tree, WideningKeepsTheExact32BitValue) {
  const Query q = compile("x > 1.1");
  const auto& node = std::get<Expr::Comparison>(q.expression().node);
  // 1.1 has no exact float; the nearest one widens to this longer decimal. Reading the word
  // directly as a double would give a different value.
  EXPECT_EQ(node.value, 1.10000002384185791015625);
  const Query flipped = compile("1.1 < x");
  // With the number first the double nearest to 1.1 is kept, so the two spellings of one
  // comparison hold slightly different limits.
  EXPECT_EQ(std::get<Expr::Comparison>(flipped.expression().node).value, 1.1);
}

TEST(Tree, NanReachesTheTree) {
  const Query q = compile("within -nan of all");
  const auto& within = std::get<Geometry::Within>(
      std::get<Expr::Geometric>(q.expression().node).geometry.form);
  // NaN is unequal to itself, so the bits are compared. They also show that the minus sign
  // survived.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(within.radius), 0xffc00000u);
}

TEST(Tree, Warnings) {
  // W4002 comes once for each == or != comparison, and W4001 once for a mix of "and" and "or" that
  // no parentheses resolve. The first row has both: two comparisons, then the mix, in that order.
  // Grouping the "and" part in parentheses removes the W4001.
  const struct {
    std::string text;
    std::vector<core::Code> warnings;
  } cases[] = {
      {"x == 5 or y != 2 and z 1",
       {core::Code::W(4002), core::Code::W(4002), core::Code::W(4001)}},
      {"protein and not water or ligand", {core::Code::W(4001)}},
      {"protein AND ligand OR water", {core::Code::W(4001)}},
      {"(protein and not water) or ligand", {}},
      {"x == 1", {core::Code::W(4002)}},
      {"prop abs 1 != x", {core::Code::W(4002)}},
      {"x >= 1 and y <= 2", {}},
      // Keywords quoted or inside values count for the mix too.
      {"resname A 'and' x 1 or y 2", {core::Code::W(4001)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("«" + c.text + "»");
    const Query q = compile(c.text);
    std::vector<core::Code> codes;
    for (const core::Diagnostic& d : q.warnings()) {
      codes.push_back(d.code);
      // A warning consists of its code and severity alone, with neither message nor context,
      // unlike the findings of a failed compilation.
      EXPECT_FALSE(d.message.has_value());
      EXPECT_TRUE(d.context.empty());
      EXPECT_EQ(d.severity, core::Severity::Loose);
    }
    // Compares the whole list, so a repeated, absent or reordered warning fails.
    EXPECT_EQ(codes, c.warnings);
  }
}

TEST(Tree, SourceIsAnExactCopy) {
  // The blanks at both ends mean nothing to the parser but must survive in source().
  const std::string text = "  protein\t";
  EXPECT_EQ(compile(text).source(), text);
}

}  // namespace
}  // namespace trevanix::query
