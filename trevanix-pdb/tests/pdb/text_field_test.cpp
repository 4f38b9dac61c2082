/*
 * Checks the steps that turn raw PDB text into values: cutting lines, cutting and trimming fields,
 * reading real numbers and finding the record name. The field tests call functions that depend on
 * their arguments alone. The line tests drive a Lines object, whose byte offset and line number
 * move on with each call, so the order of calls matters there. Two references guard the number
 * parser, strtod and the general conversion, and lines taken by a known extent are held against
 * those that next() cuts.
 */
#include "trevanix/pdb/pdb/text_field.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "trevanix/pdb/pdb/lines.hpp"

namespace trevanix::pdb {
namespace {

// Ranges are zero-based and half open. The line has 15 bytes, so [12, 16) is clipped to [12, 15).
// A range that starts or ends inside a character gives nothing instead of half of it. The accented
// literal is in two parts because "cd" would otherwise be read as more hex digits of the escape.
TEST(PdbFields, ByteRangesClipAndRefuseSplitCharacters) {
  const std::string_view line = "ATOM      1  CA";
  EXPECT_EQ(field(line, 12, 16), " CA");
  EXPECT_EQ(field(line, 15, 20), "");
  EXPECT_EQ(field(line, 20, 30), "");
  // "é" is two bytes at [2, 4).
  const std::string_view accented = "ab\xC3\xA9" "cd";
  EXPECT_EQ(field(accented, 0, 4), "ab\xC3\xA9");
  EXPECT_EQ(field(accented, 0, 3), "");
  EXPECT_EQ(field(accented, 3, 6), "");
  EXPECT_EQ(field(accented, 4, 6), "cd");
}

TEST(PdbFields, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  // "X\xC3\xA0" ends in the same byte as the no-break space C2 A0, so trimming must look at whole
  // characters. The NUL case states its length because a view made from the bare literal would
  // stop at the NUL.
  const Case cases[] = {
      {"  CA  ", "CA"},
      {"\t\v\f\r\nX\n", "X"},
      {"\xC2\x85X\xC2\xA0", "X"},
      {"\xE1\x9A\x80X\xE2\x80\x8A", "X"},
      {"\xE2\x80\xA8\xE2\x80\xA9X\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80", "X"},
      // Not White_Space: zero-width space, no-break-like letters, NUL.
      {"\xE2\x80\x8BX", "\xE2\x80\x8BX"},
      {"X\xC3\xA0", "X\xC3\xA0"},
      {std::string_view("\0X", 2), std::string_view("\0X", 2)},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.text), c.trimmed) << c.text;
}

TEST(PdbFields, RealGrammar) {
  struct Case {
    std::string_view text;
    std::optional<double> value;
  };
  // A number needs a digit on at least one side of the point, and an exponent needs digits of its
  // own. The whole text must match, and blanks are not trimmed here. Values out of range are still
  // numbers: too large gives infinity, too small gives zero.
  const Case cases[] = {
      {"-17.432", -17.432},
      {"+1.5", 1.5},
      {"5", 5.0},
      {"5.", 5.0},
      {".5", 0.5},
      {"1e3", 1000.0},
      {"1.5E-2", 0.015},
      {"-0.0", -0.0},
      {"0.12345678901234567", 0.12345678901234567},
      {"-.25", -0.25},
      {"+.", std::nullopt},
      {"1..5", std::nullopt},
      {"1.2.3", std::nullopt},
      {"-12.5-", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"0x1p3", std::nullopt},
      {"1.0x", std::nullopt},
      {" 1.0", std::nullopt},
      {"1,0", std::nullopt},
      {"infinite", std::nullopt},
      {"nan(1)", std::nullopt},
      {"1e400", HUGE_VAL},
      {"1e-400", 0.0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_real(c.text), c.value) << c.text;
  EXPECT_EQ(parse_real("INF"), HUGE_VAL);
  EXPECT_EQ(parse_real("-Infinity"), -HUGE_VAL);
  ASSERT_TRUE(parse_real("NaN"));
  // NaN is unequal to itself, so it cannot be checked by comparing values as in the table above.
  EXPECT_TRUE(std::isnan(*parse_real("nAn")));
}

TEST(PdbFields, FastPathMatchesStrtod) {
  // The exact short path must round like a full conversion.
  const char* samples[] = {"-17.432", "26.307", "0.1", "99999.999", "-0.001", "123456.78901234",
                           "3.3333333333333", "0.000000000000000000001", "1234567890123.45",
                           "-999999999999999", "-99999.9999999999", "1234567.89012345"};
  for (const char* s : samples) {
    // An empty result compares unequal to a number, so a refused sample fails here too.
    EXPECT_EQ(parse_real(s), std::strtod(s, nullptr)) << s;
  }
}

// An integer of 15 digits is below 2^53, about 9.007e15, so a double holds it exactly. The pairs
// of nines with 15 and 16 digits lie on either side of that digit limit.
TEST(PdbFields, InlineRealPathAgreesWithTheLongWayBitForBit) {
  // The inline path takes sign, digits and one point up to 15 digits; the
  // cases sit on both sides of each of its limits.
  const char* texts[] = {"-17.432",          "0.000",           "-0.000",          "5.",
                         "-.5",              ".",               "-",               "--1",
                         "-+1",              "1.5.",            "1.2e3",           "1e5",
                         "+1.5",             "999999999999999", "9999999999999999", "-99999999.9999999",
                         "-99999999.99999999", "0.123456789012345", "0.1234567890123456",
                         "12345678901234.5", "1.0 ",            " 1.0",            "1\t",
                         "nan",              "-inf",            "\u00A01.0"};
  for (const char* text : texts) {
    const auto fast = parse_real(text);
    const auto slow = detail::parse_real_any(text);
    ASSERT_EQ(fast.has_value(), slow.has_value()) << text;
    if (!fast || std::isnan(*fast)) continue;
    // Zero and minus zero compare equal, so the sign is checked separately; "-0.000" needs this.
    EXPECT_EQ(std::signbit(*fast), std::signbit(*slow)) << text;
    EXPECT_EQ(*fast, *slow) << text;
  }
}

TEST(PdbLines, CutsLinesAndCarriageReturns) {
  Lines lines("A\r\nBB\r\r\n\nC\rD\nE");
  std::vector<Line> out;
  while (auto item = lines.next()) out.push_back(std::get<Line>(*item));
  // All carriage returns before a line feed are dropped, but the one inside "C\rD" neither ends a
  // line nor disappears. Offsets count the dropped bytes: "A\r\n" is 3 bytes, so "BB" starts at 3.
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].text, "A");
  EXPECT_EQ(out[1].text, "BB");
  EXPECT_EQ(out[1].byte_offset, 3u);
  EXPECT_EQ(out[2].text, "");
  EXPECT_EQ(out[3].text, "C\rD");
  EXPECT_EQ(out[3].line_number, 4u);
  EXPECT_EQ(out[4].text, "E");
  EXPECT_EQ(out[4].byte_offset, 13u);
  EXPECT_EQ(out[4].column, 1u);
  // A final line feed ends the last line and does not open an empty one.
  Lines trailing("X\n");
  EXPECT_TRUE(trailing.next());
  EXPECT_FALSE(trailing.next());
  Lines empty("");
  EXPECT_FALSE(empty.next());
}

