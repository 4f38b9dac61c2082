// The compact writer: string escaping, the canonical float text of f32 and
// f64 values, and the round trip of every f32 pattern class.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "vexora/api/json/reader.hpp"
#include "vexora/api/json/writer.hpp"

namespace vexora::api {
namespace {

std::string f32_text(float v) {
  std::string out;
  write_f32(out, v);
  return out;
}

std::string f64_text(double v) {
  std::string out;
  write_f64(out, v);
  return out;
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControlBytes) {
  std::string out;
  write_json_string(out, "a\"b\\c\n\x01/\xc3\xa9\x7f");
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\u0001/\xc3\xa9\x7f\"");
  out.clear();
  write_json_string(out, std::string("\b\t\f\r\x1f\0", 6));
  EXPECT_EQ(out, "\"\\b\\t\\f\\r\\u001f\\u0000\"");
}

TEST(JsonWriter, ObjectWriterSeparatesMembers) {
  std::string out;
  ObjectWriter object(out);
  object.member("a") += "1";
  write_u64(object.member("b\n"), 18446744073709551615ull);
  write_i64(object.member("c"), std::numeric_limits<std::int64_t>::min());
  object.finish();
  EXPECT_EQ(out, "{\"a\":1,\"b\\n\":18446744073709551615,\"c\":-9223372036854775808}");
  std::string empty;
  ObjectWriter(empty).finish();
  EXPECT_EQ(empty, "{}");
}

TEST(FloatText, F32Table) {
  struct Case {
    float value;
    const char* text;
  };
  const std::vector<Case> cases = {
      {1.0f, "1.0"},
      {0.1f, "0.1"},
      {100.0f, "100.0"},
      {1.2f, "1.2"},
      {123456.789f, "123456.79"},
      {16777216.0f, "16777216.0"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {1.5e13f, "1.5e+13"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {0.000001f, "0.000001"},
      {0.0000025f, "0.0000025"},
      {1e-7f, "1e-7"},
      {1.5e-10f, "1.5e-10"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {-2.5e15f, "-2.5e+15"},
      {0.5f, "0.5"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
      // Exact ties between two one-decimal strings go to the even digit.
      {2097152.25f, "2097152.2"},
      {2097152.75f, "2097152.8"},
      {-1.0f, "-1.0"},
      {123.0f, "123.0"},
      {0.015625f, "0.015625"},
  };
  for (const Case& c : cases) EXPECT_EQ(f32_text(c.value), c.text) << c.text;
}

TEST(FloatText, F64Table) {
  struct Case {
    double value;
    const char* text;
  };
  const std::vector<Case> cases = {
      {1.0, "1.0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
      {1e39, "1e+39"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  for (const Case& c : cases) EXPECT_EQ(f64_text(c.value), c.text) << c.text;
}

// Every written f32 reads back to the same bits: each power of two with its
// neighbours (every exponent, both notations) through the text reader, then
// ten million random bit patterns through the writer and the reader's f32
// rounding of the token, the part of the reader that decides the bits.
TEST(FloatText, RandomF32ReadBackBitExact) {
  std::string text;
  auto through_reader = [&](std::uint32_t bits) {
    const float value = std::bit_cast<float>(bits);
    text.clear();
    write_f32(text, value);
    JsonReader reader(text);
    auto back = reader.read_f32(F32Overflow::refuse);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*back), bits) << text;
  };
  for (std::uint32_t exponent = 0; exponent < 255; ++exponent) {
    for (std::uint32_t sign : {0u, 0x80000000u}) {
      const std::uint32_t base = sign | (exponent << 23);
      through_reader(base);
      through_reader(base + 1);
      through_reader(base | 0x7FFFFF);
    }
  }

  std::mt19937 rng(20261216);
  JsonNumber number;
  int checked = 0;
  int mismatched = 0;
  for (int i = 0; i < 10'000'000; ++i) {
    const std::uint32_t bits = static_cast<std::uint32_t>(rng());
    const float value = std::bit_cast<float>(bits);
    if (!std::isfinite(value)) continue;
    number.token.clear();
    write_f32(number.token, value);
    auto back = number_f32(number, F32Overflow::refuse);
    if (!back || std::bit_cast<std::uint32_t>(*back) != bits) {
      if (++mismatched < 5) ADD_FAILURE() << std::hex << bits << " wrote " << number.token;
    }
    ++checked;
  }
  EXPECT_EQ(mismatched, 0);
  EXPECT_GT(checked, 9'900'000);
}

}  // namespace
}  // namespace vexora::api
