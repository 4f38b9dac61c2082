#include "trevanix/query/language/glob.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/cpu_time.hpp"

namespace trevanix::query {
namespace {

struct GlobCase {
  std::string pattern;
  std::string text;
  bool matches;
};

TEST(Glob, MatchesTable) {
  const GlobCase cases[] = {
      {"", "", true},
      {"", "A", false},
      {"*", "", true},
      {"*", "anything", true},
      {"C*", "C", true},
      {"C*", "CA", true},
      {"C*", "CB1", true},
      {"C*", "c1", false},
      {"?", "A", true},
      {"?", "\xc3\xa9", true},  // é: one character of two bytes
      {"??", "\xc3\xa9", false},
      {"?", "", false},
      {"H?1", "HB1", true},
      {"H?1", "HB12", false},
      {"[NO]*", "OG1", true},
      {"[NO]*", "CA", false},
      {"[!A]", "B", true},
      {"[!A]", "A", false},
      {"[!A]", "", false},
      {"[]]", "]", true},
      {"[a-]", "a", true},
      {"[a-]", "-", true},
      {"[a-]", "b", false},
      {"[!]", "[!]", true},  // no closing bracket: three literals
      {"[!]", "x", false},
      {"[z-a]", "m", true},
      {"[a-cd]", "d", true},
      {"[a-cd]", "e", false},
      {"[^a]", "^", true},
      {"[\\]", "\\", true},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"a\\", "a\\", true},
      {"*A*B", "xAyAzB", true},
      {"*A*B", "xAyAzBC", false},
      {"[ab", "[ab", true},
      {"[ab", "a", false},
      // Where a class closes: at the first "]" after its first member.
      {"[]", "[]", true},
      {"[]a]", "a", true},
      {"[]a]", "]", true},
      {"[!]]", "a", true},
      {"[!]]", "]", false},
      {"[a-]]", "-]", true},
      {"[[]", "[", true},
      {"[x[y", "[x[y", true},
      {"[x[y]", "y", true},
      {"[]-a]", "_", true},
      {"[]-a]", "b", false},
      {"[!", "[!", true},
      {"[a-", "[a-", true},
      {"[a-b", "[a-b", true},
      {"A*B*C", "AxxBxxC", true},
      {"A*B*C", "AxxCxxB", false},
      // An invalid UTF-8 byte is one character, equal only to itself.
      {"?", "\xff", true},
      {"\xff", "\xff", true},
      {"\xff", "\xfe", false},
      {"?B",
       "\xe9"
       "B",
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Glob(c.pattern).matches(c.text), c.matches)
        << "pattern '" << c.pattern << "' text '" << c.text << "'";
  }
}

TEST(Glob, CompiledParts) {
  EXPECT_EQ(Glob("**").parts().size(), 1u);
  EXPECT_EQ(Glob("a**b").parts().size(), 3u);
  const Glob ranges("[a-cd]");
  ASSERT_EQ(ranges.parts().size(), 1u);
  ASSERT_EQ(ranges.parts()[0].ranges.size(), 1u);
  EXPECT_EQ(ranges.parts()[0].ranges[0], (std::pair<char32_t, char32_t>{U'a', U'd'}));
  // [z-a] equals [a-z].
  EXPECT_EQ(Glob("[z-a]").parts(), Glob("[a-z]").parts());
  const Glob literals("[!]");
  ASSERT_EQ(literals.parts().size(), 3u);
  EXPECT_EQ(literals.parts()[0].literal, U'[');
  EXPECT_EQ(literals.parts()[1].literal, U'!');
  EXPECT_EQ(literals.parts()[2].literal, U']');
}

// Every "[" left open used to rescan the rest of the pattern: a run of
// them cost time quadratic in its length.
TEST(Glob, UnclosedBracketsCompileInLinearTime) {
  const std::size_t sizes[2] = {50000, 100000};
  // Best of five, the samples of the two sizes taken in turn so that a
  // loaded machine weighs on both alike.
  double best[2] = {1e30, 1e30};
  for (int i = 0; i < 5; ++i) {
    for (int k = 0; k < 2; ++k) {
      const std::string text(sizes[k], '[');
      const double start = test_support::process_cpu_seconds();
      const Glob glob(text);
      EXPECT_EQ(glob.parts().size(), sizes[k]);
      EXPECT_TRUE(glob.matches(text));
      EXPECT_FALSE(glob.matches(text + "["));
      best[k] = std::min(best[k], test_support::process_cpu_seconds() - start);
    }
  }
  EXPECT_LT(best[1], 2.5 * best[0] + 0.005)
      << best[0] << " s for 50,000, " << best[1] << " s for 100,000";
}

}  // namespace
}  // namespace trevanix::query
