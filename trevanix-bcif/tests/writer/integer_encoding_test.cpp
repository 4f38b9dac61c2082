/*
 * Checks that an integer column gets the shortest of its candidate chains, decodes to the same
 * values, and is refused when no 32-bit type holds the whole column. The first tests go through
 * encode_integers and pin chains, bytes and sizes. The next ones take the pieces separately:
 * packing into small words, the rule that packing must be strictly shorter, and the lower bound
 * that lets a transform be skipped. The builder tests add absent rows and show where a failure
 * surfaces.
 */
#include "trevanix/bcif/writer/integer_encoding.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>

#include "trevanix/bcif/writer/integer_column.hpp"
#include "writer/support.hpp"

namespace {

using namespace trevanix::bcif;
using writer::Absent;
using writer::encode_integers;
using writer_test::Bytes;
using writer_test::decoded_integers;
using writer_test::decoded_mask;
using writer_test::size_of;
using trevanix::core::Code;

std::vector<std::int64_t> repeat(std::int64_t v, std::size_t n) { return std::vector<std::int64_t>(n, v); }

// Both ends are included, so iota(1, 10) has ten values.
std::vector<std::int64_t> iota(std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> out;
  for (std::int64_t v = from; v <= to; ++v) out.push_back(v);
  return out;
}

TEST(EncodeIntegers, SmallestCandidateWins) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> values;
    std::vector<Encoding> chain;
    std::optional<Bytes> data;  // when the case pins the bytes
    std::uint64_t size;
  };
  // Transforms pay for their own step. 1 to 1000 as deltas costs 1 + 1 + 9 + 12 + 3 + 1000 = 1026,
  // against 2017 as plain two-byte values. Five times 70,000 stays plain at 4 + 12 + 20 = 36,
  // because one run of two four-byte numbers would cost 4 + 13 + 12 + 8 = 37.
  const std::vector<Case> cases = {
      {"empty", {}, {ByteArray{DataType::Uint8}}, Bytes{}, 16},
      {"1 to 10 stays plain", iota(1, 10), {ByteArray{DataType::Uint8}}, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 26},
      {"1 to 1000 as deltas", iota(1, 1000), {Delta{0, DataType::Uint16}, ByteArray{DataType::Uint8}},
       Bytes(1000, 1), 1026},
      {"1000 zeros as runs", repeat(0, 1000),
       {RunLength{DataType::Uint8, 1000}, ByteArray{DataType::Uint16}}, Bytes{0, 0, 0xE8, 0x03}, 35},
      {"300 x 100 as runs", repeat(300, 100),
       {RunLength{DataType::Uint16, 100}, ByteArray{DataType::Uint16}}, Bytes{0x2C, 0x01, 100, 0}, 33},
      {"70,000 x 5 stays plain", repeat(70000, 5), {ByteArray{DataType::Uint32}}, std::nullopt, 36},
      {"-200, 200", {-200, 200}, {ByteArray{DataType::Int16}}, Bytes{0x38, 0xFF, 0xC8, 0x00}, 20},
      {"-1 to -100", iota(-100, -1), {ByteArray{DataType::Int8}}, std::nullopt, 116},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = encode_integers(c.values);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->encoding, c.chain);
    if (c.data) {
      EXPECT_EQ(r->data, *c.data);
    }
    EXPECT_EQ(size_of(*r), c.size);
    EXPECT_EQ(decoded_integers(*r, c.values.size()), c.values);
  }
}

TEST(EncodeIntegers, MaskOfOneFinalAbsentRowIsRunLength) {
  auto values = repeat(0, 999);
  values.push_back(1);
  auto r = encode_integers(values);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->encoding, (std::vector<Encoding>{RunLength{DataType::Uint8, 1000}, ByteArray{DataType::Uint16}}));
  // Pairs of value and run length, low byte first: 0 for 999 rows (0x03E7), then 1 for 1 row. The
  // length 999 makes every number in the list two bytes wide.
  EXPECT_EQ(r->data, (Bytes{0, 0, 0xE7, 0x03, 1, 0, 1, 0}));
}

TEST(EncodeIntegers, EveryChainShapeDecodesToItsValues) {
  // Sequences chosen so that each of the six chain shapes wins somewhere.
  std::vector<std::int64_t> ramp_with_jumps = iota(0, 2000);
  // Most differences are 1, but each raised entry gives one of 401 and, except at the ends, one of
  // -399. These few would widen all the differences, so packing can pay off after Delta.
  for (std::size_t i = 0; i < ramp_with_jumps.size(); i += 97) ramp_with_jumps[i] += 400;
  std::vector<std::int64_t> wide_runs;
  for (int i = 0; i < 300; ++i) wide_runs.insert(wide_runs.end(), 7, i * 1000 - 150000);
  std::vector<std::int64_t> mostly_small = repeat(3, 500);
  // A single large value forces four bytes per row in the plain form, while the other 499 rows fit
  // in one.
  mostly_small[250] = 1000000;
  const std::vector<std::vector<std::int64_t>> inputs = {
      ramp_with_jumps, wide_runs, mostly_small, iota(-70000, -69000), {INT32_MIN, INT32_MAX},
      {0, 4294967295LL}, repeat(-5, 3)};
  std::vector<std::size_t> shapes;
  for (const auto& values : inputs) {
    auto r = encode_integers(values);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(decoded_integers(*r, values.size()), values);
    shapes.push_back(r->encoding.size());
  }
  // A chain of three steps has a transform, then packing, then the bytes. At least one input must
  // reach it, or the decoding above would not have covered that path.
  EXPECT_NE(std::find(shapes.begin(), shapes.end(), 3u), shapes.end()) << "no transform with packing";
}

