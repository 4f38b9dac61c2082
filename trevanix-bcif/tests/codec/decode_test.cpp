/*
 * Checks `decode_stage`, which undoes a chain of encodings on raw bytes, with small hand-built
 * inputs. `must` unwraps a result that should succeed, and `ints` and `floats` take out the typed
 * values; refusals are compared by code, message and context. The third argument is the row count
 * the caller expects, or none, and the optional fourth bounds the size of a run. Two tests use
 * chains in which a run's size differs from the final row count, so that the two limits can be
 * told apart.
 */
#include "trevanix/bcif/codec/decode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/msgpack_builder.hpp"

namespace {

using bcif_test::le;
using namespace trevanix::bcif;
using codec::decode_stage;
using codec::Decoded;
using codec::Stage;
using trevanix::core::Code;

// Turns raw bytes into 32-bit integers. It stands last in a chain so that it is undone first and
// the steps before it receive integers.
constexpr ByteArray kInt32{DataType::Int32};

// Prints the diagnostic's message when decoding fails. The fallback text covers the length errors,
// which carry context numbers but no message.
codec::Decoded must(trevanix::core::Result<Decoded, trevanix::core::Diagnostic> r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message.value_or("length error"));
  return std::move(r).value();
}

// `EXPECT_NE` records a wrong type and carries on, so the null case returns an empty list and is
// not dereferenced.
std::vector<std::int64_t> ints(const Decoded& d) {
  const auto* v = std::get_if<Decoded::Integers>(&d.value);
  EXPECT_NE(v, nullptr);
  return v ? v->values : std::vector<std::int64_t>{};
}

std::vector<double> floats(const Decoded& d) {
  const auto* v = std::get_if<Decoded::Floats>(&d.value);
  EXPECT_NE(v, nullptr);
  return v ? v->values : std::vector<double>{};
}

