#include <gtest/gtest.h>

#include <string>

#include "trevanix/cif/lexer/lexer.hpp"

namespace trevanix::cif {
namespace {

// Every token's text, CR LF text fields aside, is a view into the input.
TEST(LexerBorrowing, TokenTextsPointIntoTheInput) {
  const std::string input = "data_blk\nloop_\n_a.b\nword 'single' \"double\"\n;\nfield\n;\n";
  Lexer lexer(input);
  const char* begin = input.data();
  const char* end = input.data() + input.size();
  int tokens = 0;
  for (;;) {
    auto t = lexer.next_token();
    ASSERT_TRUE(t.ok());
    if (t->kind == TokenKind::End) break;
    ++tokens;
    EXPECT_FALSE(t->owned);
    if (!t->text.empty()) {
      EXPECT_GE(t->text.data(), begin) << t->text;
      EXPECT_LE(t->text.data() + t->text.size(), end) << t->text;
    }
  }
  EXPECT_EQ(tokens, 7);
}

}  // namespace
}  // namespace trevanix::cif
