// Lexer: delimiters, operators, quoted words and escapes, offsets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trevanix/query/language/token.hpp"

namespace trevanix::query {
namespace {

using K = Token::Kind;

TEST(Lexer, Tokens) {
  const struct {
    std::string text;
    std::vector<Token> tokens;
  } cases[] = {
      // Comparisons and parentheses need no surrounding spaces.
      {"x>5", {{K::Word, 0, "x"}, {K::Operator, 1, ">"}, {K::Word, 2, "5"}}},
      {"(a)", {{K::LeftParen, 0, ""}, {K::Word, 1, "a"}, {K::RightParen, 2, ""}}},
      // "<=" ">=" "==" "!=" are one token; "=<" is two; "!" and "=" stand alone.
      {"<=>===!=!", {{K::Operator, 0, "<="}, {K::Operator, 2, ">="}, {K::Operator, 4, "=="},
                     {K::Operator, 6, "!="}, {K::Operator, 8, "!"}}},
      {"=<", {{K::Operator, 0, "="}, {K::Operator, 1, "<"}}},
      // Quotes: escapes resolved, the other quote is ordinary, the next token
      // may follow the closing quote at once, an empty quoted word is a word.
      {"name 'CA B'", {{K::Word, 0, "name"}, {K::Word, 5, "CA B"}}},
      {R"('C\'A')", {{K::Word, 0, "C'A"}}},
      {R"("a'b\\c\x")", {{K::Word, 0, R"(a'b\cx)"}}},
      {"'a'b", {{K::Word, 0, "a"}, {K::Word, 3, "b"}}},
      {"''", {{K::Word, 0, ""}}},
      {"'('", {{K::Word, 0, "("}}},
      // Inside a bare word quotes and backslashes are ordinary characters.
      {R"(a'b\c")", {{K::Word, 0, R"(a'b\c")"}}},
      // Only tab, line feed, form feed, carriage return and space separate;
      // a vertical tab or a non-ASCII space belongs to the word.
      {"a\tb\nc\fd\re f", {{K::Word, 0, "a"}, {K::Word, 2, "b"}, {K::Word, 4, "c"},
                           {K::Word, 6, "d"}, {K::Word, 8, "e"}, {K::Word, 10, "f"}}},
      {"a\vb c\xc2\xa0" "d", {{K::Word, 0, "a\vb"}, {K::Word, 4, "c\xc2\xa0" "d"}}},
      {"  \t ", {}},
  };
  for (const auto& c : cases) {
    auto lexed = lex(c.text);
    ASSERT_TRUE(lexed.ok()) << c.text;
    EXPECT_EQ(lexed.value(), c.tokens) << c.text;
  }
}

TEST(Lexer, UnclosedQuoteIsReportedAtTheOpeningQuote) {
  const struct {
    std::string text;
    std::string offset;
  } cases[] = {
      {"name 'CA", "5"},
      {"a \"b'", "2"},
      // A backslash as the last byte is an ordinary character, not an escape.
      {"x 'ab\\", "2"},
      {"'a\\'", "0"},
  };
  for (const auto& c : cases) {
    auto lexed = lex(c.text);
    ASSERT_FALSE(lexed.ok()) << c.text;
    const core::Diagnostic& d = lexed.error();
    EXPECT_EQ(d.code, core::Code::E(4001));
    EXPECT_EQ(d.message, "quoted selection value is not closed");
    EXPECT_EQ(d.context_value("offset"), c.offset) << c.text;
  }
}

}  // namespace
}  // namespace trevanix::query
