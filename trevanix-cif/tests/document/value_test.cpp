/*
 * Checks how one piece of source text becomes a typed value, and how a value turns back into an
 * identifier. Parsing takes the text and whether it was quoted, and yields a marker, an integer, a
 * float or text. Numbers that were parsed also keep their spelling, which identifiers prefer over
 * the numeric value. Tables cover the classification and the identifiers, while seeded random
 * inputs compare float formatting and parsing with strtod.
 */
#include "trevanix/cif/document/value.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace trevanix::cif {
namespace {

TEST(CifValueRef, ClassifiesByTable) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string text;
    bool quoted;
    CifValueRef want;
  };
  // Quoted entries stay text whatever they look like. Integers must fit 64 signed bits:
  // 9223372036854775807 still does, and one more becomes a float equal to 2^63. An exponent
  // outside the double range gives infinity or zero, but the whole number decides, not the
  // exponent alone: 0.000001e310 is 1e304 and stays finite. Incomplete numbers such as "1e" or
  // "+." fall back to text, and so do hexadecimal and digit-separator forms.
  const std::vector<Case> cases = {
      {".", false, CifValueRef::inapplicable()},
      {"?", false, CifValueRef::unknown()},
      {".", true, CifValueRef::text(".")},
      {"?", true, CifValueRef::text("?")},
      {"5", true, CifValueRef::text("5")},
      {"007", false, CifValueRef::integer(7)},
      {"-0", false, CifValueRef::integer(0)},
      {"+12", false, CifValueRef::integer(12)},
      {"-9223372036854775808", false, CifValueRef::integer(std::numeric_limits<std::int64_t>::min())},
      {"9223372036854775807", false, CifValueRef::integer(std::numeric_limits<std::int64_t>::max())},
      {"9223372036854775808", false, CifValueRef::floating(9223372036854775808.0)},
      {"-9223372036854775809", false, CifValueRef::floating(-9223372036854775808.0)},
      {"1e5", false, CifValueRef::floating(100000.0)},
      {"1E-2", false, CifValueRef::floating(0.01)},
      {"5.", false, CifValueRef::floating(5.0)},
      {".5", false, CifValueRef::floating(0.5)},
      {"-.5e1", false, CifValueRef::floating(-5.0)},
      {"+2.5", false, CifValueRef::floating(2.5)},
      {"12.345", false, CifValueRef::floating(12.345)},
      {"0.1", false, CifValueRef::floating(0.1)},
      {"-.5", false, CifValueRef::floating(-0.5)},
      {"+.", false, CifValueRef::text("+.")},
      {"1..", false, CifValueRef::text("1..")},
      {"-12.5x", false, CifValueRef::text("-12.5x")},
      {"123456789012345", false, CifValueRef::integer(123456789012345)},
      {"-1234567890123456", false, CifValueRef::integer(-1234567890123456)},
      {"1234567.89012345", false, CifValueRef::floating(1234567.89012345)},
      {"-1234567.890123456", false, CifValueRef::floating(-1234567.890123456)},
      {"0.00000000000001", false, CifValueRef::floating(1e-14)},
      {"inf", false, CifValueRef::floating(inf)},
      {"-INF", false, CifValueRef::floating(-inf)},
      {"Infinity", false, CifValueRef::floating(inf)},
      {"1e400", false, CifValueRef::floating(inf)},
      {"-1e400", false, CifValueRef::floating(-inf)},
      {"1e-400", false, CifValueRef::floating(0.0)},
      {"123456789e-400", false, CifValueRef::floating(0.0)},
      {"0.000001e310", false, CifValueRef::floating(1e304)},
      {"1.2.3", false, CifValueRef::text("1.2.3")},
      {"E", false, CifValueRef::text("E")},
      {"e5x", false, CifValueRef::text("e5x")},
      {"1e", false, CifValueRef::text("1e")},
      {"1e+", false, CifValueRef::text("1e+")},
      {"+", false, CifValueRef::text("+")},
      {"-", false, CifValueRef::text("-")},
      {"nan(1)", false, CifValueRef::text("nan(1)")},
      {"0x10", false, CifValueRef::text("0x10")},
      {"1_000", false, CifValueRef::text("1_000")},
      {"infinite", false, CifValueRef::text("infinite")},
      {"ALA", false, CifValueRef::text("ALA")},
      {"..", false, CifValueRef::text("..")},
      {"", false, CifValueRef::text("")},
  };
  for (const auto& c : cases) {
    // Equality compares the value and not the spelling: the parsed 007 keeps its source text and
    // still equals integer(7), which has none.
    EXPECT_EQ(CifValueRef::parse(c.text, c.quoted), c.want) << "text: " << c.text << " quoted " << c.quoted;
  }
  // NaN is unequal to itself, so these spellings can't sit in the table above and are checked by
  // kind and isnan.
  for (const char* nan : {"nan", "NaN", "-nan", "NAN"}) {
    auto v = CifValueRef::parse(nan, false);
    ASSERT_EQ(v.kind(), ValueKind::Float) << nan;
    EXPECT_TRUE(std::isnan(*v.as_float())) << nan;
  }
  // Comparing with 0.0 would not notice a lost sign, because -0.0 == 0.0. The bare "-0" in the
  // table has no such sign, being an integer.
  EXPECT_TRUE(std::signbit(*CifValueRef::parse("-0.0", false).as_float()));
}

