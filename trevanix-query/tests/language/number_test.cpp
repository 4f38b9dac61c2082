// Number words: grammar, rounding at the edges of the float range, integers.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>

#include "language/number.hpp"

namespace trevanix::query {
namespace {

// Reads a word as a float and returns its bit pattern. Comparing bits lets a NaN equal itself and
// keeps -0 apart from 0, neither of which == on floats would do.
std::optional<std::uint32_t> bits32(std::string_view word) {
  const auto v = number::read_f32(word);
  // A word that is no number stays an empty optional, so it cannot be mistaken for the all-zero
  // pattern of 0.0.
  if (!v) return std::nullopt;
  return std::bit_cast<std::uint32_t>(*v);
}

// The same for 64 bits. Both helpers are needed because one word can differ by width: 1e39 is
// infinite as a float but finite as a double.
std::optional<std::uint64_t> bits64(std::string_view word) {
  const auto v = number::read_f64(word);
  if (!v) return std::nullopt;
  return std::bit_cast<std::uint64_t>(*v);
}

TEST(Number, Float32Words) {
  // The edge rows sit on either side of a rounding boundary. The smallest subnormal is about
  // 1.4e-45 and half of it about 7.006e-46, so 7e-46 becomes zero and 8e-46 becomes pattern 1.
  // Likewise 3.4028235e38 rounds to the largest float, and 3.4028236e38 lies past the midpoint and
  // becomes infinity. The forty-digit row exceeds the float range before its exponent is applied,
  // yet must end near 1.23e-11.
  const struct {
    const char* word;
    std::optional<std::uint32_t> bits;
  } cases[] = {
      {"5", 0x40a00000},
      {"5.", 0x40a00000},
      {".5", 0x3f000000},
      {"+.5", 0x3f000000},
      {"-2.5e1", 0xc1c80000},
      {"1E+1", 0x41200000},
      {"1.1", 0x3f8ccccd},  // rounded once from the text
      {"-0", 0x80000000},
      {"inf", 0x7f800000},
      {"-Infinity", 0xff800000},
      {"+INF", 0x7f800000},
      {"nan", 0x7fc00000},
      {"NaN", 0x7fc00000},
      {"-nan", 0xffc00000},
      // Beyond the range: infinity; below half the smallest subnormal: zero.
      {"1e39", 0x7f800000},
      {"-1e39", 0xff800000},
      {"3.4028236e38", 0x7f800000},
      {"3.4028235e38", 0x7f7fffff},
      {"1e99999999999999999999", 0x7f800000},
      {"7e-46", 0x00000000},
      {"-7e-46", 0x80000000},
      {"8e-46", 0x00000001},
      {"1e-99999999999999999999", 0x00000000},
      {"0.00000e99999999999999", 0x00000000},
      {"1234567890123456789012345678901234567890e-50", 
       std::bit_cast<std::uint32_t>(1.234567890123456789012345678901234567890e-11f)},
      // Not numbers.
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"++1", std::nullopt},
      {"+-1", std::nullopt},
      {"0x10", std::nullopt},
      {"1_000", std::nullopt},
      {"1,5", std::nullopt},
      {"5x", std::nullopt},
      {"nan(1)", std::nullopt},
      {"infinit", std::nullopt},
      {"1.2.3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bits32(c.word), c.bits) << c.word;
}

TEST(Number, Float64Words) {
  // Overflow and underflow keep the sign here too: -1e400 is negative infinity and -1e-400 is
  // negative zero, not a failed read.
  const struct {
    const char* word;
    std::optional<std::uint64_t> bits;
  } cases[] = {
      {"1.1", 0x3ff199999999999aull},
      {"1e39", std::bit_cast<std::uint64_t>(1e39)},
      {"1e400", 0x7ff0000000000000ull},
      {"-1e400", 0xfff0000000000000ull},
      {"1e-400", 0x0000000000000000ull},
      {"-1e-400", 0x8000000000000000ull},
      {"nan", 0x7ff8000000000000ull},
      {"-nan", 0xfff8000000000000ull},
      {"+5", 0x4014000000000000ull},
      {"99999999999", std::bit_cast<std::uint64_t>(99999999999.0)},
      {"x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bits64(c.word), c.bits) << c.word;
}

TEST(Number, Integers) {
  // Each word goes through both readers, so a row shows where the unsigned and signed ranges part:
  // 4294967295 is a count but no residue number, and -5 is the reverse. Unlike the float readers,
  // these refuse out-of-range words instead of saturating. The lowest value is written as
  // -2147483647 - 1 because 2147483648 does not fit an int.
  const struct {
    const char* word;
    std::optional<std::uint32_t> count;
    std::optional<std::int32_t> residue;
  } cases[] = {
      {"0", 0u, 0},
      {"+7", 7u, 7},
      {"-5", std::nullopt, -5},
      {"4294967295", 4294967295u, std::nullopt},
      {"4294967296", std::nullopt, std::nullopt},
      {"99999999999", std::nullopt, std::nullopt},
      {"2147483647", 2147483647u, 2147483647},
      {"-2147483648", std::nullopt, -2147483647 - 1},
      {"-2147483649", std::nullopt, std::nullopt},
      {"007", 7u, 7},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(number::read_u32(c.word), c.count) << c.word;
    EXPECT_EQ(number::read_i32(c.word), c.residue) << c.word;
  }
}

}  // namespace
}  // namespace trevanix::query
