/*
 * Checks the diagnostics made from lexical errors: their rendered text, and a span that is empty
 * and sits at the error. finding_of takes an input through the text check and then the lexer and
 * converts the first error it meets. The last two tests build the error by hand to see how its
 * position is used.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trevanix/cif/lexer/lexer.hpp"

namespace trevanix::cif {
namespace {

core::Diagnostic finding_of(std::string_view input) {
  // The text check comes first, so input that is not valid text is reported before any token is
  // read.
  if (auto bad = check_text(input)) return lex_finding(*bad);
  Lexer lexer(input);
  for (;;) {
    auto t = lexer.next_token();
    if (!t) return lex_finding(t.error());
    if (t->kind == TokenKind::End) break;
  }
  // Reached when the input lexes to End. The test is marked as failed, and the diagnostic below
  // merely gives the function something to return.
  ADD_FAILURE() << "no lexical error in: " << input;
  return core::Diagnostic(core::Code::E(1));
}

TEST(LexFinding, RendersWithTheSpanOfThePart) {
  struct Case {
    std::string input;
    std::string text;
    core::Position at;
  };
  const std::vector<Case> cases = {
      {"data_x\n_a 'open", "error[TREVANIX-E1101]: unterminated quoted value", {10, 2, 4}},
      {"data_x\n_a\n;never closed\n", "error[TREVANIX-E1102]: unterminated multi-line text field", {10, 3, 1}},
      {"data_x\n_a \xff\n", "error[TREVANIX-E1201]: input is not valid text", {0, 1, 1}},
  };
  for (const auto& c : cases) {
    const core::Diagnostic d = finding_of(c.input);
    EXPECT_EQ(d.text(), c.text);
    ASSERT_TRUE(d.span.has_value());
    EXPECT_EQ(d.span->start, c.at);
    EXPECT_EQ(d.span->end, c.at.byte_offset);
    EXPECT_TRUE(d.context.empty());
    EXPECT_FALSE(d.category.has_value());
    EXPECT_FALSE(d.field.has_value());
  }
}

TEST(LexFinding, InvalidTextIgnoresTheCarriedPosition) {
  const core::Diagnostic d = lex_finding(LexError{LexErrorKind::InvalidText, core::Position{40, 3, 7}});
  ASSERT_TRUE(d.span.has_value());
  EXPECT_EQ(d.span->start, (core::Position{0, 1, 1}));
  EXPECT_EQ(d.span->end, 0u);
}

// Shares its code with invalid text, but here the carried position is kept.
TEST(LexFinding, PositionOverflow) {
  const core::Diagnostic d = lex_finding(LexError{LexErrorKind::PositionOverflow, core::Position{9, 2, 3}});
  EXPECT_EQ(d.text(), "error[TREVANIX-E1201]: input exceeds the supported source-position range");
  EXPECT_EQ(d.span->start, (core::Position{9, 2, 3}));
  EXPECT_EQ(d.span->end, 9u);
}

}  // namespace
}  // namespace trevanix::cif
