/*
 * Checks how text is put in double quotes with quotes, backslashes and control bytes escaped, both
 * as a new string and appended to one that already holds text.
 */
#include "trevanix/core/text/debug_quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace trevanix::core {
namespace {

TEST(DebugQuoted, EscapesQuotesBackslashesAndControlBytes) {
  const struct {
    // A std::string keeps its length, so the case with a NUL holds all 7 bytes.
    std::string text;
    const char* quoted;
  } cases[] = {
      {"", "\"\""},
      {"plain name", "\"plain name\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"x\ny", "\"x\\ny\""},
      {"t\tr\r", "\"t\\u{9}r\\u{d}\""},
      {std::string("nul\0end", 7), "\"nul\\u{0}end\""},
      {"del\x7f", "\"del\\u{7f}\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // UTF-8 passes through
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.text), c.quoted);
}

TEST(DebugQuoted, AppendsAfterExistingText) {
  std::string out = "name: ";
  append_debug_quoted(out, "q\"");
  EXPECT_EQ(out, "name: \"q\\\"\"");
}

}  // namespace
}  // namespace trevanix::core
