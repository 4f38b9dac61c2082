/*
 * Checks how the value words of numeric and residue columns become matchers. A word is split into
 * two sides or left whole, parsed into a single value or a range, and the resulting patterns are
 * combined by from_patterns into one matcher that is asked about a value at a time. Words that
 * cannot be read come back as E4002 findings that name the text at fault. The helpers at the top
 * run these steps for the tests, and the matcher tests also look at the merged form, since merging
 * must not change what matches.
 */
#include "trevanix/query/language/predicate_pattern.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace trevanix::query {
namespace {

std::string failed_value(const core::Result<NumericPattern, core::Diagnostic>& r) {
  EXPECT_FALSE(r.ok());
  if (r.ok()) return "<ok>";
  EXPECT_EQ(r.error().code, core::Code::E(4002));
  return std::string(r.error().context_value("value").value_or("<none>"));
}

// Parses each word and builds the matcher. The results are unwrapped unchecked, so pass words that
// parse.
NumericMatcher matcher(const std::vector<std::string>& texts) {
  std::vector<NumericPattern> patterns;
  for (const auto& t : texts) patterns.push_back(parse_numeric_pattern(t).value());
  return NumericMatcher::from_patterns(patterns);
}

// The residue counterpart of matcher(), with the same demand that each text parses.
ResidueMatcher residues(const std::vector<std::string>& texts) {
  std::vector<ResiduePattern> patterns;
  for (const auto& t : texts) patterns.push_back(parse_residue_pattern(t).value());
  return ResidueMatcher::from_patterns(std::move(patterns));
}

TEST(SplitRange, Table) {
  struct Case {
    std::string text;
    std::optional<std::pair<std::string, std::string>> sides;
  };
  // A leading hyphen is a sign, not a separator. In "-5--1" the hyphen at byte 2 splits, and the
  // one after it stays with "-1". A colon wins over a hyphen, so "a:b-c" splits once into "a" and
  // "b-c". "20:" has an empty second side, which differs from having no range at all.
  const Case cases[] = {
      {"10:20", {{"10", "20"}}}, {"1to5", {{"1", "5"}}},    {"1TO5", {{"1", "5"}}},
      {"-5-1", {{"-5", "1"}}},   {"-5--1", {{"-5", "-1"}}}, {"-7", std::nullopt},
      {"20:", {{"20", ""}}},     {"1e-5", {{"1e", "5"}}},   {"5", std::nullopt},
      {"t", std::nullopt},       {"a:b-c", {{"a", "b-c"}}},
  };
  for (const auto& c : cases) {
    const auto got = split_range(c.text);
    // Fatal, so that sides is dereferenced below only when both results hold a pair.
    ASSERT_EQ(got.has_value(), c.sides.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(std::string(got->first), c.sides->first) << c.text;
      EXPECT_EQ(std::string(got->second), c.sides->second) << c.text;
    }
  }
}

TEST(NumericPattern, ReadingFailuresNameTheSide) {
  // The hyphen of the exponent splits the word into "1e" and "5", and the first side is no number.
  // Written with a colon, as "1e-5:1e-5", the same number can be read.
  EXPECT_EQ(failed_value(parse_numeric_pattern("1e-5")), "1e");
  EXPECT_EQ(failed_value(parse_numeric_pattern("20:")), "");
  EXPECT_EQ(failed_value(parse_numeric_pattern("abc")), "abc");
  EXPECT_EQ(failed_value(parse_numeric_pattern("x:5")), "x");
}

TEST(NumericPattern, RangesAreOrderedAndIgnoreOneNan) {
  // Besides unwrapping, std::get throws if the pattern is not a range, so each use also checks the
  // form.
  const auto range = [](std::string_view t) {
    return std::get<NumericPattern::Range>(parse_numeric_pattern(t).value().form);
  };
  EXPECT_EQ(range("-5--1").lower, -5.0);
  EXPECT_EQ(range("-5--1").upper, -1.0);
  EXPECT_EQ(range("5-1").lower, 1.0);
  EXPECT_EQ(range("1-5").upper, 5.0);
  // A single NaN end is replaced by the other end, giving the range 5 to 5. With NaN on both sides
  // there is nothing to replace it with, and it stays.
  EXPECT_EQ(range("nan:5").lower, 5.0);
  EXPECT_EQ(range("nan:5").upper, 5.0);
  EXPECT_EQ(range("1e-5:1e-5").lower, 0.00001);
  EXPECT_TRUE(std::isnan(range("nan:nan").lower));
}

TEST(NumericMatcher, Table) {
  struct Case {
    std::vector<std::string> values;
    double x;
    bool matches;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // A single infinity matches nothing, not even infinity, and 1e400 reads as infinity and behaves
  // alike. The float 1.1f widens to about 1.1000000238, so the word 1.1 misses it while 1.09:1.11
  // catches it. 5.0000005 falls in the gap between 5 and 5.000001.
  const Case cases[] = {
      {{"10", "20:30"}, 10.0, true},
      {{"10", "20:30"}, 25.0, true},
      {{"10", "20:30"}, 15.0, false},
      {{"-inf:inf"}, 1e300, true},
      {{"-inf:inf", "5"}, -1e300, true},
      {{"-inf:inf"}, std::nan(""), false},
      {{"nan"}, std::nan(""), false},
      {{"inf"}, inf, false},
      {{"inf", "3"}, inf, false},
      {{"0", "-0"}, 0.0, true},
      {{"0", "-0"}, -0.0, true},
      {{"1:5", "5:9"}, 7.0, true},
      {{"1:5", "5.000001:9"}, 5.0000005, false},
      {{"1.1"}, static_cast<double>(1.1f), false},
      {{"1.09:1.11"}, static_cast<double>(1.1f), true},
      {{"1e400"}, inf, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matcher(c.values).matches(c.x), c.matches)
        << c.values.front() << " (" << c.values.size() << " values) against " << c.x;
  }
}

TEST(NumericMatcher, MergesAndDeduplicates) {
  // Returns a copy, since the matchers passed in are temporaries that die with the full
  // expression.
  const auto many = [](const NumericMatcher& m) {
    return std::get<NumericMatcher::Many>(m.form());
  };
  EXPECT_EQ(many(matcher({"1", "1.0"})).values.size(), 1u);
  // Zero and negative zero match the same numbers, but deduplication keeps both.
  EXPECT_EQ(many(matcher({"0", "-0"})).values.size(), 2u);
  const auto touching = many(matcher({"1:5", "5:9"})).ranges;
  ASSERT_EQ(touching.size(), 1u);
  EXPECT_EQ(touching[0], (std::pair<double, double>{1.0, 9.0}));
  // Ranges merge when they touch or overlap, not when their ends are neighbouring integers: 5.5
  // lies between 1:5 and 6:9 and must stay unmatched.
  EXPECT_EQ(many(matcher({"1:5", "6:9"})).ranges.size(), 2u);
  EXPECT_EQ(many(matcher({"1:5", "5.000001:9"})).ranges.size(), 2u);
}

TEST(Residue, ParsingAndFailures) {
  const auto key = [](std::string_view t) { return parse_residue(t).value(); };
  // What follows the digits is the insertion code, kept in its written case; without one the code
  // is empty.
  EXPECT_EQ(key("10"), (ResidueKey{10, ""}));
  EXPECT_EQ(key("10A"), (ResidueKey{10, "A"}));
  EXPECT_EQ(key("-3"), (ResidueKey{-3, ""}));
  EXPECT_EQ(key("+7b"), (ResidueKey{7, "b"}));
  // The finding must quote the whole word. The two long numbers lie just outside the signed 32-bit
  // range, and the others have no digits where the number should start.
  for (const std::string bad : {"A10", "+", "-", "", "2147483648", "-2147483649"}) {
    const auto r = parse_residue(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().code, core::Code::E(4002));
    EXPECT_EQ(r.error().context_value("value"), bad);
  }
  // resid -5 is a number, not a range.
  EXPECT_TRUE(
      std::holds_alternative<ResiduePattern::Single>(parse_residue_pattern("-5").value().form));
}

TEST(ResidueMatcher, Table) {
  struct Case {
    std::vector<std::string> values;
    std::int32_t number;
    std::string code;
    bool matches;
  };
  // Residues order by number and then by code, with the empty code first. So 10-12 takes in 10A
  // and 11B but stops at plain 12, before 12A. By the same order "AA" falls between "A" and "C",
  // and plain 10 comes before 10A. Reversed ends are swapped.
  const Case cases[] = {
      {{"10"}, 10, "", true},         {{"10"}, 10, "A", false},
      {{"10-12"}, 10, "A", true},     {{"10-12"}, 11, "B", true},
      {{"10-12"}, 12, "", true},      {{"10-12"}, 12, "A", false},
      {{"12-10"}, 11, "", true},      {{"10A-10C"}, 10, "AA", true},
      {{"10A-10C"}, 10, "B", true},   {{"10A-10C"}, 10, "", false},
      {{"10A-10C"}, 10, "D", false},  {{"10a"}, 10, "A", false},
      {{"5", "5"}, 5, "", true},      {{"5", "5"}, 6, "", false},
      {{"10", "11"}, 10, "", true},   {{"10", "11"}, 11, "", true},
      {{"10", "11"}, 10, "A", false}, {{"10-12", "11-20"}, 19, "Z", true},
      {{"1", "10-12"}, 5, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(residues(c.values).matches(c.number, c.code), c.matches)
        << c.values.front() << " against " << c.number << c.code;
  }
  EXPECT_EQ(residues({"5", "5"}).intervals().size(), 1u);
  // 10 and 11 stay two intervals because 10A sorts between them and must not match.
  EXPECT_EQ(residues({"10", "11"}).intervals().size(), 2u);
  // A matcher made from no patterns matches nothing.
  EXPECT_FALSE(ResidueMatcher::from_patterns({}).matches(0, ""));
}

}  // namespace
}  // namespace trevanix::query
