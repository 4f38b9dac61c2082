/*
 * Checks the decoder that turns a numeric field of a given width into an integer. Decimal text is
 * read as a signed 64-bit number, and text starting with a letter continues the count where the
 * decimals of that width end, first in upper case, then in lower case. A table fixes single values
 * and rejections, a second test holds the short inline path against `detail::decode_any`, and the
 * last two check where the letter ranges begin and that they join up.
 */
#include "trevanix/pdb/pdb/hybrid36.hpp"

#include <gtest/gtest.h>

namespace trevanix::pdb::hybrid36::codec {
namespace {

// At width 4 the upper-case block starts at 10000 and holds 26 * 36^3 = 1213056 values, so "a000"
// is 1223056. Letter fields must fill the width exactly and keep to one case, whereas decimals may
// be longer than the width and fail only when they overflow. Surrounding blanks, including U+00A0
// and U+3000, are dropped before the length counts.
TEST(Hybrid36, DecodesTable) {
  struct Case {
    std::string_view text;
    unsigned width;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"A0000", 5, 100000},
      {"A0001", 5, 100001},
      {"ZZZZZ", 5, 43770015},
      {"a0000", 5, 43770016},
      {"zzzzz", 5, 87440031},
      {"A000", 4, 10000},
      {"ZZZZ", 4, 1223055},
      {"a000", 4, 1223056},
      {"zzzz", 4, 2436111},
      {"0A000", 5, std::nullopt},
      {"Aa000", 5, std::nullopt},
      {"A00", 5, std::nullopt},
      {"A-000", 5, std::nullopt},
      {"A0000", 4, std::nullopt},
      {"A000", 6, std::nullopt},
      {"", 5, std::nullopt},
      {"     ", 5, std::nullopt},
      {"+", 5, std::nullopt},
      {"-", 5, std::nullopt},
      {"+-5", 5, std::nullopt},
      {"5-", 5, std::nullopt},
      {"123456", 5, 123456},
      {"12345678901", 5, 12345678901},
      {"99999999999999999999", 5, std::nullopt},
      {"-9223372036854775808", 5, INT64_MIN},
      {"9223372036854775808", 5, std::nullopt},
      {"+7", 5, 7},
      {"-5", 4, -5},
      {"  42 ", 5, 42},
      {"\xC2\xA0" "42\xC2\xA0", 5, 42},
      {"\xE3\x80\x80" "A000", 4, 10000},
      {"A 00", 4, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.text, c.width), c.value) << "'" << c.text << "' width " << c.width;
  }
}

TEST(Hybrid36, InlinePathAgreesWithTheLongWay) {
  // The inline path reads blanks and up to 18 plain digits; the cases sit
  // on both sides of each of its limits.
  const std::string_view texts[] = {"    1",  " 12 ",    "0",        "",
                                    "     ",  "\t12",    "12\t",     "A0000",
                                    " A000",  "a000 ",   "-5",       "+5",
                                    "1 2",    "999999999999999999", "1000000000000000000",
                                    " 999999999999999999 ", "\xC2\xA0" "7"};
  for (const std::string_view text : texts) {
    for (const unsigned width : {4u, 5u}) {
      EXPECT_EQ(decode(text, width), detail::decode_any(text, width))
          << "'" << text << "' width " << width;
    }
  }
}

// The start is the plain base-36 value of "A000", 466560. Taking it away and adding 10000 gives
// the decoded number: "ZZZZ" is 1679615 in base 36 and so 1223055.
TEST(Hybrid36, CaseStart) {
  EXPECT_EQ(case_start(4), 10 * 36 * 36 * 36);
  EXPECT_EQ(case_start(5), 10LL * 36 * 36 * 36 * 36);
}

TEST(Hybrid36, RangesAreContiguous) {
  // The last decimal, the first and last upper-case and the first
  // lower-case values follow each other without gaps.
  EXPECT_EQ(*decode("9999", 4) + 1, *decode("A000", 4));
  EXPECT_EQ(*decode("ZZZZ", 4) + 1, *decode("a000", 4));
  // Z is the highest digit, so the next value carries into the place before it: 10035, then 10036.
  EXPECT_EQ(*decode("A00Z", 4) + 1, *decode("A010", 4));
  EXPECT_EQ(*decode("99999", 5) + 1, *decode("A0000", 5));
  EXPECT_EQ(*decode("ZZZZZ", 5) + 1, *decode("a0000", 5));
}

}  // namespace
}  // namespace trevanix::pdb::hybrid36::codec
