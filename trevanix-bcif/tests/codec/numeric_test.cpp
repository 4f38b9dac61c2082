/*
 * Checks numeric_into, which decodes a chain of encodings and its bytes straight to 32-bit floats.
 * Fixed tables cover accepted chains and the exact code and message of each refusal, and a
 * randomized test compares the results with decode_stage rounded to float. Chains list the
 * outermost step first, so decoding runs from the ByteArray at the end back to the front. The row
 * count is passed separately, and the payload must yield exactly that many values.
 */
#include "trevanix/bcif/codec/numeric.hpp"

#include <gtest/gtest.h>

#include <random>

#include "support/msgpack_builder.hpp"
#include "trevanix/bcif/codec/decode.hpp"

namespace {

using bcif_test::le;
using namespace trevanix::bcif;
using codec::numeric_into;
using trevanix::core::Code;

// Traced for the words 1000, 500, 32767, 10: unpacking joins the last two into 32777, the delta
// sums give 1000, 1500, 34277, and dividing by 1000 gives 1.0, 1.5, 34.277. The packing step's
// size of 0 does not stop the three values from decoding.
const std::vector<Encoding> kPackedDelta = {FixedPoint{1000, DataType::Float64}, Delta{0, DataType::Int32},
                                            IntegerPacking{2, false, 0}, ByteArray{DataType::Int16}};

TEST(NumericInto, DecodesAcceptedChains) {
  struct Case {
    const char* name;
    std::vector<Encoding> chain;
    std::vector<std::uint8_t> bytes;
    std::uint64_t rows;
    std::vector<float> expected;
  };
  // In the run-length case the pairs (7, 3) and (9, 1) expand to 7, 7, 7, 9. The quantization case
  // has 3 steps from 0 to 1, so the spacing is 1 / (3 - 1) = 0.5. In the unsigned packing case 255
  // continues into the next byte, giving 255 + 1 = 256, and then 4 stands alone.
  const std::vector<Case> cases = {
      {"packed delta fixed point", kPackedDelta, le<std::int16_t>({1000, 500, 32767, 10}), 3, {1.0f, 1.5f, 34.277f}},
      {"literal float64 rounds", {ByteArray{DataType::Float64}}, le<double>({0.1, 2.5}), 2,
       {static_cast<float>(0.1), 2.5f}},
      {"literal float32", {ByteArray{DataType::Float32}}, le<float>({-1.25f}), 1, {-1.25f}},
      {"plain integers", {ByteArray{DataType::Int32}}, le<std::int32_t>({7, -3}), 2, {7.0f, -3.0f}},
      {"run length", {RunLength{DataType::Int32, 4}, ByteArray{DataType::Int32}}, le<std::int32_t>({7, 3, 9, 1}), 4,
       {7, 7, 7, 9}},
      {"interval quantization", {IntervalQuantization{0, 1, 3, DataType::Float32}, ByteArray{DataType::Uint8}},
       {0, 1, 2}, 3, {0.0f, 0.5f, 1.0f}},
      {"unsigned packing", {IntegerPacking{1, true, 0}, ByteArray{DataType::Uint8}}, {255, 1, 4}, 2, {256, 4}},
      {"no rows", {ByteArray{DataType::Int32}}, {}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = numeric_into(c.chain, c.bytes, c.rows);
    ASSERT_TRUE(r.ok()) << r.error().message.value_or("");
    EXPECT_EQ(*r, c.expected);
  }
}

TEST(NumericInto, Failures) {
  struct Case {
    const char* name;
    std::vector<Encoding> chain;
    std::vector<std::uint8_t> bytes;
    std::uint64_t rows;
    Code code;
    std::string message;
  };
  // Code 1401 goes with payloads that do not fit the chain or the row count, and 1403 with chains
  // or step settings that are refused as such.
  const Code e1401 = Code::E(1401), e1403 = Code::E(1403);
  const ByteArray i32{DataType::Int32};
  const RunLength rl4{DataType::Int32, 4};
  // The first two cases reuse the payload that decodes to 3 rows above and ask for 2 and then 4,
  // so only the row count is wrong. The unterminated case drops the final word, leaving 32767 with
  // nothing to end it. The overflow case adds 1 to an origin of INT64_MAX. The 1403 cases pass no
  // bytes and 0 rows, which leaves the chain as the only cause.
  const std::vector<Case> cases = {
      {"trailing values", kPackedDelta, le<std::int16_t>({1000, 500, 32767, 10}), 2, e1401,
       "encoded payload has trailing numeric values"},
      {"delta short", kPackedDelta, le<std::int16_t>({1000, 500, 32767, 10}), 4, e1401,
       "delta payload is shorter than output"},
      {"unterminated", kPackedDelta, le<std::int16_t>({1000, 500, 32767}), 3, e1401, "unterminated packed integer"},
      {"literal length", {ByteArray{DataType::Float64}}, std::vector<std::uint8_t>(17), 2, e1401,
       "literal float length differs from output"},
      {"incomplete value", {i32}, std::vector<std::uint8_t>(6), 1, e1401, "ByteArray payload has an incomplete value"},
      {"run size", {RunLength{DataType::Int32, 5}, i32}, le<std::int32_t>({7, 3, 9, 1}), 4, e1401,
       "run-length size differs from output"},
      {"negative run", {rl4, i32}, le<std::int32_t>({7, -1}), 4, e1401, "run length is not addressable"},
      {"run past output", {rl4, i32}, le<std::int32_t>({7, 3, 9, 2}), 4, e1401, "run length exceeds output"},
      {"pair too few", {rl4, i32}, le<std::int32_t>({7, 3}), 4, e1401, "run-length payload is shorter than output"},
      {"numeric short", {i32}, le<std::int32_t>({1}), 2, e1401, "numeric payload is shorter than output"},
      {"delta overflow", {Delta{INT64_MAX, DataType::Int32}, i32}, le<std::int32_t>({1}), 1, e1401,
       "delta integer overflow"},
      {"empty chain", {}, {}, 0, e1403, "numeric column has no ByteArray encoding"},
      {"not ending in bytes", {Delta{0, DataType::Int32}}, {}, 0, e1403, "numeric column does not end in ByteArray"},
      {"delta then run length", {Delta{0, DataType::Int32}, rl4, i32}, {}, 0, e1403, "unsupported numeric codec chain"},
      {"packing twice", {IntegerPacking{1, false, 0}, IntegerPacking{1, false, 0}, i32}, {}, 0, e1403,
       "unsupported numeric codec chain"},
      {"float bytes behind a transform", {FixedPoint{10, DataType::Float32}, ByteArray{DataType::Float32}}, {}, 0,
       e1403, "numeric transform requires integer bytes"},
      {"float delta source", {Delta{0, DataType::Float32}, i32}, {}, 0, e1403,
       "integer transform has a non-integer source type"},
      {"fixed point metadata", {FixedPoint{0, DataType::Float32}, i32}, {}, 0, e1403, "invalid FixedPoint metadata"},
      {"quantization metadata", {IntervalQuantization{0, 1, 1, DataType::Float32}, i32}, {}, 0, e1403,
       "invalid IntervalQuantization metadata"},
      {"packing width", {IntegerPacking{4, false, 0}, i32}, {}, 0, e1403, "IntegerPacking byteCount must be one or two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = numeric_into(c.chain, c.bytes, c.rows);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message.value_or("<none>"), c.message);
    // The message carries the whole explanation, and no labelled context may be attached.
    EXPECT_TRUE(r.error().context.empty());
  }
}

// numeric_into must give what the general decoder gives, rounded to 32 bits.
TEST(NumericInto, AgreesWithGeneralDecoderOnRandomChains) {
  // The fixed seed repeats the same 400 trials on each run, so a failing trial number can be
  // reproduced. Adding or reordering draws changes all later trials.
  std::mt19937_64 rng(20240611);
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE(trial);
    const std::uint64_t rows = rng() % 40;
    std::vector<std::int64_t> values(rows);
    // Values span -100000 to 99999, wide enough that some need several 16-bit words when packed
    // and small enough for a float to hold each integer exactly.
    for (auto& v : values) v = static_cast<std::int64_t>(rng() % 200000) - 100000;

    std::vector<Encoding> chain;
    const int float_step = static_cast<int>(rng() % 3);
    if (float_step == 1) chain.emplace_back(FixedPoint{static_cast<double>(1 + rng() % 1000), DataType::Float32});
    if (float_step == 2) chain.emplace_back(IntervalQuantization{-3.5, 17.25, 1000, DataType::Float64});

    // Integers after the integer step, i.e. what the packing step sees.
    std::vector<std::int64_t> stream;
    const int int_step = static_cast<int>(rng() % 3);
    if (int_step == 1) {
      const std::int64_t origin = static_cast<std::int64_t>(rng() % 1000) - 500;
      chain.emplace_back(Delta{origin, DataType::Int32});
      std::int64_t prev = origin;
      // Runs Delta backwards: each stream entry is the difference from the value before, and the
      // first one from the origin. With origin 10, the values 12, 9 become 2, -3.
      for (auto v : values) {
        stream.push_back(v - prev);
        prev = v;
      }
    } else if (int_step == 2) {
      chain.emplace_back(RunLength{DataType::Int32, rows});
      // The values drawn earlier are replaced, because the runs now define them.
      values.clear();
      while (values.size() < rows) {
        const std::int64_t v = static_cast<std::int64_t>(rng() % 2000) - 1000;
        // Each run has 1 to 5 rows and is cut to what is left, so the lengths add up to exactly
        // rows, the size declared in the RunLength step.
        const std::uint64_t n = std::min<std::uint64_t>(1 + rng() % 5, rows - values.size());
        stream.push_back(v);
        stream.push_back(static_cast<std::int64_t>(n));
        values.insert(values.end(), n, v);
      }
    } else {
      stream = values;
    }

    const bool packed = rng() % 2 == 0;
    std::vector<std::uint8_t> bytes;
    if (packed) {
      std::vector<std::int16_t> words;
      for (std::int64_t v : stream) {
        // The limits themselves mean that the value continues, so the loop also splits a value
        // equal to a limit. 40000 becomes 32767, 7233, and 32767 becomes 32767, 0.
        while (v >= 32767) {
          words.push_back(32767);
          v -= 32767;
        }
        while (v <= -32768) {
          words.push_back(-32768);
          v += 32768;
        }
        // What remains lies strictly between the two limits, so the cast loses nothing and the
        // value is properly ended, even when that takes a 0 word.
        words.push_back(static_cast<std::int16_t>(v));
      }
      // The size counts values before packing, not the words written, which can be more.
      chain.emplace_back(IntegerPacking{2, false, stream.size()});
      chain.emplace_back(ByteArray{DataType::Int16});
      for (auto w : words) {
        const auto b = le<std::int16_t>({w});
        bytes.insert(bytes.end(), b.begin(), b.end());
      }
    } else {
      chain.emplace_back(ByteArray{DataType::Int32});
      for (auto v : stream) {
        // Differences reach at most 199999 in magnitude, well within 32 bits.
        const auto b = le<std::int32_t>({static_cast<std::int32_t>(v)});
        bytes.insert(bytes.end(), b.begin(), b.end());
      }
    }

    auto fast = numeric_into(chain, bytes, rows);
    ASSERT_TRUE(fast.ok()) << fast.error().message.value_or("");
    auto general = codec::decode_stage(codec::Stage::bytes(bytes), chain, rows);
    ASSERT_TRUE(general.ok());
    // The general decoder keeps doubles or 64-bit integers, so the rounding to float happens here,
    // as the last step. Floats are then compared exactly, without a tolerance.
    std::vector<float> expected;
    if (const auto* f = std::get_if<codec::Decoded::Floats>(&general->value)) {
      for (double d : f->values) expected.push_back(static_cast<float>(d));
    } else {
      for (auto i : std::get<codec::Decoded::Integers>(general->value).values) {
        expected.push_back(static_cast<float>(static_cast<double>(i)));
      }
    }
    EXPECT_EQ(*fast, expected);
  }
}

}  // namespace
