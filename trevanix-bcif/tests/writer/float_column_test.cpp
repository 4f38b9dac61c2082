/*
 * Checks that a column of doubles is written in its smallest form that restores each value bit for
 * bit: Float64 bytes, Float32 bytes, or a fixed-point factor followed by an integer chain. The
 * tests encode a column, look at the chain and its size, then decode it and compare bit patterns.
 * Others cover values that must not be scaled or narrowed, and the builder that adds a mask for
 * absent rows. The last test measures the larger factors itself to show that stopping at the first
 * exact one loses nothing.
 */
#include "trevanix/bcif/writer/float_column.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "trevanix/bcif/writer/encoding_choice.hpp"
#include "writer/support.hpp"

namespace {

using namespace trevanix::bcif;
using writer::Absent;
using writer::encode_floats;
using writer_test::Bytes;
using writer_test::size_of;

// Compares patterns instead of numbers because NaN is unequal to itself and -0.0 equals 0.0, so a
// plain comparison would fail on the one and miss a lost sign on the other.
std::vector<std::uint64_t> bits(const std::vector<double>& values) {
  std::vector<std::uint64_t> out;
  for (double v : values) out.push_back(std::bit_cast<std::uint64_t>(v));
  return out;
}

// If the column decodes to something other than floats, this records a failure and returns an
// empty list, so the caller's comparison can still run.
std::vector<double> decoded_floats(const EncodedData& value, std::uint64_t rows) {
  auto d = writer_test::decoded(value, rows);
  const auto* v = std::get_if<codec::Decoded::Floats>(&d.value);
  EXPECT_NE(v, nullptr) << "not floats";
  return v ? v->values : std::vector<double>{};
}

// Looks at the first step only, since scaling comes before any integer step. An empty chain or
// another first step gives no factor.
std::optional<double> fixed_point_factor(const EncodedData& value) {
  if (value.encoding.empty()) return std::nullopt;
  const auto* fp = value.encoding.front().get_if<FixedPoint>();
  if (!fp) return std::nullopt;
  return fp->factor;
}

TEST(EncodeFloats, SmallestLosslessCandidateWins) {
  struct Case {
    const char* name;
    std::vector<double> values;
    std::vector<Encoding> chain;
    // Left empty where only the chain, the size and the decoded values are pinned.
    std::optional<Bytes> data;
    std::uint64_t size;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Sizes are 4 bytes of headers plus the steps and the data. Ten times 20.5 scales by 10 to 205
  // and costs 4 + 22 + 12 + 10 = 48, against 56 as Float32. For 12.346, -3.5 and 7.0, scaling by
  // 1,000 needs two bytes a value and costs 4 + 22 + 12 + 6 = 44, so Float64 wins with 40.
  const std::vector<Case> cases = {
      {"empty", {}, {ByteArray{DataType::Float64}}, Bytes{}, 16},
      {"1.5, 2.25 as Float32", {1.5, 2.25}, {ByteArray{DataType::Float32}}, Bytes{0, 0, 0xC0, 0x3F, 0, 0, 0x10, 0x40},
       24},
      {"20.5 x 10", std::vector<double>(10, 20.5),
       {FixedPoint{10, DataType::Float64}, ByteArray{DataType::Uint8}}, Bytes(10, 205), 48},
      {"0.1 x 20", std::vector<double>(20, 0.1),
       {FixedPoint{10, DataType::Float64}, RunLength{DataType::Uint8, 20}, ByteArray{DataType::Uint8}},
       Bytes{1, 20}, 53},
      {"1.0 x 50", std::vector<double>(50, 1.0),
       {FixedPoint{1, DataType::Float64}, RunLength{DataType::Uint8, 50}, ByteArray{DataType::Uint8}},
       Bytes{1, 50}, 53},
      {"12.346, -3.5, 7.0 stay Float64", {12.346, -3.5, 7.0}, {ByteArray{DataType::Float64}}, std::nullopt, 40},
      {"NaN survives Float32", {nan, 1.0, 2.0}, {ByteArray{DataType::Float32}}, std::nullopt, 28},
      {"infinity survives Float32", {1.0, inf, -inf}, {ByteArray{DataType::Float32}}, std::nullopt, 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = encode_floats(c.values);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->encoding, c.chain);
    if (c.data) {
      EXPECT_EQ(r->data, *c.data);
    }
    EXPECT_EQ(size_of(*r), c.size);
    EXPECT_EQ(bits(decoded_floats(*r, c.values.size())), bits(c.values));
  }
}

TEST(EncodeFloats, ScaledValuesMustComeBackBitForBit) {
  // 16.173 * 1000 is 16172.999999999998: three decimals, yet no factor is
  // exact, while a column of 12.346 scales by 1,000.
  const std::vector<double> repeated(100, 16.173);
  auto r = encode_floats(repeated);
  ASSERT_TRUE(r.ok());
  // Full-width bytes are kept although a scaled column would be far shorter; exactness comes
  // before size.
  EXPECT_EQ(r->encoding, std::vector<Encoding>{ByteArray{DataType::Float64}});
  EXPECT_EQ(bits(decoded_floats(*r, repeated.size())), bits(repeated));
  const std::vector<double> exact(100, 12.346);
  auto e3 = encode_floats(exact);
  ASSERT_TRUE(e3.ok());
  EXPECT_EQ(fixed_point_factor(*e3), 1000.0);
  EXPECT_EQ(bits(decoded_floats(*e3, exact.size())), bits(exact));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // One value that cannot be scaled rules out fixed point for the whole column, as the single -inf
  // and the single -0.0 among ordinary numbers show.
  const std::vector<std::vector<double>> never_fixed = {
      std::vector<double>(40, nan), std::vector<double>(40, inf), {0.1, 0.2, -inf, 0.3},
      // -0.0 scales to the integer 0, which decodes as +0.0.
      std::vector<double>(40, -0.0), {-0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0}};
  for (const auto& values : never_fixed) {
    auto e = encode_floats(values);
    ASSERT_TRUE(e.ok());
    EXPECT_FALSE(fixed_point_factor(*e).has_value());
    EXPECT_EQ(bits(decoded_floats(*e, values.size())), bits(values));
  }
}

TEST(EncodeFloats, Float32NeedsAnExactRoundTrip) {
  // Each column has a value that Float32 would change: 0.1 and a third are rounded, 1e300 and the
  // doubled maximum overflow, and 1e-12 is lost beside 1.0. One such value keeps the whole column
  // at Float64, even next to 1.0 or 2.0.
  const std::vector<std::vector<double>> cases = {
      {0.1, 1.0 / 3.0}, {1e300, 1.0}, {3.4028235677973366e38 * 2}, {1.0 + 1e-12, 2.0}};
  for (const auto& values : cases) {
    auto r = encode_floats(values);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->encoding, std::vector<Encoding>{ByteArray{DataType::Float64}});
    EXPECT_EQ(bits(decoded_floats(*r, values.size())), bits(values));
  }
}

TEST(EncodeFloats, MixedSignsBeyondInt32NeverScale) {
  // -1 and 3e9 both scale exactly at factor 1, but no integer type holds
  // both; the column falls back and still decodes exactly.
  const std::vector<double> values = {-1.0, 3e9, -1.0, 3e9};
  auto r = encode_floats(values);
  ASSERT_TRUE(r.ok());
  // 3e9 is above 2,147,483,647, so it needs an unsigned type, and -1 needs a signed one.
  EXPECT_FALSE(fixed_point_factor(*r).has_value());
  EXPECT_EQ(bits(decoded_floats(*r, values.size())), bits(values));
}

TEST(FloatColumnBuilder, AbsentRowHoldsZeroAndMask) {
  writer::FloatColumnBuilder b("occupancy", 3);
  b.push(0.5);
  b.push(Absent::Question);
  b.push(0.25);
  // finish() is called on an rvalue, so the builder is given up here and must not be used
  // afterwards.
  auto column = std::move(b).finish();
  ASSERT_TRUE(column.ok());
  EXPECT_EQ(column->name, "occupancy");
  EXPECT_EQ(bits(decoded_floats(column->data, 3)), bits({0.5, 0.0, 0.25}));
  // The mask is what tells the absent row from a real 0.0: 0 marks a present value and 2 the
  // question mark.
  EXPECT_EQ(writer_test::decoded_mask(*column, 3), (std::vector<std::int64_t>{0, 2, 0}));

  writer::FloatColumnBuilder full("Cartn_x", 2);
  full.push(1.0);
  full.push(2.0);
  auto no_mask = std::move(full).finish();
  ASSERT_TRUE(no_mask.ok());
  // With no absent row there is no mask at all, rather than one full of zeros.
  EXPECT_FALSE(no_mask->mask.has_value());
}

}  // namespace