TEST(PdbLines, LinesTakenWithTheirExtentAreTheLinesCut) {
  // Every line of each text, taken with the extent a cut of the same text
  // gives, comes as next() gives it; an extent that does not fit what is
  // left is not trusted.
  const std::string_view texts[] = {"A\r\nBB\r\r\n\nC\rD\nE", "X\n", "last\r\r", "one",
                                    "\n\n\r\n", "ATOM\nATOM\r\nATOM"};
  for (const std::string_view text : texts) {
    Lines cut(text);
    Lines taken(text);
    std::uint64_t at = 0;
    while (auto expected = cut.next()) {
      const Line& line = std::get<Line>(*expected);
      const std::size_t feed = text.find('\n', at);
      // The advance includes the line ending, while the length passed to take() does not: "A\r\n"
      // gives 3 and 1. A last line without a line feed advances to the end of the text.
      const std::size_t advance = (feed == std::string_view::npos ? text.size() : feed + 1) - at;
      auto got = taken.take(advance, line.text.size());
      ASSERT_TRUE(got && std::holds_alternative<Line>(*got)) << text;
      const Line& same = std::get<Line>(*got);
      EXPECT_EQ(same.text, line.text);
      // The same data pointer shows that both lines are views of the original text.
      EXPECT_EQ(same.text.data(), line.text.data());
      EXPECT_EQ(same.byte_offset, line.byte_offset);
      EXPECT_EQ(same.line_number, line.line_number);
      EXPECT_EQ(taken.offset(), cut.offset());
      at += advance;
    }
    EXPECT_FALSE(taken.take(1, 0));
  }
  Lines lines("AB\nC\n");
  // Longer than what is left, or a text longer than the line: cut anew.
  auto first = lines.take(9, 2);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<Line>(*first).text, "AB");
  // After "AB\n" two bytes are left, so the advance of 2 fits but a text of 3 does not. The line
  // is cut afresh, and the offset ends at 5, the full length.
  auto second = lines.take(2, 3);
  ASSERT_TRUE(second);
  EXPECT_EQ(std::get<Line>(*second).text, "C");
  EXPECT_EQ(lines.offset(), 5u);
}

