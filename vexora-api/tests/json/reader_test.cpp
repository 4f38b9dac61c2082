// The text reader: syntax refusals with their positions, numbers and the
// value met, the nesting budget, held and free values, and skipping.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "vexora/api/json/reader.hpp"
#include "vexora/api/json/writer.hpp"

namespace vexora::api {
namespace {

// Reads one held value and the end of the text; the display text of the
// refusal, or "ok".
std::string held_outcome(const std::string& text) {
  // Reading the value does not look past its end, so finish is needed to refuse text such as
  // "[1]\n x". The first refusal wins.
  JsonReader reader(text);
  auto value = reader.read_held();
  if (!value) return to_string(value.error());
  if (auto end = reader.finish(); !end) return to_string(end.error());
  return "ok";
}

TEST(JsonReader, SyntaxRefusalsCarryTheirPosition) {
  struct Case {
    std::string text;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"01", "invalid number at line 1 column 2"},
      {"[1]\n x", "trailing characters at line 2 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"\\ud800x\"", "invalid unicode code point at line 1 column 8"},
      {"[x]", "expected value at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e3", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"[1,\n\n  2,]", "trailing comma at line 3 column 5"},
      {"[1] ", "ok"},
      {"\t{\"a\":[true,false,null,\"x\",-0.5e-3]}\r\n", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(held_outcome(c.text), c.outcome) << c.text;
}

// The kind follows from the token. Whole numbers are u64, negative ones i64, and those beyond
// either range fall back to f64, as 18446744073709551616 does, being one above the largest u64.
// The text -0 is f64 because an integer has no negative zero. A value too small for f64, such as
// 1e-400, becomes zero rather than an error.
TEST(JsonReader, NumbersKeepTheirKindAndToken) {
  struct Case {
    std::string text;
    JsonNumber::Kind kind;
    std::string described;
  };
  const std::vector<Case> cases = {
      {"5", JsonNumber::Kind::u64, "integer `5`"},
      {"18446744073709551615", JsonNumber::Kind::u64, "integer `18446744073709551615`"},
      {"18446744073709551616", JsonNumber::Kind::f64, "floating point `1.8446744073709552e+19`"},
      {"-1", JsonNumber::Kind::i64, "integer `-1`"},
      {"-9223372036854775808", JsonNumber::Kind::i64, "integer `-9223372036854775808`"},
      {"-9223372036854775809", JsonNumber::Kind::f64, "floating point `-9.223372036854776e+18`"},
      {"-0", JsonNumber::Kind::f64, "floating point `-0.0`"},
      {"1.5", JsonNumber::Kind::f64, "floating point `1.5`"},
      {"1e3", JsonNumber::Kind::f64, "floating point `1000.0`"},
      {"1e-400", JsonNumber::Kind::f64, "floating point `0.0`"},
      {"1e39", JsonNumber::Kind::f64, "floating point `1e+39`"},
  };
  for (const Case& c : cases) {
    JsonReader reader(c.text);
    auto value = reader.read_held();
    ASSERT_TRUE(value) << c.text << ": " << to_string(value.error());
    ASSERT_EQ(value->kind(), JsonValue::Kind::number) << c.text;
    EXPECT_EQ(value->as_number().kind, c.kind) << c.text;
    // The original spelling is kept beside the parsed value, which later lets a held number be
    // rounded to f32 from its decimal text.
    EXPECT_EQ(value->as_number().token, c.text);
    EXPECT_EQ(describe(*value), c.described) << c.text;
  }
}

// A number of the right sort but outside the range, such as -3 for u64, is an invalid value;
// anything else that parses is an invalid type. Scalars are reported at their last character,
// while arrays and maps are reported at the opening bracket, since their contents are not read.
TEST(JsonReader, ValueMetDescriptions) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"null", "invalid type: null, expected u64 at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected u64 at line 1 column 4"},
      {"\"abc\"", "invalid type: string \"abc\", expected u64 at line 1 column 5"},
      {"[1]", "invalid type: sequence, expected u64 at line 1 column 1"},
      {"{}", "invalid type: map, expected u64 at line 1 column 1"},
      {"1.5", "invalid type: floating point `1.5`, expected u64 at line 1 column 3"},
      {"-3", "invalid value: integer `-3`, expected u64 at line 1 column 2"},
      {"?", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    JsonReader reader(c.text);
    auto value = reader.read_u64();
    ASSERT_FALSE(value) << c.text;
    EXPECT_EQ(to_string(value.error()), c.message);
  }
}

TEST(JsonReader, F32IsRoundedOnceFromTheDecimalText) {
  // Halfway between 1 and the next float, plus a little: the nearest f32 is
  // 0x3f800001, while rounding through the nearest f64 first gives 1.0.
  const std::string text = "1.00000005960464478";
  // Shows that the input really separates the two routes: the nearest f64 is exactly halfway, 1 +
  // 2^-24, and the tie then goes to the even neighbour, 1.0. Without this check the test could
  // pass on a number that proves nothing.
  ASSERT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(1.00000005960464478)), 0x3f800000u);
  JsonReader direct(text);
  auto from_text = direct.read_f32(F32Overflow::refuse);
  ASSERT_TRUE(from_text);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(*from_text), 0x3f800001u);

  // A held number must give the same bits as a direct read, which works only if it is converted
  // from its kept token and not from its f64.
  JsonReader holding(text);
  auto held = holding.read_held();
  ASSERT_TRUE(held);
  auto from_held = held_f32(*held, F32Overflow::refuse);
  ASSERT_TRUE(from_held);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(*from_held), 0x3f800001u);
}