namespace {

// Only the first factor that scales every value is measured: no larger
// factor can give a shorter column. Each case is measured here at every
// factor that scales its values; past the first, none may be shorter than
// what was written.
TEST(EncodeFloats, NoLargerFactorIsShorter) {
  const std::vector<std::vector<double>> cases = {
      {0.5, 0.5, 0.5, 1.5, 2.0},                 // runs
      {1.25, -3.75, 0.0, 100.5, -0.25},          // signed
      {12.345, 12.346, 12.347, 12.348, 12.349},  // differences
      {0.001, 250.0, -0.002, 3.0, 3.0, 3.0},     // mixed widths
      {1.0, 2.0, 3.0, 4.0, 255.0, 256.0},        // integers
      {25.5, 25.5, 30.25, 1e-2, -127.0, 128.0},
      {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2},
  };
  // Must stay in ascending order, because the loop takes the first exact factor as the one the
  // encoder used.
  const double factors[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
  for (const auto& values : cases) {
    auto written = encode_floats(values);
    ASSERT_TRUE(written.ok());
    const std::uint64_t size = size_of(*written);
    std::size_t scaling = 0;
    for (const double factor : factors) {
      std::vector<std::int64_t> integers;
      bool exact = true;
      for (const double v : values) {
        const double x = v * factor;
        // The product must be whole, and dividing it by the factor must give back the same double.
        // The second check matters because the multiplication may itself round to a whole number.
        exact = exact && x == std::trunc(x) &&
                static_cast<double>(static_cast<std::int64_t>(x)) / factor == v;
        integers.push_back(static_cast<std::int64_t>(x));
      }
      if (!exact) continue;
      // The plan gives the integer chain and the length of its data, which is all the size
      // comparison needs.
      auto plan = writer::plan_integers(integers);
      ASSERT_TRUE(plan.ok());
      std::vector<Encoding> chain = {FixedPoint{factor, DataType::Float64}};
      // FixedPoint stays in front: the integer steps work on the scaled values, and decoding
      // undoes them before dividing.
      chain.insert(chain.end(), plan->chain.begin(), plan->chain.end());
      // Skips the first exact factor and compares those after it. For 0.5, 0.5, 0.5, 1.5, 2.0
      // factor 1 fails, 10 gives 5, 5, 5, 15, 20 and is skipped, and 100 is the first one
      // measured.
      if (scaling++ == 0) continue;
      EXPECT_GE(writer::measured_size(chain, plan->data_length), size)
          << "factor " << factor << " for " << values[0];
    }
    // Without a second exact factor the loop would have compared nothing and the case would pass
    // without testing anything.
    EXPECT_GE(scaling, 2u) << "no larger factor to compare for " << values[0];
  }
}

}  // namespace
