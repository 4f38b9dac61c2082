/*
 * Checks the reader of short unsigned decimals in two ways: a table of accepted and refused
 * bodies, then a sweep of generated bodies compared with a plain digit-by-digit count. An accepted
 * body gives its digits as one integer, how many of them follow the full stop, and whether a full
 * stop was there.
 */
#include "trevanix/core/text/short_decimal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace trevanix::core {
namespace {

TEST(ShortDecimal, ReadsByTable) {
  struct Case {
    std::string_view body;
    // No value here means the body must be refused.
    std::optional<std::uint64_t> digits;
    int fraction_digits = 0;
    bool point = false;
  };
  const Case cases[] = {
      {"0", 0},
      {"7", 7},
      {"12345678", 12345678},
      {"00000042", 42},
      {"5.", 5, 0, true},
      {".5", 5, 1, true},
      {"11.980", 11980, 3, true},
      {"1234.567", 1234567, 3, true},
      {".1234567", 1234567, 7, true},
      {"1234567.", 1234567, 0, true},
      {"", std::nullopt},
      {".", std::nullopt},
      {"123456789", std::nullopt},
      {"1.2.3", std::nullopt},
      {"..", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1e5", std::nullopt},
      {"12a", std::nullopt},
      {"1 2", std::nullopt},
      {"9:", std::nullopt},
      {"/1", std::nullopt},
      {std::string_view("1\0", 2), std::nullopt},
      {"\xC3\xA9", std::nullopt},
      {"\xFF\xFF", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = short_decimal(c.body);
    ASSERT_EQ(got.has_value(), c.digits.has_value()) << c.body;
    if (!got) continue;
    EXPECT_EQ(got->digits, *c.digits) << c.body;
    EXPECT_EQ(got->fraction_digits, c.fraction_digits) << c.body;
    EXPECT_EQ(got->point, c.point) << c.body;
  }
}

TEST(ShortDecimal, EveryPointPlaceOfEveryLength) {
  // Each length from 1 to 8, the full stop at each place or absent, against
  // the digits counted one by one.
  for (std::size_t n = 1; n <= 8; ++n) {
    // The last pass, at == n, leaves the body without a full stop.
    for (std::size_t at = 0; at <= n; ++at) {
      std::string body;
      // Gives digits from 1 to 9. For n = 3 the body is "429"; with the full stop at place 1 it
      // becomes "4.9", so 49 with one fraction digit is wanted.
      for (std::size_t i = 0; i < n; ++i) body.push_back(static_cast<char>('1' + (i * 7 + n) % 9));
      if (at < n) body[at] = '.';
      std::uint64_t want = 0;
      int fraction = 0;
      bool seen = false;
      for (char c : body) {
        if (c == '.') {
          seen = true;
          continue;
        }
        want = want * 10 + static_cast<std::uint64_t>(c - '0');
        fraction += seen ? 1 : 0;
      }
      const auto got = short_decimal(body);
      // The one generated body without a digit, from n = 1 and at = 0.
      if (body == ".") {
        EXPECT_FALSE(got);
        continue;
      }
      ASSERT_TRUE(got) << body;
      EXPECT_EQ(got->digits, want) << body;
      EXPECT_EQ(got->fraction_digits, fraction) << body;
      EXPECT_EQ(got->point, seen) << body;
    }
  }
}

}  // namespace
}  // namespace trevanix::core