// A chain is listed in the order of encoding, so decoding starts with its last step. Run-length
// input is pairs of value and count: 5, 3, 7, 0, 9, 1 gives 5 three times, 7 not at all and 9
// once, which makes the declared 4 values.
TEST(DecodeStage, StepsUndoneFromLastToFirst) {
  struct Case {
    const char* name;
    std::vector<Encoding> chain;
    std::vector<std::uint8_t> bytes;
    std::vector<std::int64_t> expected;
  };
  // In packing, a value at the limit of its type continues into the next: 127, 3 gives 130, and
  // -128, -1 gives -129; unsigned 255, 255, 2 gives 512. When the declared count equals the input
  // count, values pass unchanged, so 127 stays 127 and even a byte count of 7 is accepted. Delta
  // adds up from its origin: 10 with 1, 1, -2 gives 11, 12, 10.
  const std::vector<Case> cases = {
      {"run length", {RunLength{DataType::Int32, 4}, kInt32}, le<std::int32_t>({5, 3, 7, 0, 9, 1}), {5, 5, 5, 9}},
      {"signed packing", {IntegerPacking{1, false, 3}, ByteArray{DataType::Int8}},
       le<std::int8_t>({127, 3, -128, -1, 5}), {130, -129, 5}},
      {"unsigned packing", {IntegerPacking{1, true, 2}, ByteArray{DataType::Uint8}}, {255, 255, 2, 7}, {512, 7}},
      {"packing passes through when counts agree", {IntegerPacking{7, false, 2}, kInt32},
       le<std::int32_t>({3, 127}), {3, 127}},
      {"delta", {Delta{10, DataType::Int32}, kInt32}, le<std::int32_t>({1, 1, -2}), {11, 12, 10}},
      {"uint32 zero-extends", {ByteArray{DataType::Uint32}}, {0xFF, 0xFF, 0xFF, 0xFF}, {4294967295}},
      {"int32 sign-extends", {kInt32}, {0xFF, 0xFF, 0xFF, 0xFF}, {-1}},
      {"int8 any length", {ByteArray{DataType::Int8}}, {0x80, 1, 2}, {-128, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ints(must(decode_stage(Stage::bytes(c.bytes), c.chain, std::nullopt))), c.expected);
  }
}

TEST(DecodeStage, FloatSteps) {
  const auto b = le<std::int32_t>({1234, 0, 1, 2});
  auto fp = floats(must(decode_stage(Stage::bytes(b), std::vector<Encoding>{FixedPoint{1000, DataType::Float32}, kInt32}, std::nullopt)));
  ASSERT_EQ(fp.size(), 4u);
  // 1234 divided by the factor 1000. The source type is Float32, yet the comparison is at double
  // precision, so a value rounded to float on the way would fail.
  EXPECT_DOUBLE_EQ(fp[0], 1.234);
  const auto q = le<std::int32_t>({0, 1, 2});
  // Three steps from 0 to 1 lie (1 - 0) / (3 - 1) = 0.5 apart. These values are exact in binary,
  // so they can be compared with plain equality.
  auto iq = floats(must(decode_stage(Stage::bytes(q),
                                     std::vector<Encoding>{IntervalQuantization{0, 1, 3, DataType::Float64}, kInt32},
                                     std::nullopt)));
  EXPECT_EQ(iq, (std::vector<double>{0, 0.5, 1}));
  const auto f = le<double>({1.5, -2});
  EXPECT_EQ(floats(must(decode_stage(Stage::bytes(f), std::vector<Encoding>{ByteArray{DataType::Float64}}, std::nullopt))),
            (std::vector<double>{1.5, -2}));
}

// One chain that must be refused. A case with E1403 gives the message and leaves both numbers 0; a
// case with E1401 leaves the message empty and gives the two numbers.
struct FailCase {
  const char* name;
  std::vector<Encoding> chain;
  std::vector<std::uint8_t> bytes;
  std::optional<std::uint64_t> expected_count;
  Code code;
  std::string message;     // E1403 text
  std::uint64_t actual;    // E1401 context
  std::uint64_t declared;
};

TEST(DecodeStage, Failures) {
  const double inf = std::numeric_limits<double>::infinity();
  const Code e1401 = Code::E(1401), e1403 = Code::E(1403);
  // The runs 3, 0 and 1 come to 4 values, so a declared count of 3 is overrun and one of 5 is not
  // reached. Both cases report 4 as the actual count.
  const auto i32x6 = le<std::int32_t>({5, 3, 7, 0, 9, 1});
  // The cases with invalid metadata pass no bytes, so the refusal must come from the step's own
  // settings and not from a value. For byte arrays, "declared" is the element size: 3 bytes of
  // Int16 report 3 and 2. For packing, the input 127, 3, -128, -1, 5 unpacks to three values where
  // two are declared, and 3, 127 ends on a value that still needs a successor.
  const std::vector<FailCase> cases = {
      {"empty chain", {}, {1}, std::nullopt, e1403, "codec chain did not assign a type", 0, 0},
      {"byte array twice", {kInt32, kInt32}, {}, std::nullopt, e1403, "ByteArray requires bytes", 0, 0},
      {"fixed point on bytes", {FixedPoint{10, DataType::Float32}}, {}, std::nullopt, e1403,
       "FixedPoint requires integers", 0, 0},
      {"string array on integers", {StringArray{}, kInt32}, {}, std::nullopt, e1403, "StringArray requires bytes", 0, 0},
      {"int16 over 3 bytes", {ByteArray{DataType::Int16}}, {1, 2, 3}, std::nullopt, e1401, "", 3, 2},
      {"float64 over 12 bytes", {ByteArray{DataType::Float64}}, std::vector<std::uint8_t>(12), std::nullopt, e1401, "",
       12, 8},
      {"factor zero", {FixedPoint{0, DataType::Float32}, kInt32}, {}, std::nullopt, e1403,
       "invalid FixedPoint metadata", 0, 0},
      {"factor infinite", {FixedPoint{inf, DataType::Float32}, kInt32}, {}, std::nullopt, e1403,
       "invalid FixedPoint metadata", 0, 0},
      {"fixed point integer source", {FixedPoint{10, DataType::Int32}, kInt32}, {}, std::nullopt, e1403,
       "invalid FixedPoint metadata", 0, 0},
      {"one quantization step", {IntervalQuantization{0, 1, 1, DataType::Float32}, kInt32}, {}, std::nullopt, e1403,
       "invalid IntervalQuantization metadata", 0, 0},
      {"min above max", {IntervalQuantization{2, 1, 3, DataType::Float32}, kInt32}, {}, std::nullopt, e1403,
       "invalid IntervalQuantization metadata", 0, 0},
      {"run length odd", {RunLength{DataType::Int32, 4}, kInt32}, le<std::int32_t>({1, 2, 3}), std::nullopt, e1401,
       "", 3, 2},
      {"run length float source", {RunLength{DataType::Float32, 4}, kInt32}, i32x6, std::nullopt, e1401, "", 6, 2},
      {"run length negative count", {RunLength{DataType::Int32, 4}, kInt32}, le<std::int32_t>({1, -1}), std::nullopt,
       e1401, "", 2, 4},
      {"run length overrun", {RunLength{DataType::Int32, 3}, kInt32}, i32x6, std::nullopt, e1401, "", 4, 3},
      {"run length short", {RunLength{DataType::Int32, 5}, kInt32}, i32x6, std::nullopt, e1401, "", 4, 5},
      {"delta float source", {Delta{0, DataType::Float64}, kInt32}, {}, std::nullopt, e1403,
       "Delta source type is not integer", 0, 0},
      {"delta overflow", {Delta{std::numeric_limits<std::int64_t>::max(), DataType::Int32}, kInt32},
       le<std::int32_t>({0, 1}), std::nullopt, e1401, "", 2, 2},
      {"packing too many values", {IntegerPacking{1, false, 2}, ByteArray{DataType::Int8}},
       le<std::int8_t>({127, 3, -128, -1, 5}), std::nullopt, e1401, "", 3, 2},
      {"packing unterminated", {IntegerPacking{1, false, 1}, ByteArray{DataType::Int8}}, le<std::int8_t>({3, 127}),
       std::nullopt, e1401, "", 1, 1},
      {"packing byte count", {IntegerPacking{3, false, 1}, kInt32}, le<std::int32_t>({1, 2}), std::nullopt, e1403,
       "IntegerPacking byteCount must be one or two", 0, 0},
      {"string array float indices",
       {StringArray{{ByteArray{DataType::Float32}}, "A", {ByteArray{DataType::Uint8}}, {0, 1}}},
       le<float>({0}), std::nullopt, e1403, "StringArray indices are not integers", 0, 0},
      {"string array empty index chain", {StringArray{{}, "A", {ByteArray{DataType::Uint8}}, {0, 1}}}, {0},
       std::nullopt, e1403, "codec chain did not assign a type", 0, 0},
      {"string array float offsets",
       {StringArray{{ByteArray{DataType::Uint8}}, "A", {ByteArray{DataType::Float32}}, le<float>({0})}}, {0},
       std::nullopt, e1403, "StringArray offsets are not integers", 0, 0},
      // A run that reaches the result unchanged in length must declare the
      // caller's count before anything is reserved from it.
      {"pinned run length", {RunLength{DataType::Int32, std::uint64_t{1} << 62}, kInt32}, le<std::int32_t>({7, 3}), 3,
       e1401, "", std::uint64_t{1} << 62, 3},
      {"pinned through delta", {Delta{0, DataType::Int32}, RunLength{DataType::Int32, 9}, kInt32},
       le<std::int32_t>({7, 3}), 3, e1401, "", 9, 3},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_stage(Stage::bytes(c.bytes), c.chain, c.expected_count);
    // The lines below read `r.error()`, so a chain that decodes has to stop the test here.
    ASSERT_FALSE(r.ok());
    const auto& d = r.error();
    EXPECT_EQ(d.code, c.code);
    // The two codes carry opposite contents: E1403 has a message and no context, E1401 has no
    // message and exactly two context entries, checked in order.
    if (c.code == e1403) {
      EXPECT_EQ(d.message.value_or("<none>"), c.message);
      EXPECT_TRUE(d.context.empty());
    } else {
      EXPECT_FALSE(d.message.has_value());
      // A fatal check, because the entries are indexed next.
      ASSERT_EQ(d.context.size(), 2u);
      EXPECT_EQ(d.context[0].label, "actual");
      EXPECT_EQ(d.context[0].value, std::to_string(c.actual));
      EXPECT_EQ(d.context[1].label, "declared");
      EXPECT_EQ(d.context[1].value, std::to_string(c.declared));
    }
  }
}

TEST(DecodeStage, UnpinnedRunLengthStillDecodes) {
  // Behind IntegerPacking the run's size is not the row count; it decodes
  // with a bounded reservation and growth.
  const std::vector<Encoding> chain = {IntegerPacking{1, false, 2}, RunLength{DataType::Int32, 3},
                                       ByteArray{DataType::Int32}};
  // The pairs give 127, 2 and 4. One-byte packing then joins 127 and 2 into 129 and leaves 4, so a
  // run of three values ends as the two rows expected.
  const auto b = le<std::int32_t>({127, 1, 2, 1, 4, 1});
  EXPECT_EQ(ints(must(decode_stage(Stage::bytes(b), chain, 2))), (std::vector<std::int64_t>{129, 4}));
}

TEST(DecodeStage, StringArrayColumn) {
  // The offsets 0, 1, 3 cut "ABC" into entry 0, "A", and entry 1, "BC".
  const std::vector<Encoding> chain = {
      StringArray{{ByteArray{DataType::Int8}}, "ABC", {ByteArray{DataType::Uint8}}, {0, 1, 3}}};
  const auto idx = le<std::int8_t>({1, 0, -1, 1});
  auto d = must(decode_stage(Stage::bytes(idx), chain, 4));
  const auto* s = std::get_if<Decoded::Strings>(&d.value);
  ASSERT_NE(s, nullptr);
  // `text` takes a row and not a dictionary entry: row 0 holds index 1 and so reads "BC".
  EXPECT_EQ(s->column.text(0), "BC");
  EXPECT_EQ(s->column.text(1), "A");
  EXPECT_EQ(s->column.text(2), "");
  // The -1 in row 2 is not kept. It becomes 2, one past the last dictionary entry, and reads as
  // empty text.
  EXPECT_EQ(*s->column.indices, (std::vector<std::uint32_t>{1, 0, 2, 1}));
}

}  // namespace

