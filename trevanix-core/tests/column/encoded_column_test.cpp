#include "trevanix/core/column/encoded_column.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace trevanix::core {
namespace {

using U32Col = EncodedColumn<std::uint32_t>;
using U8Col = EncodedColumn<std::uint8_t>;
using I8Col = EncodedColumn<std::int8_t>;
using F32Col = EncodedColumn<float>;

struct U32Case {
  const char* name;
  std::vector<std::uint32_t> input;
  U32Col::Variant expected;
};

TEST(EncodedColumnEncode, U32ChoosesTheFirstRuleThatApplies) {
  const std::vector<U32Case> cases = {
      {"empty", {}, U32Col::Plain{}},
      {"three equal", {7, 7, 7}, U32Col::Constant{7, 3}},
      {"single", {5}, U32Col::Constant{5, 1}},
      {"two runs of four", {1, 1, 1, 1, 2, 2, 2, 2}, U32Col::RunLength{{1, 2}, {4, 8}}},
      // 1, 2, 3, 4 at stream bits 0, 3, 6, 9.
      {"four runs", {1, 2, 3, 4}, U32Col::BitPacked{{0xD1, 0x08}, 3, 4}},
      {"step beyond i32", {0, 0x8000'0000u}, U32Col::Plain{{0, 0x8000'0000u}}},
      {"32-bit values", {0x8000'0000u, 0x8000'0001u}, U32Col::Delta{0x8000'0000u, {1}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto col = U32Col::encode(c.input);
    EXPECT_EQ(col.variant(), c.expected) << "variant index " << col.variant().index();
    EXPECT_EQ(col.len(), c.input.size());
  }
}

TEST(EncodedColumnEncode, RunLengthRowsAtRunBoundaries) {
  const std::vector<std::uint32_t> in = {1, 1, 1, 1, 2, 2, 2, 2};
  const auto col = U32Col::encode(in);
  ASSERT_NE(col.as<U32Col::RunLength>(), nullptr);
  EXPECT_EQ(col.get(3), 1u);
  EXPECT_EQ(col.get(4), 2u);
  EXPECT_EQ(col.get(8), std::nullopt);
}

TEST(EncodedColumnEncode, NarrowTypesUseTheirOwnWidth) {
  EXPECT_EQ(I8Col::encode(std::vector<std::int8_t>{-1, 2}).variant(),
            I8Col::Variant(I8Col::Delta{-1, {3}, {}}));
  EXPECT_EQ(U8Col::encode(std::vector<std::uint8_t>{0, 200}).variant(),
            U8Col::Variant(U8Col::Delta{0, {200}, {}}));
  // 100 sits at stream bits 7..13: 100 << 7 = 0x3200.
  EXPECT_EQ(U8Col::encode(std::vector<std::uint8_t>{0, 100}).variant(),
            U8Col::Variant(U8Col::BitPacked{{0x00, 0x32}, 7, 2}));
  EXPECT_EQ(I8Col::encode(std::vector<std::int8_t>{3, 100}).variant(),
            I8Col::Variant(I8Col::BitPacked{{0x03, 0x32}, 7, 2}));
  EXPECT_EQ(U8Col::encode(std::vector<std::uint8_t>{}).variant(), U8Col::Variant(U8Col::Plain{}));
}

TEST(EncodedColumnEncode, RulesAtTheirThresholds) {
  // Variant indices: 0 Plain, 1 Constant, 2 RunLength, 3 BitPacked, 4 Delta.
  const struct {
    const char* name;
    std::vector<std::uint32_t> input;
    std::size_t variant;
  } cases[] = {
      {"runs = n / 4", {1, 1, 1, 1, 2, 2, 2, 2}, 2},
      {"runs > n / 4", {1, 1, 1, 2, 2, 2, 2}, 3},
      {"widest packed value", {0, 0x7FFF'FFFFu}, 3},
      {"step down by 2^31", {0x8000'0000u, 0}, 4},
      {"step up by 2^31", {0, 0x8000'0000u}, 0},
      {"step down by 2^32 - 1", {0xFFFF'FFFFu, 0}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(U32Col::encode(c.input).variant().index(), c.variant) << c.name;
  }
  EXPECT_EQ(U8Col::encode(std::vector<std::uint8_t>{0, 127}).variant().index(), 3u);
  EXPECT_EQ(U8Col::encode(std::vector<std::uint8_t>{0, 128}).variant().index(), 4u);
  EXPECT_EQ(I8Col::encode(std::vector<std::int8_t>{0, -128}).variant().index(), 4u);

  // The first checkpoint follows delta 63, so it needs 65 rows.
  for (const std::size_t rows : {64u, 65u}) {
    std::vector<std::uint32_t> values(rows);
    for (std::size_t i = 0; i < rows; ++i)
      values[i] = 0x8000'0000u + static_cast<std::uint32_t>(i % 3);
    const auto col = U32Col::encode(values);
    const auto* d = col.as<U32Col::Delta>();
    ASSERT_NE(d, nullptr) << rows;
    EXPECT_EQ(d->checkpoints.size(), rows - 64) << rows;
  }
}

// Draws vectors that hit every encoding rule and checks that every row reads
// back, that the row past the end gives none, and that every rule was hit.
template <class T>
void round_trip(std::mt19937& rng, const std::set<std::size_t>& must_see) {
  std::set<std::size_t> seen;
  constexpr int kBits = 8 * sizeof(T);
  for (int trial = 0; trial < 600; ++trial) {
    const std::size_t n = trial == 0 ? 0 : std::uniform_int_distribution<std::size_t>(1, 300)(rng);
    std::vector<T> values(n);
    const int shape = trial % 5;
    const int width = 1 + trial % kBits;  // every width 1..bits of T
    const std::uint64_t top = width >= 64 ? ~0ull : (std::uint64_t{1} << width) - 1;
    std::uniform_int_distribution<std::uint64_t> any(0, top);
    std::uniform_int_distribution<int> step(-3, 3);
    for (std::size_t i = 0; i < n; ++i) {
      switch (shape) {
        case 0:  // constant
          values[i] = static_cast<T>(width);
          break;
        case 1:  // long runs
          values[i] = static_cast<T>((i / 17) * 3 + 1);
          break;
        case 2:  // scattered values of this width (negative for a full-width i8)
          values[i] = static_cast<T>(any(rng));
          break;
        case 3:  // small steps from a base of this width
          values[i] = static_cast<T>(i == 0 ? top : static_cast<std::int64_t>(values[i - 1]) +
                                                        step(rng));
          break;
        default:  // scattered with the full range of T
          values[i] = static_cast<T>(rng());
          break;
      }
    }
    const auto col = EncodedColumn<T>::encode(values);
    seen.insert(col.variant().index());
    ASSERT_EQ(col.len(), n);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(col.get(static_cast<std::uint32_t>(i)), values[i])
          << "trial " << trial << " row " << i << " variant " << col.variant().index();
    }
    ASSERT_EQ(col.get(static_cast<std::uint32_t>(n)), std::nullopt) << "trial " << trial;
  }
  for (std::size_t v : must_see) EXPECT_TRUE(seen.count(v)) << "variant " << v << " never chosen";
}

TEST(EncodedColumnEncode, RandomRoundTrip) {
  std::mt19937 rng(20261216);
  round_trip<std::uint32_t>(rng, {0, 1, 2, 3, 4});
  // u8 columns never fall back to Plain except when empty.
  round_trip<std::uint8_t>(rng, {0, 1, 2, 3, 4});
  round_trip<std::int8_t>(rng, {0, 1, 2, 3, 4});
}

TEST(EncodedColumnEncode, DeltaCheckpointsEverySixtyFourRows) {
  std::vector<std::uint32_t> values(130);
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = 0xF000'0000u + static_cast<std::uint32_t>(i * i % 7);
  }
  const auto col = U32Col::encode(values);
  const auto* d = col.as<U32Col::Delta>();
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->checkpoints.size(), 2u);
  EXPECT_EQ(d->checkpoints[0], values[64]);
  EXPECT_EQ(d->checkpoints[1], values[128]);
}

// Packs values bit by bit, independently of the encoder.
std::vector<std::uint8_t> pack(const std::vector<std::uint64_t>& values, unsigned width) {
  std::vector<std::uint8_t> data((values.size() * width + 7) / 8, 0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    for (unsigned b = 0; b < width; ++b) {
      if ((values[i] >> b) & 1u) {
        const std::size_t bit = i * width + b;
        data[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
      }
    }
  }
  return data;
}

TEST(EncodedColumnEncode, BitPackedMatchesTheStreamLayoutAtEveryWidthAndLength) {
  std::mt19937_64 rng(5);
  for (unsigned width = 1; width < 32; ++width) {
    // Lengths that end the stream at every bit of its last byte.
    for (std::size_t len : {5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 63u, 64u, 65u, 1000u}) {
      SCOPED_TRACE(testing::Message() << "width " << width << " len " << len);
      const std::uint64_t top = (std::uint64_t{1} << width) - 1;
      std::vector<std::uint64_t> wide(len);
      std::vector<std::uint32_t> values(len);
      for (std::size_t i = 0; i < len; ++i) {
        // The widest value sets the width; the rest are random and distinct
        // from their neighbours often enough to rule run lengths out.
        wide[i] = i == len / 2 ? top : (i % 2 == 0 ? i & top : rng() & top);
        values[i] = static_cast<std::uint32_t>(wide[i]);
      }
      const auto col = U32Col::encode(values);
      const auto* bp = col.as<U32Col::BitPacked>();
      if (bp == nullptr) {
        // Only narrow widths may have too few runs or all-equal values.
        EXPECT_LE(width, 2u) << "variant " << col.variant().index();
        continue;
      }
      EXPECT_EQ(bp->width, width);
      EXPECT_EQ(bp->len, len);
      EXPECT_EQ(bp->data, pack(wide, width));
    }
  }
  // u8 narrower than 8 bits packs the same way.
  const std::vector<std::uint8_t> small = {5, 0, 7, 1, 6, 2, 3, 4, 0};
  const auto col = U8Col::encode(small);
  const auto* bp = col.as<U8Col::BitPacked>();
  ASSERT_NE(bp, nullptr);
  EXPECT_EQ(bp->data, pack(std::vector<std::uint64_t>(small.begin(), small.end()), 3));
}

TEST(EncodedColumnGet, BitPackedEveryWidthAndOffset) {
  std::mt19937_64 rng(7);
  for (unsigned width = 1; width <= 64; ++width) {
    SCOPED_TRACE(width);
    const std::uint64_t top = width >= 32 ? 0xFFFF'FFFFull : (std::uint64_t{1} << width) - 1;
    std::vector<std::uint64_t> values;
    std::set<unsigned> offsets;
    for (unsigned row = 0; row < 24; ++row) {
      offsets.insert(row * width % 8);
      // Alternate all-ones with random values so straddled bytes carry bits.
      values.push_back(row % 2 == 0 ? top : rng() & top);
    }
    // Odd widths start rows at every bit offset of a byte.
    if (width % 2 == 1) {
      EXPECT_EQ(offsets.size(), 8u);
    }
    const auto len = static_cast<std::uint32_t>(values.size());
    const U32Col col(U32Col::BitPacked{pack(values, width), static_cast<std::uint8_t>(width), len});
    for (std::uint32_t row = 0; row < len; ++row) {
      ASSERT_EQ(col.get(row), static_cast<std::uint32_t>(values[row])) << "row " << row;
    }
    EXPECT_EQ(col.get(len), std::nullopt);
  }
}

TEST(EncodedColumnGet, BitPackedReadsTheNinthByte) {
  // Widths above 57 at rows starting past bit 0 of a byte span nine bytes. A
  // top bit in the ninth byte makes the value too wide for u32: none, not a
  // truncated value.
  for (unsigned width = 58; width <= 63; ++width) {
    SCOPED_TRACE(width);
    const std::vector<std::uint64_t> values = {5, 12345 | (std::uint64_t{1} << (width - 1)), 9};
    const U32Col col(U32Col::BitPacked{pack(values, width), static_cast<std::uint8_t>(width), 3});
    EXPECT_EQ(col.get(0), 5u);
    EXPECT_EQ(col.get(1), std::nullopt);
    EXPECT_EQ(col.get(2), 9u);
  }
  // All 64 bits set is -1 as a signed raw value, which an i8 holds.
  const I8Col minus_one(I8Col::BitPacked{std::vector<std::uint8_t>(16, 0xFF), 64, 2});
  EXPECT_EQ(minus_one.get(1), std::int8_t{-1});
}

TEST(EncodedColumnGet, BitPackedDefensiveCases) {
  // A stored width of 0 reads as width 1.
  const U32Col zero_width(U32Col::BitPacked{{0b1010}, 0, 4});
  EXPECT_EQ(zero_width.get(0), 0u);
  EXPECT_EQ(zero_width.get(1), 1u);
  EXPECT_EQ(zero_width.get(3), 1u);
  EXPECT_EQ(zero_width.get(4), std::nullopt);
  // A width above 64 reads as 64.
  const U32Col wide(U32Col::BitPacked{{42, 0, 0, 0, 0, 0, 0, 0}, 200, 1});
  EXPECT_EQ(wide.get(0), 42u);
  // Data shorter than len declares.
  const U32Col short_data(U32Col::BitPacked{{0xFF}, 4, 3});
  EXPECT_EQ(short_data.get(1), 15u);
  EXPECT_EQ(short_data.get(2), std::nullopt);
  // An i8 field holds only 0..127 unless all 64 bits are read.
  const I8Col i8(I8Col::BitPacked{{200, 100}, 8, 2});
  EXPECT_EQ(i8.get(0), std::nullopt);
  EXPECT_EQ(i8.get(1), std::int8_t{100});
  // u8 reads back values up to 255 only.
  const U8Col u8(U8Col::BitPacked{{0xFF, 0x01}, 9, 1});
  EXPECT_EQ(u8.get(0), std::nullopt);
}

TEST(EncodedColumnGet, DeltaStartsFromTheCheckpoint) {
  // Checkpoints deliberately disagree with the sum of the deltas, so the
  // expected values show which start each read used.
  U32Col::Delta d;
  d.first = 100;
  d.deltas.assign(129, 1);
  d.checkpoints = {5000, 9000};
  const U32Col col(d);
  EXPECT_EQ(col.len(), 130u);
  EXPECT_EQ(col.get(63), 163u);
  EXPECT_EQ(col.get(64), 5000u);
  EXPECT_EQ(col.get(127), 5063u);
  EXPECT_EQ(col.get(128), 9000u);
  EXPECT_EQ(col.get(129), 9001u);
  EXPECT_EQ(col.get(130), std::nullopt);

  // Missing checkpoints: start from the first value.
  U32Col::Delta bare = d;
  bare.checkpoints = {};
  EXPECT_EQ(U32Col(bare).get(129), 229u);
  // A sum that leaves u32 or i64 gives none.
  EXPECT_EQ(U32Col(U32Col::Delta{0, {-1}, {}}).get(1), std::nullopt);
  U32Col::Delta edge = d;
  edge.checkpoints = {INT64_MAX, 9000};
  EXPECT_EQ(U32Col(edge).get(65), std::nullopt);
}

TEST(EncodedColumnGet, RunLengthDefensiveCases) {
  EXPECT_EQ(U32Col(U32Col::RunLength{}).get(0), std::nullopt);
  EXPECT_EQ(U32Col(U32Col::RunLength{}).len(), 0u);
  // Fewer values than runs.
  const U32Col short_values(U32Col::RunLength{{4}, {2, 5}});
  EXPECT_EQ(short_values.get(1), 4u);
  EXPECT_EQ(short_values.get(2), std::nullopt);
}

template <class T>
void expect_reads(const EncodedColumn<T>& col, const std::vector<T>& expected) {
  ASSERT_EQ(col.len(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto got = col.get(static_cast<std::uint32_t>(i));
    ASSERT_TRUE(got.has_value()) << "row " << i;
    if constexpr (std::is_same_v<T, float>) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(*got), std::bit_cast<std::uint32_t>(expected[i]));
    } else {
      EXPECT_EQ(*got, expected[i]);
    }
  }
  EXPECT_EQ(col.get(static_cast<std::uint32_t>(expected.size())), std::nullopt);
}

TEST(EncodedColumnGet, FloatColumnsOfEveryVariant) {
  const float one_up = std::nextafter(1.0f, 2.0f);
  const auto bits = [](float f) { return std::uint64_t{std::bit_cast<std::uint32_t>(f)}; };
  expect_reads(F32Col(F32Col::Plain{{1.5f, -2.0f}}), {1.5f, -2.0f});
  expect_reads(F32Col(F32Col::Constant{3.25f, 2}), {3.25f, 3.25f});
  expect_reads(F32Col(F32Col::RunLength{{1.0f, -0.5f}, {2, 3}}), {1.0f, 1.0f, -0.5f});
  expect_reads(F32Col(F32Col::BitPacked{pack({bits(-7.0f), bits(0.1f)}, 32), 32, 2}),
               {-7.0f, 0.1f});
  // Deltas step the IEEE bits: +1 is the next float up.
  expect_reads(F32Col(F32Col::Delta{1.0f, {1, -1}, {}}), {1.0f, one_up, 1.0f});
  // Bits beyond 32 are no float.
  EXPECT_EQ(F32Col(F32Col::BitPacked{pack({std::uint64_t{1} << 32}, 33), 33, 1}).get(0),
            std::nullopt);
}

TEST(EncodedColumnGet, SymbolColumnsOfEveryVariant) {
  using SymCol = EncodedColumn<SymbolId>;
  expect_reads(SymCol(SymCol::Plain{{3, kAbsentSymbol}}), {3, kAbsentSymbol});
  expect_reads(SymCol(SymCol::Constant{300, 3}), {300, 300, 300});
  expect_reads(SymCol(SymCol::RunLength{{9, 4}, {1, 3}}), {9, 4, 4});
  expect_reads(SymCol(SymCol::BitPacked{pack({kAbsentSymbol, 17}, 32), 32, 2}),
               {kAbsentSymbol, 17});
  expect_reads(SymCol(SymCol::Delta{256, {1, 1, -2}, {}}), {256, 257, 258, 256});
}

TEST(EncodedColumn, CopiesShareTheirStorage) {
  const auto col = U32Col::encode(std::vector<std::uint32_t>{1, 5, 9, 13, 100});
  const U32Col copy = col;  // NOLINT: the copy is the subject
  EXPECT_TRUE(copy.shares_storage_with(col));
  EXPECT_EQ(copy, col);
  EXPECT_FALSE(U32Col().shares_storage_with(col));
}

// One pass gives what `get` gives row by row, the fill where `get` gives
// none: hand-built columns whose parts disagree included.
TEST(EncodedColumnDecodeInto, AgreesWithGetOnEveryRow) {
  U32Col::Delta checkpointed{100, std::vector<std::int32_t>(129, 1), {5000, 9000}};
  U32Col::Delta overflowing = checkpointed;
  overflowing.checkpoints = {INT64_MAX, 9000};
  std::vector<std::uint32_t> random(300);
  std::mt19937 gen(7);
  for (auto& v : random) v = gen() % 5000;
  const std::vector<U32Col> columns = {
      U32Col(U32Col::Plain{{1, 2, 3}}),
      U32Col(U32Col::Constant{9, 70}),
      U32Col(U32Col::RunLength{{4, 7}, {2, 5}}),
      U32Col(U32Col::RunLength{{4}, {2, 5}}),
      U32Col(checkpointed),
      U32Col(U32Col::Delta{0, {-1, 1, 1}, {}}),
      U32Col(overflowing),
      U32Col::encode(random),
      U32Col(U32Col::BitPacked{{0xFF, 0x0F}, 3, 5}),
  };
  constexpr std::uint32_t kFill = 0xDEADu;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const U32Col& col = columns[c];
    for (const std::size_t rows : {std::size_t{0}, std::size_t{1}, static_cast<std::size_t>(col.len()),
                                   static_cast<std::size_t>(col.len()) + 3}) {
      std::vector<std::uint32_t> out(rows, 1);
      col.decode_into(out, kFill);
      for (std::size_t row = 0; row < rows; ++row) {
        EXPECT_EQ(out[row], col.get(static_cast<std::uint32_t>(row)).value_or(kFill))
            << "column " << c << " row " << row;
      }
    }
  }
}

}  // namespace
}  // namespace trevanix::core