TEST(PdbLines, PositionOverflowIsOneFinding) {
  // The first line takes 5 bytes and brings the offset to UINT64_MAX - 2; another 5 would pass the
  // limit. After that one finding the lines are at an end.
  Lines lines("ATOM\nATOM\n", UINT64_MAX - 7, 1);
  auto first = lines.next();
  ASSERT_TRUE(first && std::holds_alternative<Line>(*first));
  auto second = lines.next();
  ASSERT_TRUE(second && std::holds_alternative<core::Diagnostic>(*second));
  const auto& d = std::get<core::Diagnostic>(*second);
  EXPECT_EQ(d.code, core::Code::E(1202));
  EXPECT_EQ(d.effective_message(), "PDB source position exceeds the supported range");
  EXPECT_FALSE(lines.next());
  // Starting from the largest line number, the very first call already gives the finding.
  Lines last_line("A\nB\n", 0, UINT64_MAX);
  ASSERT_TRUE(std::holds_alternative<core::Diagnostic>(*last_line.next()));
  // A line taken with its extent overflows alike.
  Lines taken("ATOM\nATOM\n", UINT64_MAX - 7, 1);
  ASSERT_TRUE(std::holds_alternative<Line>(*taken.take(5, 4)));
  ASSERT_TRUE(std::holds_alternative<core::Diagnostic>(*taken.take(5, 4)));
  EXPECT_FALSE(taken.next());
}

// The name is the first six bytes, trimmed. In "ABCDE\xC3\xA9" the cut at six would split the last
// character, so the name is empty; with one letter less the character fits.
TEST(PdbLines, RecordName) {
  EXPECT_EQ(record_name("ATOM      1"), "ATOM");
  EXPECT_EQ(record_name("  ATOM  1"), "ATOM");
  EXPECT_EQ(record_name("HET    HEM"), "HET");
  EXPECT_EQ(record_name("END"), "END");
  EXPECT_EQ(record_name("ABCDE\xC3\xA9"), "");
  EXPECT_EQ(record_name("ABCD\xC3\xA9"), "ABCD\xC3\xA9");
}

}  // namespace
}  // namespace trevanix::pdb