// 1e39 fits f64 but not f32, so the caller's choice decides between a refusal and an infinity that
// keeps the sign.
TEST(JsonReader, F32OverflowIsRefusedOrKeptAsInfinity) {
  JsonReader refusing("1e39");
  auto refused = refusing.read_f32(F32Overflow::refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(to_string(refused.error()),
            "invalid value: floating point `1e+39`, expected f32 at line 1 column 4");

  JsonReader keeping("-1e39");
  auto kept = keeping.read_f32(F32Overflow::infinity);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(std::isinf(*kept) && *kept < 0);

  // The largest float and values that still round to it are finite.
  for (const char* text : {"3.4028235e38", "3.40282356e38", "1e-50", "-1e-50"}) {
    // 3.40282356e38 lies above the largest float, about 3.40282347e38, but below the point near
    // 3.40282357e38 where rounding would reach 2^128, so it still rounds down to a finite value.
    JsonReader reader(text);
    auto value = reader.read_f32(F32Overflow::refuse);
    ASSERT_TRUE(value) << text;
    EXPECT_TRUE(std::isfinite(*value)) << text;
  }
  // Just past that rounding point, so it overflows.
  JsonReader above("3.4028236e38");
  EXPECT_FALSE(above.read_f32(F32Overflow::refuse));
  JsonReader tiny("-1e-50");
  auto zero = tiny.read_f32(F32Overflow::refuse);
  ASSERT_TRUE(zero);
  // Negative zero compares equal to zero, so the sign needs its own check.
  EXPECT_TRUE(*zero == 0 && std::signbit(*zero));
}

// A number built in code has no token, so its f32 comes from the field its kind selects, u or f.
// The refusal has no position either, because there is no text behind it.
TEST(JsonReader, NumbersMadeInCodeRoundFromTheirValue) {
  JsonNumber big;
  big.kind = JsonNumber::Kind::u64;
  // 2^24 + 1 lies midway between the neighbouring floats 16777216 and 16777218; the tie goes to
  // the one with the even significand.
  big.u = 16777217;  // not a float: rounds to even, 2^24
  EXPECT_EQ(*number_f32(big, F32Overflow::refuse), 16777216.0f);
  JsonNumber huge;
  huge.kind = JsonNumber::Kind::f64;
  huge.f = 1e39;
  auto refused = number_f32(huge, F32Overflow::refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid value: floating point `1e+39`, expected f32");
  huge.f = -1e39;
  EXPECT_EQ(*number_f32(huge, F32Overflow::infinity), -std::numeric_limits<float>::infinity());
  // As an f64 this is not exactly a float, yet it rounds to the largest one and must not count as
  // overflow.
  huge.f = 3.4028235e38;
  EXPECT_EQ(*number_f32(huge, F32Overflow::refuse), std::numeric_limits<float>::max());
}

std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

// The 128th opening bracket is the one refused, so the column equals the depth.
TEST(JsonReader, NestingBudgetAllows127Levels) {
  EXPECT_EQ(held_outcome(nested_arrays(127)), "ok");
  EXPECT_EQ(held_outcome(nested_arrays(128)),
            "recursion limit exceeded at line 1 column 128");
  // Objects count like arrays, and the budget is given back on closing.
  std::string mixed;
  // Each round adds an object and an array, so 63 rounds make 126 levels.
  for (int i = 0; i < 63; ++i) mixed += "{\"a\":[";
  mixed += "0";
  for (int i = 0; i < 63; ++i) mixed += "]}";
  // One outer array brings the depth to 127. The second copy fits only because closing the first
  // gave its levels back.
  EXPECT_EQ(held_outcome("[" + mixed + "," + mixed + "]"), "ok");
  // Two outer arrays bring the depth to 128. The refused bracket is the last one opened: 2
  // characters plus 63 rounds of 6 make column 380.
  EXPECT_EQ(held_outcome("[[" + mixed + "]]"), "recursion limit exceeded at line 1 column 380");
}

// A held object is a faithful record: members stay in text order and both values of a repeated key
// remain. A free object is put in order at every depth, with the later duplicate winning.
TEST(JsonReader, HeldObjectsKeepDuplicatesFreeObjectsKeepTheLater) {
  JsonReader held_reader("{\"b\":0,\"a\":1,\"a\":2}");
  auto held = held_reader.read_held();
  ASSERT_TRUE(held);
  ASSERT_EQ(held->members().size(), 3u);
  EXPECT_EQ(held->members()[1].first, "a");
  EXPECT_EQ(held->members()[1].second.as_number().u, 1u);
  EXPECT_EQ(held->members()[2].second.as_number().u, 2u);

  JsonReader free_reader("{\"b\":0,\"a\":1,\"a\":2,\"B\":{\"z\":1,\"y\":[{\"d\":1,\"c\":2}]}}");
  auto free = free_reader.read_free();
  ASSERT_TRUE(free);
  std::string written;
  write_json_value(written, *free);
  // Keys are ordered by byte value, so the capital B comes before a. The nested objects show that
  // the ordering also reaches through arrays.
  EXPECT_EQ(written, "{\"B\":{\"y\":[{\"c\":2,\"d\":1}],\"z\":1},\"a\":2,\"b\":0}");
}

TEST(JsonReader, StringsDecodeEscapes) {
  JsonReader reader(R"("a\"b\\c\/\b\f\n\r\t\u00e9\ud83d\ude00é")");
  auto s = reader.read_string();
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, "a\"b\\c/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80\xc3\xa9");
  // A raw control character inside a string is refused where it stands, at column 3, though its
  // escaped form would be accepted.
  JsonReader control("\"a\x01\"");
  auto refused = control.read_string();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().column, 3u);
}

