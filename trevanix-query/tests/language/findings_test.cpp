// Compilation failures: exactly one finding, with its code, its own message
// (E4001 only) and exactly one context item.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "trevanix/query/execution/query.hpp"

namespace trevanix::query {
namespace {

// One query text and the finding its compilation must return. The offset of a syntax error is
// compared as text, because a context item holds its value as a string.
struct Case {
  std::string text;
  core::Code code;
  // An empty optional is compared as well, so a case without a message demands that the finding
  // carries none; it does not skip the check.
  std::optional<std::string> message;  // E4001 messages; nothing for the others
  std::string label;
  std::string value;
};

// Runs one table row through Query::compile. The fatal assertions return from this helper alone,
// so the loops that call it go on with their next row.
void expect_finding(const Case& c) {
  SCOPED_TRACE("«" + c.text + "»");
  auto compiled = Query::compile(c.text);
  // Must be fatal: error() below is meaningful only for a failed compilation.
  ASSERT_FALSE(compiled.ok());
  const auto& findings = compiled.error();
  // The size is asserted before element 0 is taken, and it also proves that a failure does not
  // pile up follow-up findings.
  ASSERT_EQ(findings.size(), 1u);
  const core::Diagnostic& d = findings[0];
  EXPECT_EQ(d.code, c.code);
  EXPECT_EQ(d.message, c.message);
  // Label and value are read from element 0, so the count has to hold first.
  ASSERT_EQ(d.context.size(), 1u);
  EXPECT_EQ(d.context[0].label, c.label);
  EXPECT_EQ(d.context[0].value, c.value);
  // The position of a syntax error travels as the "offset" context item, and the span stays empty.
  EXPECT_FALSE(d.span.has_value());
  EXPECT_EQ(d.severity, core::Severity::Invalidating);
}

const core::Code E4001 = core::Code::E(4001);
const core::Code E4002 = core::Code::E(4002);
const core::Code E4004 = core::Code::E(4004);

// Builds an E4001 row located by a zero-based byte offset. In "protein and )" the words take bytes
// 0 to 6 and 8 to 10, so the unexpected parenthesis is at "12". Where the text simply ends, as in
// "protein and", the expected offset is "0", not the length.
Case syntax(std::string text, std::string message, std::string offset) {
  return {std::move(text), E4001, std::move(message), "offset", std::move(offset)};
}
// Builds a row whose finding has no message and names the offending word, column or key in its
// context item. It takes the code as a parameter because one E4001 finding, the unknown operator,
// has this shape too.
Case other(std::string text, core::Code code, std::string label, std::string value) {
  return {std::move(text), code, std::nullopt, std::move(label), std::move(value)};
}

TEST(CompileFindings, SyntaxErrorsCarryMessageAndOffset) {
  // An unclosed quote is located at its opening quote, and a wrong token at its own first byte. In
  // "bonded 99999999999 x" the count does not fit 32 bits, so the digits are taken as the start of
  // a comparison and the complaint falls on "x" at 7 + 11 + 1 = 19.
  const Case cases[] = {
      syntax("", "selection is empty", "0"),
      syntax("   ", "selection is empty", "0"),
      syntax("name 'CA", "quoted selection value is not closed", "5"),
      syntax("(protein", "selection is missing a closing parenthesis", "0"),
      syntax("(protein water", "selection is missing a closing parenthesis", "9"),
      syntax("protein )", "unexpected token after selection", "8"),
      syntax("protein water", "unexpected token after selection", "8"),
      syntax("within 5 resname HEM", "required selection keyword is missing", "9"),
      syntax("beyond 5", "required selection keyword is missing", "0"),
      syntax("same residue all", "required selection keyword is missing", "13"),
      syntax("same", "same relation expected", "0"),
      syntax("same (all)", "same relation expected", "5"),
      syntax("resname", "selection column requires at least one value", "0"),
      syntax("resname )", "selection column requires at least one value", "8"),
      // A quoted "and" is still the keyword, so it ends the values.
      syntax("resname 'and'", "selection column requires at least one value", "8"),
      syntax("not", "selection expression expected", "0"),
      syntax("protein and", "selection expression expected", "0"),
      syntax("protein and )", "selection expression expected", "12"),
      syntax("< 5", "selection expression expected", "0"),
      syntax("around 5", "selection expression expected", "0"),
      syntax("point 1 2 3", "number expected", "0"),
      syntax("within ( of all", "number expected", "7"),
      syntax("x >", "number expected", "0"),
      syntax("bonded 99999999999 x", "comparison operator expected", "19"),
      syntax("5", "comparison operator expected", "0"),
      syntax("prop", "numeric property expected", "0"),
      syntax("prop abs", "numeric property expected", "0"),
      syntax("prop abs (", "numeric property expected", "9"),
      syntax("5 <", "numeric property expected", "0"),
      syntax("atom", "atom selector segment expected", "0"),
      syntax("atom A", "atom selector residue expected", "0"),
      syntax("atom A 5", "atom selector name expected", "0"),
      syntax("atom A 5 )", "atom selector name expected", "9"),
      syntax("group", "group name expected", "0"),
      syntax("chirality <", "chirality expected", "10"),
      syntax("smarts", "SMARTS pattern expected", "0"),
  };
  for (const Case& c : cases) expect_finding(c);
}

TEST(CompileFindings, ValueAndKeywordErrorsCarryOneContextItem) {
  // Column findings give the column's own name, not the word typed: "prop resid < 3" reports
  // ResidueId. Unknown keys keep their spelling, so "Foo" is not lowered to "foo". 2147483648 is
  // one more than a signed 32-bit residue number can hold. For "x => 5" the lexer yields "=" and
  // then ">", which is why the operator reported is "=".
  const Case cases[] = {
      // "!" and "=" are tokens but not operators; this finding has no offset.
      other("x => 5", E4001, "operator", "="),
      other("x ! 5", E4001, "operator", "!"),
      other("name == CA", E4002, "column", "AtomName"),
      other("prop resid < 3", E4002, "column", "ResidueId"),
      other("5 < name", E4002, "column", "AtomName"),
      other("within 5x of all", E4002, "value", "5x"),
      other("x > y", E4002, "value", "y"),
      other("cyzone 1 2 nan3 all", E4002, "value", "nan3"),
      other("atom A x CA", E4002, "value", "x"),
      other("atom A 2147483648 CA", E4002, "value", "2147483648"),
      other("byres not water", E4004, "keyword", "not"),
      other("foo", E4004, "keyword", "foo"),
      other("protein and or", E4004, "keyword", "or"),
      other("same foo as all", E4004, "same key", "foo"),
      other("same Foo as all", E4004, "same key", "Foo"),
      other("prop 1 < foo", E4004, "property", "foo"),
      other("prop foo > 1", E4004, "property", "foo"),
      other("prop abs Foo > 1", E4004, "property", "Foo"),
      other("smarts '[C;X5'", E4004, "smarts", "SMARTS error at byte 0: unclosed atom expression"),
      other("smarts 'C='", E4004, "smarts",
            "SMARTS error at byte 2: bond without a following atom or ring"),
  };
  for (const Case& c : cases) expect_finding(c);
}

TEST(CompileFindings, WarningsBeforeTheFailureAreDropped) {
  // The two comparisons with == and != would each raise a W4002 in a query that compiles. The
  // unknown keyword comes last, so those warnings could already exist when compilation fails.
  auto compiled = Query::compile("x == 1 and y != 2 or foo");
  ASSERT_FALSE(compiled.ok());
  // A count of one shows that the list of findings holds the error without the earlier warnings.
  ASSERT_EQ(compiled.error().size(), 1u);
  EXPECT_EQ(compiled.error()[0].code, E4004);
}

}  // namespace
}  // namespace trevanix::query