TEST(EncodeIntegers, UnrepresentableSequencesFail) {
  // One past the unsigned limit, a negative beside a value above the signed limit, one below the
  // signed limit, and the full 64-bit range. In the second case each value would fit alone, but no
  // single type holds both.
  const std::vector<std::vector<std::int64_t>> cases = {
      {4294967296LL}, {-1, 2147483648LL}, {-2147483649LL}, {INT64_MIN, INT64_MAX}};
  for (const auto& values : cases) {
    auto r = encode_integers(values);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, Code::E(1401));
    EXPECT_EQ(r.error().message, "integer column cannot be represented");
    EXPECT_TRUE(r.error().context.empty());
  }
}

TEST(PackedWords, LimitsTakeTwoWords) {
  struct Case {
    std::int64_t value;
    std::uint8_t byte_count;
    bool is_unsigned;
    Bytes words;
  };
  // A word at its limit means that more follows, so 255 is written as 255 and 0, and 300 as 255
  // and 45. Likewise -200 is -128 and -72 (0xB8). The width is chosen by total length: -300 takes
  // three one-byte words but a single two-byte word.
  const std::vector<Case> cases = {
      {255, 1, true, {255, 0}},
      {-128, 1, false, {0x80, 0}},
      {127, 1, false, {127, 0}},
      {300, 1, true, {255, 45}},
      {-200, 1, false, {0x80, 0xB8}},
      {-300, 2, false, {0xD4, 0xFE}},
      {65535, 2, true, {0xFF, 0xFF, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // A minimum of 0 makes the packing unsigned; a plain length of 1000
    // lets the packed form win.
    const std::vector<std::int64_t> values{c.value};
    auto r = writer::packed(values, c.is_unsigned ? 0 : -1, 1000);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r->has_value());
    const auto& packing = std::get<IntegerPacking>((*r)->encoding[0].variant());
    EXPECT_EQ(packing.is_unsigned, c.is_unsigned);
    // Counts the values before packing, not the words, so it stays 1 even where two words are
    // written.
    EXPECT_EQ(packing.src_size, 1u);
    EXPECT_EQ(packing.byte_count, c.byte_count);
    EXPECT_EQ((*r)->data, c.words);
    EXPECT_EQ(decoded_integers(**r, 1), values);
  }
}

TEST(PackedWords, PackingMustBeatPlainStrictly) {
  // Two one-byte words against two plain bytes: not smaller, so none.
  auto r = writer::packed(std::vector<std::int64_t>{255}, 0, 2);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
  std::vector<std::uint8_t> bytes;
  // Each value lies outside its word: 256 and -129 by one, and -1 because the word is unsigned. A
  // refused value must leave the output untouched, as the last check shows.
  EXPECT_FALSE(writer::push_packed_word(bytes, 256, 1, true).ok());
  EXPECT_FALSE(writer::push_packed_word(bytes, -129, 1, false).ok());
  EXPECT_FALSE(writer::push_packed_word(bytes, -1, 2, true).ok());
  EXPECT_TRUE(bytes.empty());
}

TEST(CanOutperform, LowerBoundOfOneBytePerValue) {
  // [Delta{0}, ByteArray] over n bytes costs n + 23 + header.
  const Encoding delta = Delta{0, DataType::Int32};
  // 10 + 23 + 2 = 35 only equals the size to beat, and a tie is not enough; against 36 it is. At
  // 256 bytes the binary header grows from two bytes to three.
  EXPECT_FALSE(writer::can_outperform(delta, 10, 35));
  EXPECT_TRUE(writer::can_outperform(delta, 10, 36));
  EXPECT_FALSE(writer::can_outperform(delta, 256, 256 + 23 + 3));
  // 2^40 bytes are more than a MessagePack binary header can state. For such a count the answer is
  // true even against a size of 0, so the bound rules nothing out.
  EXPECT_TRUE(writer::can_outperform(delta, 1ULL << 40, 0));
}

TEST(IntegerColumnBuilder, MaskOnlyWithAbsentRows) {
  writer::IntegerColumnBuilder all("id", 3);
  for (std::int64_t v : {5, 6, 7}) all.push(v);
  auto full = std::move(all).finish();
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->name, "id");
  EXPECT_FALSE(full->mask.has_value());
  EXPECT_EQ(decoded_integers(full->data, 3), (std::vector<std::int64_t>{5, 6, 7}));

  writer::IntegerColumnBuilder some("label_seq_id", 4);
  some.push(5);
  some.push(Absent::Dot);
  some.push(7);
  some.push(Absent::Question);
  // Absent rows count as rows, since each also stores a 0 in the data to keep later values in
  // place.
  EXPECT_EQ(some.rows(), 4u);
  auto mixed = std::move(some).finish();
  ASSERT_TRUE(mixed.ok());
  EXPECT_EQ(decoded_integers(mixed->data, 4), (std::vector<std::int64_t>{5, 0, 7, 0}));
  // 0 is a present value, 1 the dot and 2 the question mark.
  EXPECT_EQ(decoded_mask(*mixed, 4), (std::vector<std::int64_t>{0, 1, 0, 2}));
}

TEST(IntegerColumnBuilder, UnrepresentableValueIsItsFinding) {
  writer::IntegerColumnBuilder b("id", 2);
  b.push(-1);
  b.push(3000000000LL);
  // push() takes each value without complaint; whether they fit together is known only once the
  // column is complete, so the error appears here.
  auto r = std::move(b).finish();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "integer column cannot be represented");
}

}  // namespace