// Syntax is still checked in full: brackets must match, and a bracket or escaped quote inside a
// string must not end anything. In the first case the trailing 5 is left unread, because one call
// skips exactly one value. Number size is ignored, so 1e400 passes here though reading it is
// refused.
TEST(JsonReader, SkippingAcceptsAnyWellFormedValue) {
  struct Case {
    std::string text;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"{\"a\":[1,{\"b\":null}],\"c\":\"x\\\"]\"} 5", "ok"},
      {"[]", "ok"},
      {"{}", "ok"},
      {"1e400", "ok"},  // skipping checks syntax only
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1}", "expected `,` or `]` at line 1 column 3"},
      {"{\"a\":1]", "expected `,` or `}` at line 1 column 7"},
      {"{\"a\"]", "expected `:` at line 1 column 5"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"[[[", "EOF while parsing a list at line 1 column 3"},
      {"[{\"a\":1", "EOF while parsing an object at line 1 column 7"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"[?]", "expected value at line 1 column 2"},
  };
  for (const Case& c : cases) {
    JsonReader reader(c.text);
    auto skipped = reader.skip_value();
    EXPECT_EQ(skipped ? std::string("ok") : to_string(skipped.error()), c.outcome) << c.text;
  }
  // Skipping takes no nesting budget: a 127-deep held value still reads after it.
  const std::string deep = nested_arrays(1000);
  // The outer array takes one level and the second element 126, which uses up the budget of 127.
  // If the 1000 skipped levels had kept even one unit, the final read would be refused.
  const std::string text = "[" + deep + "," + nested_arrays(126) + "]";
  JsonReader reader(text);
  ASSERT_TRUE(reader.enter_array());
  bool first = true;
  ASSERT_TRUE(*reader.next_element(first));
  ASSERT_TRUE(reader.skip_value());
  // The skip must stop right after the skipped value, so that the comma and the next element are
  // found here.
  ASSERT_TRUE(*reader.next_element(first));
  EXPECT_TRUE(reader.read_held());
}

TEST(JsonReader, HeldRefusalsTakeTheReadersPosition) {
  JsonReader reader("{\"x\":\"abc\"}");
  auto held = reader.read_held();
  ASSERT_TRUE(held);
  auto value = held_u64(held->members()[0].second);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().line, 0u);
  // The position is where the reader stands now, not where the value was: the whole 11-character
  // text has been consumed, so column 11 is the closing brace.
  EXPECT_EQ(to_string(reader.located(value.error())),
            "invalid type: string \"abc\", expected u64 at line 1 column 11");
}

}  // namespace
}  // namespace vexora::api
