/*
 * Pins down the packed bit vector and the presence mask built on it, checking raw words as well as
 * the rows read back. A mask is either a bare count, when every row is present, or a pair of bit
 * vectors marking present and unknown rows, where a row with neither bit reads absent. Tests build
 * masks from a sequence, by hand, or row by row through the push function, which grows both
 * vectors together. Copies share their words until one of them is written, so several tests
 * compare storage before and after a write.
 */
#include "trevanix/core/column/validity_mask.hpp"

#include <gtest/gtest.h>

#include <random>
#include <ranges>
#include <vector>

#include "trevanix/core/column/bit_vec.hpp"

namespace trevanix::core {
namespace {

TEST(BitVec, RepeatKeepsBitsPastTheEndClear) {
  // 70 bits take one full word and 6 bits of a second, so the second word is 0x3F. Were its upper
  // 58 bits left set, a count over whole words would give 128 instead of 70.
  const auto ones = BitVec::repeat(true, 70);
  ASSERT_EQ(ones.words().size(), 2u);
  EXPECT_EQ(ones.words()[0], ~0ull);
  EXPECT_EQ(ones.words()[1], 0x3Full);
  EXPECT_EQ(ones.count_ones(), 70u);
  EXPECT_TRUE(ones.get(69));
  EXPECT_FALSE(ones.get(70));
  // An exact multiple of 64 gets no spare word, and a length of 0 gets no word at all.
  EXPECT_EQ(BitVec::repeat(true, 64).words().size(), 1u);
  EXPECT_EQ(BitVec::repeat(false, 0).words().size(), 0u);
  EXPECT_EQ(BitVec::repeat(false, 65).count_ones(), 0u);
}

TEST(BitVec, FromWordsNeedsTheExactWordCount) {
  // 64 bits need exactly one word, so two are refused. A length of 1 also needs one word, so an
  // empty list is refused as well.
  EXPECT_FALSE(BitVec::from_words({1, 2}, 64).has_value());
  EXPECT_FALSE(BitVec::from_words({}, 1).has_value());
  // The word count fits, but bits 3 to 63 lie past the length. They are cleared on the way in,
  // leaving 0b111.
  const auto v = BitVec::from_words({~0ull}, 3);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->words()[0], 0b111u);
  EXPECT_EQ(v->count_ones(), 3u);
}

TEST(BitVec, PushAddsAWordEverySixtyFourBits) {
  BitVec v;
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(v.push(i % 3 == 0));
  EXPECT_EQ(v.words().size(), 1u);
  // Bit 64 is the first that word 0 cannot hold, so it becomes bit 0 of a new word, which then
  // reads 1.
  ASSERT_TRUE(v.push(true));
  ASSERT_EQ(v.words().size(), 2u);
  EXPECT_EQ(v.words()[1], 1u);
  EXPECT_EQ(v.len(), 65u);
  for (std::uint32_t i = 0; i < 64; ++i) EXPECT_EQ(v.get(i), i % 3 == 0) << i;
}

TEST(BitVec, WritesCopySharedWords) {
  BitVec a = BitVec::repeat(false, 10);
  BitVec b = a;
  EXPECT_TRUE(b.shares_words_with(a));
  EXPECT_EQ(a.use_count(), 2);
  // This first write gives b its own words. The push that follows lands at bit 10, the old length,
  // while a keeps both its zero word and its length of 10.
  b.set(3, true);
  b.push(true);
  EXPECT_FALSE(b.shares_words_with(a));
  EXPECT_EQ(a.words()[0], 0u);
  EXPECT_EQ(a.len(), 10u);
  EXPECT_EQ(b.words()[0], (1u << 3) | (1u << 10));
  // An unshared vector is written in place.
  const auto* before = b.words().data();
  b.set(4, true);
  EXPECT_EQ(b.words().data(), before);
  // Past the end nothing changes.
  b.set(500, true);
  // The three ones are bits 3, 4 and 10; the write at 500 neither sets a bit nor fails.
  EXPECT_EQ(b.count_ones(), 3u);
}

TEST(ValidityMask, AllPresentIsAbsentPastItsRows) {
  // A count of 3 covers rows 0 to 2, so row 3 is the first past the end.
  const ValidityMask m(ValidityMask::AllPresent{3});
  EXPECT_EQ(m.get(2), Presence::Present);
  EXPECT_EQ(m.get(3), Presence::Absent);
  EXPECT_EQ(m.get(5), Presence::Absent);
}

TEST(ValidityMask, TryFromIterAllPresentStoresNoBits) {
  const auto m = ValidityMask::try_from_iter(std::vector{Presence::Present, Presence::Present});
  ASSERT_TRUE(m.has_value());
  ASSERT_NE(m->as_all_present(), nullptr);
  EXPECT_EQ(m->as_all_present()->count, 2u);
  const auto empty = ValidityMask::try_from_iter(std::vector<Presence>{});
  ASSERT_TRUE(empty.has_value());
  // With no rows there is nothing that is not present, so the result is the counted form with a
  // count of 0, not a pair of empty vectors.
  EXPECT_EQ(*empty, ValidityMask(ValidityMask::AllPresent{0}));
}

TEST(ValidityMask, TryFromIterMixed) {
  const auto m = ValidityMask::try_from_iter(
      std::vector{Presence::Present, Presence::Unknown, Presence::Absent});
  ASSERT_TRUE(m.has_value());
  const auto* mixed = m->as_mixed();
  ASSERT_NE(mixed, nullptr);
  ASSERT_EQ(mixed->present.len(), 3u);
  ASSERT_EQ(mixed->unknown.len(), 3u);
  // Bit i stands for row i: row 0 sets only the present bit, row 1 only the unknown bit, and row 2
  // neither, which is how absent is stored.
  EXPECT_EQ(mixed->present.words()[0], 0b001u);
  EXPECT_EQ(mixed->unknown.words()[0], 0b010u);
  EXPECT_EQ(m->get(0), Presence::Present);
  EXPECT_EQ(m->get(1), Presence::Unknown);
  EXPECT_EQ(m->get(2), Presence::Absent);
  EXPECT_EQ(m->get(3), Presence::Absent);
}

TEST(ValidityMask, TryFromIterLongSequenceReadsBack) {
  // The first non-present state comes after a full word of present rows.
  std::mt19937 rng(3);
  std::vector<Presence> states(70, Presence::Present);
  for (int i = 0; i < 130; ++i) states.push_back(static_cast<Presence>(rng() % 3));
  // The 70 present rows fill word 0 and six bits of word 1. Row 70 is overwritten because its
  // random draw could be present too, which would move the point where the counted form stops
  // being enough.
  states[70] = Presence::Unknown;
  const auto m = ValidityMask::try_from_iter(states);
  ASSERT_TRUE(m.has_value() && m->as_mixed() != nullptr);
  // 200 rows need four words, since three hold only 192.
  EXPECT_EQ(m->as_mixed()->present.words().size(), 4u);
  for (std::uint32_t i = 0; i < states.size(); ++i) EXPECT_EQ(m->get(i), states[i]) << i;
  EXPECT_EQ(m->get(static_cast<std::uint32_t>(states.size())), Presence::Absent);
}

TEST(ValidityMask, TryFromIterTakesAnyRange) {
  // A lazy view over raw state bytes: 0 present, 1 unknown, 2 absent.
  const std::vector<std::uint8_t> bytes = {0, 0, 2, 1};
  auto states = bytes | std::views::transform([](std::uint8_t b) { return Presence{b}; });
  const auto m = ValidityMask::try_from_iter(states);
  ASSERT_TRUE(m.has_value() && m->as_mixed() != nullptr);
  EXPECT_EQ(m->as_mixed()->present.words()[0], 0b0011u);
  EXPECT_EQ(m->as_mixed()->unknown.words()[0], 0b1000u);
  EXPECT_EQ(m->get(2), Presence::Absent);
}

TEST(ValidityMask, MixedWithShorterVectorsReadsAbsent) {
  auto present = BitVec::from_words({0b01}, 2);
  auto unknown = BitVec::from_words({0b10}, 2);
  const ValidityMask m(ValidityMask::Mixed{*present, *unknown});
  EXPECT_EQ(m.get(0), Presence::Present);
  EXPECT_EQ(m.get(1), Presence::Unknown);
  EXPECT_EQ(m.get(2), Presence::Absent);
  // The present vector ends after row 0, yet row 1 must still be looked up in the unknown vector.
  // A reader that stopped at the shorter length would call it absent.
  const ValidityMask lopsided(ValidityMask::Mixed{BitVec::repeat(false, 1), *unknown});
  EXPECT_EQ(lopsided.get(1), Presence::Unknown);
}

TEST(PushPresence, CopyLeavesTheOriginalUnchanged) {
  const auto m = ValidityMask::try_from_iter(std::vector{Presence::Unknown, Presence::Present});
  ASSERT_TRUE(m.has_value() && m->as_mixed() != nullptr);
  const ValidityMask::Mixed& original = *m->as_mixed();
  ValidityMask::Mixed copy = original;
  EXPECT_TRUE(copy.present.shares_words_with(original.present));
  // The two pushes append rows 2 and 3. Unknown sets bit 2 of the unknown vector, turning 0b01
  // into 0b0101, and present sets bit 3 of the other, turning 0b10 into 0b1010.
  ASSERT_TRUE(push_presence(copy.present, copy.unknown, Presence::Unknown));
  ASSERT_TRUE(push_presence(copy.present, copy.unknown, Presence::Present));
  EXPECT_EQ(original.present.len(), 2u);
  EXPECT_EQ(original.present.words()[0], 0b10u);
  EXPECT_EQ(original.unknown.words()[0], 0b01u);
  EXPECT_EQ(copy.present.words()[0], 0b1010u);
  EXPECT_EQ(copy.unknown.words()[0], 0b0101u);
}

TEST(PushPresence, StatesOtherThanPresentAndUnknownReadAbsent) {
  BitVec present;
  BitVec unknown;
  // 7 matches none of the named states. The push still succeeds and adds a row with both bits
  // clear, so later rows keep their positions.
  ASSERT_TRUE(push_presence(present, unknown, static_cast<Presence>(7)));
  ASSERT_TRUE(push_presence(present, unknown, Presence::Absent));
  const ValidityMask m(ValidityMask::Mixed{present, unknown});
  EXPECT_EQ(m.get(0), Presence::Absent);
  EXPECT_EQ(m.get(1), Presence::Absent);
  EXPECT_EQ(present.len(), 2u);
}

}  // namespace
}  // namespace trevanix::core