// The spelling is present just for numbers that came from parsing. Parsed text reports an empty
// source text, and so does an integer built directly.
TEST(CifValueRef, NumbersKeepTheirSourceText) {
  EXPECT_EQ(CifValueRef::parse("010", false).source_text(), "010");
  EXPECT_EQ(CifValueRef::parse("1E3", false).source_text(), "1E3");
  EXPECT_EQ(CifValueRef::parse("abc", false).source_text(), "");
  EXPECT_EQ(CifValueRef::integer(10).source_text(), "");
}

TEST(CifValue, Identifiers) {
  struct Case {
    CifValue value;
    std::optional<std::string_view> want;
  };
  // Parsed numbers answer with their spelling, so 1E3 stays "1E3". Numbers built from a value are
  // formatted without an exponent, which turns 1e20 into 21 digits and 1e-7 into "0.0000001". The
  // two markers have no identifier at all.
  const std::vector<Case> cases = {
      {CifValue::parse("010"), "010"},
      {CifValue::parse("1E3"), "1E3"},
      {CifValue::parse("01"), "01"},
      {CifValue::parse("1"), "1"},
      {CifValue::parse("INF"), "INF"},
      {CifValue::text("5"), "5"},
      {CifValue::parse("A"), "A"},
      {CifValue::integer(-3), "-3"},
      {CifValue::integer(10), "10"},
      {CifValue::floating(1.0), "1"},
      {CifValue::floating(2.5), "2.5"},
      {CifValue::floating(0.1), "0.1"},
      {CifValue::floating(-0.25), "-0.25"},
      {CifValue::floating(1e20), "100000000000000000000"},
      {CifValue::floating(1e-7), "0.0000001"},
      {CifValue::floating(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {CifValue::floating(std::numeric_limits<double>::infinity()), "inf"},
      {CifValue::floating(-std::numeric_limits<double>::infinity()), "-inf"},
      {CifValue::unknown(), std::nullopt},
      {CifValue::inapplicable(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.as_identifier().as_optional(), c.want)
        << "identifier " << c.value.as_identifier().view();
  }
  // 01 and 1 are one integer but two identifiers.
  EXPECT_EQ(CifValue::parse("01"), CifValue::parse("1"));
  EXPECT_NE(CifValue::parse("01").as_identifier(), CifValue::parse("1").as_identifier());
  // The integer itself is unchanged by its spelling.
  EXPECT_EQ(CifValue::parse("010").as_integer(), 10);
  // Borrowed values follow the same rule.
  EXPECT_EQ(CifValueRef::parse("010", false).as_identifier(), std::string_view("010"));
  EXPECT_EQ(CifValueRef::floating(1.0).as_identifier(), std::string_view("1"));
  EXPECT_EQ(CifValueRef::parse("5", true).as_identifier(), std::string_view("5"));
  EXPECT_EQ(CifValueRef::parse("?", false).as_identifier(), std::nullopt);
}

TEST(CifValue, FormatRoundTrips) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns spread over the whole exponent range, subnormals included, where
    // uniformly drawn values would hardly ever be tiny. Patterns for infinity and NaN are skipped
    // on the next line.
    double x = std::bit_cast<double>(rng());
    if (!std::isfinite(x)) continue;
    const std::string s = format_identifier_float(x);
    ASSERT_EQ(s.find_first_of("eE"), std::string::npos) << s;
    // Converting back must give exactly the same double, so the formatter may not round away
    // digits that matter.
    ASSERT_EQ(std::strtod(s.c_str(), nullptr), x) << s;
  }
}

// Decimal texts near and exactly at the midpoint of two neighbouring doubles,
// long mantissas and large exponents: the parse must equal strtod.
TEST(CifValueRef, FloatsMatchStrtod) {
  // A fixed seed makes each run test the same texts, so a reported mismatch can be reproduced.
  std::mt19937_64 rng(20261216);
  std::vector<std::string> texts;
  texts.reserve(1'000'000);
  char buf[1024];

  // Exact midpoints: the mean of two neighbours needs 54 bits, which the x87
  // long double holds, and glibc prints decimal expansions exactly.
  static_assert(std::numeric_limits<long double>::digits >= 54);
  for (int i = 0; i < 20'000; ++i) {
    // The mask clears the sign and the lowest exponent bit. The exponent field can then never be
    // all ones, which leaves zero and positive finite values.
    double lo = std::bit_cast<double>(rng() & 0x7FEFFFFFFFFFFFFFULL);
    if (!std::isfinite(lo) || lo == 0) continue;
    double hi = std::nextafter(lo, std::numeric_limits<double>::infinity());
    long double mid = (static_cast<long double>(lo) + static_cast<long double>(hi)) / 2;
    // This prints 801 significant digits, more than the midpoint of two doubles can need, so the
    // text is exact. A parser that drops late digits can't see that it is a tie and may round the
    // wrong way.
    std::snprintf(buf, sizeof buf, "%.800Le", mid);
    std::string s(buf);
    // Drop trailing zeros of the mantissa: the value stays exact.
    std::size_t e = s.find('e');
    // For "1.500e+03" the e is at index 5 and the last nonzero character at index 2, giving
    // "1.5e+03". The search stops at the point when the fraction is all zeros, so "1.000e+03"
    // becomes "1.e+03", still a valid float.
    std::size_t last = s.find_last_not_of('0', e - 1);
    s = s.substr(0, last + 1) + s.substr(e);
    texts.push_back(s);
    // Just off the midpoint, both ways, at 17 to 25 digits.
    const int digits = 17 + static_cast<int>(rng() % 9);
    // The precision counts digits after the point, hence digits - 1. Rounding to so few digits
    // usually moves the text slightly above or below the tie.
    std::snprintf(buf, sizeof buf, "%.*Le", digits - 1, mid);
    texts.emplace_back(buf);
  }
  while (texts.size() < 1'000'000) {
    std::string s;
    if (rng() % 2) s.push_back('-');
    const int digits = 1 + static_cast<int>(rng() % 25);
    // The point may stand before any digit or after the last one, which the check behind the loop
    // handles: three digits give forms from ".123" to "123.". With a point always present, none of
    // these texts may parse as an integer, and the kind assertion below relies on that.
    const int point = static_cast<int>(rng() % (digits + 1));
    for (int d = 0; d < digits; ++d) {
      if (d == point) s.push_back('.');
      s.push_back(static_cast<char>('0' + rng() % 10));
    }
    if (point == digits) s.push_back('.');
    // One choice leaves the exponent out. The others cover -20 to 19, then -350 to 349 to reach
    // overflow and underflow, then -300 to -349 to dwell on subnormals and zero.
    switch (rng() % 4) {
      case 0:
        break;
      case 1:
        s += "e" + std::to_string(static_cast<int>(rng() % 40) - 20);
        break;
      case 2:
        s += "E" + std::to_string(static_cast<int>(rng() % 700) - 350);
        break;
      default:
        s += "e-" + std::to_string(300 + static_cast<int>(rng() % 50));
        break;
    }
    texts.push_back(std::move(s));
  }
  std::size_t mismatches = 0;
  for (const auto& s : texts) {
    const CifValueRef v = CifValueRef::parse(s, false);
    ASSERT_EQ(v.kind(), ValueKind::Float) << s;
    const double want = std::strtod(s.c_str(), nullptr);
    // Comparing bits also tells -0.0 from 0.0, which a comparison of doubles would accept as
    // equal.
    if (std::bit_cast<std::uint64_t>(*v.as_float()) != std::bit_cast<std::uint64_t>(want)) {
      // Prints the first nine mismatches at most; the count checked after the loop still includes
      // the rest.
      if (++mismatches < 10) ADD_FAILURE() << s << " gave " << *v.as_float() << " strtod " << want;
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace trevanix::cif