namespace {

TEST(DecodeStage, OutputBoundHoldsRunsTheRowCountDoesNotPin) {
  EXPECT_EQ(codec::declared_rows_bound(0), 65'536u);
  // The bound is 65,536 plus 64 for each row, so 1000 rows add 64,000. For the largest row count
  // it stays at the maximum and does not wrap.
  EXPECT_EQ(codec::declared_rows_bound(1000), 65'536u + 64'000u);
  EXPECT_EQ(codec::declared_rows_bound(std::numeric_limits<std::uint64_t>::max()),
            std::numeric_limits<std::uint64_t>::max());
  // IntegerPacking turns three run values into two; the run's own size (3)
  // is what the bound judges.
  const std::vector<Encoding> chain = {IntegerPacking{1, false, 2}, RunLength{DataType::Int32, 3},
                                       ByteArray{DataType::Int32}};
  const auto b = le<std::int32_t>({127, 1, 2, 1, 4, 1});
  // A run of 3 values is allowed under a bound of 3, so the bound is inclusive.
  EXPECT_EQ(ints(must(decode_stage(Stage::bytes(b), chain, 2, 3))), (std::vector<std::int64_t>{129, 4}));
  // The same bytes are refused under a bound of 2, although the final row count is 2 as well.
  auto over = decode_stage(Stage::bytes(b), chain, 2, 2);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().code, Code::E(1401));
  EXPECT_EQ(over.error().context_value("actual").value_or(""), "3");
  EXPECT_EQ(over.error().context_value("declared").value_or(""), "2");
}

}  // namespace
