/*
 * Checks that a selection of atom indices behaves as a sorted set without duplicates, whichever of
 * its six representations holds it: Empty, All, Range, Ranges, Indices or Bitmap. Some tests pin
 * down which representation is chosen and what it stores. The randomised test builds operands of
 * each kind next to a std::set with the same members, then compares union, intersection and
 * difference with the standard algorithms. The rest cover iteration, the largest 32-bit index,
 * storage shared or duplicated by copies, and All operands of different sizes.
 */
#include "trevanix/core/selection/atom_selection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace trevanix::core {
namespace {

using Kind = AtomSelection::Kind;

std::vector<std::uint32_t> members(const AtomSelection& s) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i : s) out.push_back(i);
  return out;
}

// Both ends are included. The counter has 64 bits because last may be 0xFFFFFFFF: a 32-bit counter
// would wrap to 0 after it and the loop would never end.
std::vector<std::uint32_t> iota(std::uint32_t first, std::uint32_t last) {
  std::vector<std::uint32_t> v;
  for (std::uint64_t i = first; i <= last; ++i) v.push_back(static_cast<std::uint32_t>(i));
  return v;
}

// One run gives Range; a few runs give Ranges if 2 x runs < n; then Bitmap if it is dense enough,
// else Indices. {1, 3} has two runs for two members, so 4 < 2 fails, but 16 x 2 >= 4 makes it a
// Bitmap. For {0, 1000}, 32 >= 1001 fails as well, which leaves Indices.
TEST(AtomSelectionFromSorted, ChoosesTheRepresentation) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> input;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"empty", {}, Kind::Empty},
      {"one index", {7}, Kind::Range},
      {"contiguous", {3, 4, 5, 6}, Kind::Range},
      {"two runs of three", {1, 2, 3, 10, 11, 12}, Kind::Ranges},
      {"two runs of one", {1, 3}, Kind::Bitmap},
      {"sparse", {0, 1000}, Kind::Indices},
      {"five runs", {0, 2, 4, 6, 8}, Kind::Bitmap},
      {"largest index alone", {0xFFFF'FFFFu}, Kind::Indices},
      {"block ending at the largest index", iota(4294967290u, 4294967295u), Kind::Indices},
      {"four runs", {1, 2, 5, 6, 9, 10, 13, 14, 15}, Kind::Ranges},
      {"four runs that do not compress", {1, 2, 5, 6, 9, 10, 13, 14}, Kind::Bitmap},
      // At the thresholds: runs need 2 x runs < n, a bitmap 16 x n >= last + 1.
      {"three runs, 2 x runs = n", {1, 2, 4, 5, 7, 8}, Kind::Bitmap},
      {"three runs, 2 x runs < n", {1, 2, 4, 5, 7, 8, 9}, Kind::Ranges},
      {"one member per 16 indices", {0, 31}, Kind::Bitmap},
      {"fewer than one per 16", {0, 32}, Kind::Indices},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = AtomSelection::from_sorted(c.input);
    EXPECT_EQ(s.kind(), c.kind);
    EXPECT_EQ(members(s), c.input);
    EXPECT_EQ(s.len(), c.input.size());
    EXPECT_FALSE(s.spilled());
  }
}

TEST(AtomSelectionFromSorted, Payloads) {
  // Ranges are half-open, so the single index 7 is stored as 7 to 8.
  EXPECT_EQ(AtomSelection::from_sorted({7}).as_range(), (IndexRange{7, 8}));
  EXPECT_EQ(AtomSelection::from_sorted({3, 4, 5, 6}).as_range(), (IndexRange{3, 7}));
  const auto ranges = AtomSelection::from_sorted({1, 2, 3, 10, 11, 12});
  ASSERT_EQ(ranges.range_list().size(), 2u);
  EXPECT_EQ(ranges.range_list()[0], (IndexRange{1, 4}));
  EXPECT_EQ(ranges.range_list()[1], (IndexRange{10, 13}));
  // The bit length is the last member plus one, here 3 + 1, and not a multiple of the word size.
  EXPECT_EQ(AtomSelection::from_sorted({1, 3}).bitmap_bit_len(), 4u);
  const auto five = AtomSelection::from_sorted({0, 2, 4, 6, 8});
  EXPECT_EQ(five.bitmap_bit_len(), 9u);
  ASSERT_EQ(five.bitmap_words().size(), 1u);
  EXPECT_EQ(five.bitmap_words()[0], 0b1'0101'0101u);
  // As a range this index would need the exclusive end 2^32, which does not fit in 32 bits, so it
  // is kept in a list.
  const auto top = AtomSelection::from_sorted({0xFFFF'FFFFu});
  EXPECT_TRUE(top.contains(0xFFFF'FFFFu));
  EXPECT_EQ(top.index_list().size(), 1u);
}

// Members drawn at random below n, in a chosen representation.
struct Operand {
  AtomSelection selection;
  // Filled independently of the selection in each case below; this is the reference that results
  // are checked against.
  std::set<std::uint32_t> set;
  std::string label;
};

Operand make_operand(Kind kind, std::uint32_t n, std::mt19937& rng) {
  Operand op;
  // The bound itself can be drawn. So below(n) may return n, a valid exclusive end, and below(0)
  // returns 0, which is what lets n be zero.
  auto below = [&](std::uint32_t bound) {
    return std::uniform_int_distribution<std::uint32_t>(0, bound)(rng);
  };
  switch (kind) {
    case Kind::Empty:
      op.selection = AtomSelection::empty();
      op.label = "Empty";
      break;
    case Kind::All:
      op.selection = AtomSelection::all(n);
      for (std::uint32_t i = 0; i < n; ++i) op.set.insert(i);
      op.label = "All";
      break;
    case Kind::Range: {
      std::uint32_t a = below(n);
      std::uint32_t b = below(n);
      // The ends are drawn in either order and must be ascending. Equal ends are left in to
      // produce an empty selection that still has kind Range.
      if (a > b) std::swap(a, b);
      op.selection = AtomSelection::range(a, b);  // sometimes empty
      for (std::uint32_t i = a; i < b; ++i) op.set.insert(i);
      op.label = "Range";
      break;
    }
    case Kind::Ranges: {
      // Up to eight ranges, touching ones and empty ones included.
      std::vector<IndexRange> list;
      std::uint32_t at = below(std::min<std::uint32_t>(n, 5));
      // Gives two to eight ranges, so that some operands exceed the four that fit without
      // spilling.
      const std::uint32_t count = 2 + below(6);
      // The check on at protects the subtraction n - at in the body, which would wrap to a huge
      // length once at had passed n. The start is at most n, so the list receives at least one
      // range.
      for (std::uint32_t k = 0; k < count && at <= n; ++k) {
        const std::uint32_t len = std::min(below(12), n - at);
        list.push_back(IndexRange{at, at + len});
        for (std::uint32_t i = at; i < at + len; ++i) op.set.insert(i);
        // A gap of 0 makes the next range touch this one; a larger gap may carry at beyond n,
        // which ends the loop.
        at += len + below(6);
      }
      op.selection = AtomSelection::ranges(list);
      op.label = "Ranges(" + std::to_string(list.size()) + ")";
      break;
    }
    case Kind::Indices:
    case Kind::Bitmap: {
      // Ranges from 1 to 21. As below includes its bound, an index is taken with a chance of 1 in
      // density + 1, so from one in two down to one in 22.
      const std::uint32_t density = 1 + below(20);
      for (std::uint32_t i = 0; i < n; ++i) {
        if (below(density) == 0) op.set.insert(i);
      }
      if (kind == Kind::Indices) {
        // A std::set iterates in ascending order without duplicates, so the list is built sorted
        // and unique.
        op.selection = AtomSelection::indices({op.set.begin(), op.set.end()});
        op.label = "Indices";
      } else {
        // A bit length anywhere from just past the last member up to n,
        // so trailing words may be zero.
        const std::uint32_t lowest = op.set.empty() ? 0 : *op.set.rbegin() + 1;
        const std::uint32_t bit_len = lowest + below(n - lowest);
        // Rounds up to whole words: a bit length of 65 needs (65 + 63) / 64 = 2 words, and a
        // length of 0 needs none.
        std::vector<std::uint64_t> words((bit_len + 63) / 64, 0);
        // Member 70 sets bit 6 of word 1. The shifted one must be 64 bits wide, since shifting a
        // plain int by up to 63 is undefined.
        for (std::uint32_t i : op.set) words[i / 64] |= std::uint64_t{1} << (i % 64);
        op.selection = AtomSelection::bitmap(std::move(words), bit_len);
        op.label = "Bitmap";
      }
      break;
    }
  }
  // The named factories keep the representation asked for even when there are no members. Without
  // that, the pairs tested below would not cover the kinds they claim to.
  EXPECT_EQ(op.selection.kind(), kind);
  return op;
}

// Members, size and membership agree with each other and with the expected set.
void expect_members(const AtomSelection& s, const std::set<std::uint32_t>& expected,
                    std::uint32_t n) {
  const auto got = members(s);
  // is_sorted accepts equal neighbours, so the next line separately rules out duplicates. A failed
  // ASSERT leaves this helper only; the calling test carries on.
  ASSERT_TRUE(std::is_sorted(got.begin(), got.end()));
  ASSERT_TRUE(std::adjacent_find(got.begin(), got.end()) == got.end());
  ASSERT_EQ(got, std::vector<std::uint32_t>(expected.begin(), expected.end()));
  ASSERT_EQ(s.len(), got.size());
  ASSERT_EQ(s.is_empty(), got.empty());
  // Probes 70 indices from n upward, more than one 64-bit word, so stray bits beyond the end would
  // be noticed.
  for (std::uint32_t i = 0; i < n + 70; ++i) ASSERT_EQ(s.contains(i), expected.count(i) == 1) << i;
}

TEST(AtomSelectionOps, AgreeWithStdSetForEveryPairOfRepresentations) {
  // The fixed seed makes a failure repeatable with the same standard library.
  std::mt19937 rng(99);
  const Kind kinds[] = {Kind::Empty, Kind::All, Kind::Range, Kind::Ranges, Kind::Indices,
                        Kind::Bitmap};
  bool saw_spilled = false;
  for (int trial = 0; trial < 40; ++trial) {
    // The first trial uses n = 0, where every operand is empty whatever its representation; later
    // trials use 1 to 300.
    const std::uint32_t n =
        trial == 0 ? 0 : std::uniform_int_distribution<std::uint32_t>(1, 300)(rng);
    for (Kind ka : kinds) {
      for (Kind kb : kinds) {
        const Operand a = make_operand(ka, n, rng);
        const Operand b = make_operand(kb, n, rng);
        SCOPED_TRACE("n=" + std::to_string(n) + " " + a.label + " with " + b.label);
        saw_spilled = saw_spilled || a.selection.spilled();
        // Checks the operand before it is used, so that a badly built input can be told apart from
        // a wrong operation.
        expect_members(a.selection, a.set, n);

        std::set<std::uint32_t> u;
        std::set<std::uint32_t> x;
        std::set<std::uint32_t> d;
        std::set_union(a.set.begin(), a.set.end(), b.set.begin(), b.set.end(),
                       std::inserter(u, u.end()));
        std::set_intersection(a.set.begin(), a.set.end(), b.set.begin(), b.set.end(),
                              std::inserter(x, x.end()));
        std::set_difference(a.set.begin(), a.set.end(), b.set.begin(), b.set.end(),
                            std::inserter(d, d.end()));
        {
          SCOPED_TRACE("union");
          expect_members(a.selection.union_(b.selection), u, n);
        }
        {
          SCOPED_TRACE("intersect");
          expect_members(a.selection.intersect(b.selection), x, n);
        }
        {
          SCOPED_TRACE("difference");
          expect_members(a.selection.difference(b.selection), d, n);
        }
      }
    }
  }
  // The operands are random, so this confirms that the draws did include range lists too long for
  // inline storage.
  EXPECT_TRUE(saw_spilled) << "no Ranges operand with more than four ranges";
}

TEST(AtomSelectionOps, ResultsWhoseRepresentationIsFixed) {
  const auto r05 = AtomSelection::range(0, 5);
  const auto r59 = AtomSelection::range(5, 9);
  // The end of the first range is exclusive and equals the start of the second: they share no
  // member, yet their union is one unbroken run.
  EXPECT_EQ(r05.union_(r59).as_range(), (IndexRange{0, 9}));
  EXPECT_EQ(r05.intersect(r59).kind(), Kind::Empty);

  const auto all10 = AtomSelection::all(10);
  // Members 2 and 4 already lie below 10, so the result stays an All of 10, in both operand
  // orders.
  EXPECT_EQ(all10.union_(AtomSelection::from_sorted({2, 4})).all_count(), 10u);
  EXPECT_EQ(AtomSelection::from_sorted({2, 4}).union_(all10).all_count(), 10u);
  EXPECT_EQ(all10.intersect(AtomSelection::range(3, 5)).as_range(), (IndexRange{3, 5}));
  EXPECT_EQ(all10.difference(AtomSelection::all(4)).as_range(), (IndexRange{4, 10}));
  EXPECT_EQ(AtomSelection::all(4).difference(all10).kind(), Kind::Empty);

  // Leaves 0, 1, 3, 4, 6 and 7, three runs for six members. from_sorted would choose a Bitmap here
  // because 2 x 3 < 6 fails, so this difference does not go by the same thresholds.
  const auto gaps = AtomSelection::all(8).difference(AtomSelection::indices({2, 5}));
  ASSERT_EQ(gaps.kind(), Kind::Ranges);
  const std::vector<IndexRange> expected = {{0, 2}, {3, 5}, {6, 8}};
  EXPECT_TRUE(std::equal(gaps.range_list().begin(), gaps.range_list().end(), expected.begin(),
                         expected.end()));

  const auto holes = AtomSelection::all(8).difference(AtomSelection::bitmap({0b1010}, 4));
  ASSERT_EQ(holes.kind(), Kind::Bitmap);
  // The length comes from the All operand and not from the 4-bit one: bits 1 and 3 are cleared,
  // and bits 4 to 7 remain set although the operand has no such bits.
  EXPECT_EQ(holes.bitmap_bit_len(), 8u);
  ASSERT_EQ(holes.bitmap_words().size(), 1u);
  EXPECT_EQ(holes.bitmap_words()[0], 0b1111'0101u);
  // Clearing the last bit must yield Empty rather than a bitmap of zeros.
  EXPECT_EQ(AtomSelection::all(3).difference(AtomSelection::bitmap({0b111}, 3)).kind(),
            Kind::Empty);

  // Touching and overlapping runs coalesce; results of one run are Range.
  const IndexRange a[] = {{0, 2}, {4, 6}};
  const IndexRange b[] = {{2, 4}, {6, 7}};
  EXPECT_EQ(AtomSelection::ranges(a).union_(AtomSelection::ranges(b)).as_range(),
            (IndexRange{0, 7}));
  // Empty ranges of an operand leave no trace in a run result.
  const IndexRange with_empty[] = {{0, 3}, {5, 5}, {9, 9}};
  EXPECT_EQ(AtomSelection::ranges(with_empty).union_(AtomSelection::range(3, 4)).as_range(),
            (IndexRange{0, 4}));
  // Clipping by All below m.
  EXPECT_EQ(AtomSelection::ranges(a).difference(AtomSelection::all(5)).as_range(),
            (IndexRange{5, 6}));
}

TEST(AtomSelectionIter, RangesWithAnEmptyRangeAndBitmapsWithZeroWords) {
  const IndexRange list[] = {{1, 3}, {3, 3}, {5, 6}};
  EXPECT_EQ(members(AtomSelection::ranges(list)), (std::vector<std::uint32_t>{1, 2, 5}));
  // Two zero words follow the last member, so the walk has to pass over them and still end
  // properly.
  const auto zero_tail = AtomSelection::bitmap({0b101, 0, 0}, 192);
  EXPECT_EQ(members(zero_tail), (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(members(AtomSelection::bitmap({0, 0}, 128)), std::vector<std::uint32_t>{});
  EXPECT_EQ(members(AtomSelection::bitmap({}, 0)), std::vector<std::uint32_t>{});
  auto it = zero_tail.iter();
  // Index 0 is a genuine member, which is why the end is signalled by an empty optional and not by
  // a special number.
  EXPECT_EQ(it.next(), 0u);
  EXPECT_EQ(it.next(), 2u);
  EXPECT_EQ(it.next(), std::nullopt);
  EXPECT_EQ(it.next(), std::nullopt);  // stays ended
  // The largest index is reachable by every walk.
  EXPECT_EQ(members(AtomSelection::range(0xFFFF'FFFEu, 0xFFFF'FFFFu)),
            (std::vector<std::uint32_t>{0xFFFF'FFFEu}));
  EXPECT_EQ(members(AtomSelection::indices({5, 0xFFFF'FFFFu})),
            (std::vector<std::uint32_t>{5, 0xFFFF'FFFFu}));
}

TEST(AtomSelection, BitmapBitsPastItsLengthAreNoMembers) {
  // Bits at or past the bit length, and words past it, are dropped.
  const auto s = AtomSelection::bitmap({~0ull, ~0ull}, 3);
  // The two words have 128 bits set, but only bits 0 to 2 lie below the length of 3.
  EXPECT_EQ(s.len(), 3u);
  EXPECT_EQ(members(s), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_FALSE(s.contains(3));
  // Fewer words than the bit length needs: the missing words are zero.
  const auto short_words = AtomSelection::bitmap({0b1}, 1000);
  EXPECT_EQ(short_words.len(), 1u);
  // Index 900 belongs to word 14, while a single word was supplied, so the lookup must answer
  // without reading it.
  EXPECT_FALSE(short_words.contains(900));
}

TEST(AtomSelection, BitmapCopiesShareTheirWords) {
  const auto original = AtomSelection::from_sorted({0, 2, 4, 6, 8});
  ASSERT_EQ(original.kind(), Kind::Bitmap);
  // A snapshot is needed because the copy shares the original's words: comparing the two
  // selections later would compare the same memory with itself.
  const std::vector<std::uint64_t> before(original.bitmap_words().begin(),
                                          original.bitmap_words().end());
  const AtomSelection copy = original;  // NOLINT: the copy is the subject
  EXPECT_EQ(original.bitmap_use_count(), 2);
  EXPECT_EQ(copy.bitmap_words().data(), original.bitmap_words().data());

  const auto all = AtomSelection::all(9);
  // The copy holds 0, 2, 4, 6 and 8, so taking it from 0 to 8 leaves 1, 3, 5 and 7. This and the
  // next three operations must write to storage of their own, as a change in place would also
  // alter the original.
  EXPECT_EQ(all.difference(copy).bitmap_words()[0], 0b0'1010'1010u);
  EXPECT_EQ(copy.union_(AtomSelection::from_sorted({1})).len(), 6u);
  EXPECT_EQ(copy.intersect(AtomSelection::range(2, 5)).len(), 2u);
  EXPECT_EQ(copy.difference(AtomSelection::all(3)).len(), 3u);
  EXPECT_EQ(std::vector<std::uint64_t>(copy.bitmap_words().begin(), copy.bitmap_words().end()),
            before);
  // The temporary results are gone by now, so a count of 2 means that just the original and the
  // copy still hold the words.
  EXPECT_EQ(original.bitmap_use_count(), 2);
}

TEST(AtomSelection, CopiesOfListsAreDeep) {
  const auto original = AtomSelection::from_sorted({0, 1000});
  const AtomSelection copy = original;  // NOLINT: the copy is the subject
  // Different addresses show that the index list was duplicated, unlike the shared words of a
  // bitmap.
  EXPECT_NE(copy.index_list().data(), original.index_list().data());
  EXPECT_EQ(members(copy), members(original));
  // More than four ranges spill; four do not.
  const IndexRange five[] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}};
  EXPECT_TRUE(AtomSelection::ranges(five).spilled());
  EXPECT_FALSE(AtomSelection::ranges(std::span(five).first(4)).spilled());
  // A spilled list is needed for this check: ranges stored inside the object would have different
  // addresses in any two selections.
  const auto spilled = AtomSelection::ranges(five);
  const AtomSelection spilled_copy = spilled;  // NOLINT
  EXPECT_NE(spilled_copy.range_list().data(), spilled.range_list().data());
}

// Selections bound to structures of different sizes: an All operand covers
// only its own count, so it may not stand for the result when the other
// operand reaches past it.
TEST(AtomSelectionOps, AllOperandsOfDifferentCounts) {
  const IndexRange two_runs[] = {{1, 2}, {5, 7}};
  struct Case {
    const char* label;
    AtomSelection other;
  };
  const Case cases[] = {
      {"All(10)", AtomSelection::all(10)},
      {"All(2)", AtomSelection::all(2)},
      {"Range(3, 8)", AtomSelection::range(3, 8)},
      {"Ranges", AtomSelection::ranges(two_runs)},
      {"Indices", AtomSelection::indices({2, 7, 40})},
      {"Bitmap", AtomSelection::bitmap({0b1000'0100}, 9)},
  };
  const AtomSelection all4 = AtomSelection::all(4);
  const std::set<std::uint32_t> four = {0, 1, 2, 3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The expected set is read back from the selection by iteration, so this test relies on
    // iteration being correct.
    const auto theirs = members(c.other);
    const std::set<std::uint32_t> b(theirs.begin(), theirs.end());
    std::set<std::uint32_t> u;
    std::set<std::uint32_t> x;
    std::set_union(four.begin(), four.end(), b.begin(), b.end(), std::inserter(u, u.end()));
    std::set_intersection(four.begin(), four.end(), b.begin(), b.end(), std::inserter(x, x.end()));
    // For the list 2, 7, 40 the union with All(4) is 0, 1, 2, 3, 7, 40 and the intersection is 2.
    // Both operand orders are run so that a shortcut taken for All on one side cannot go
    // unnoticed. The bound of 64 lies above the largest member, 40.
    expect_members(all4.union_(c.other), u, 64);
    expect_members(c.other.union_(all4), u, 64);
    expect_members(all4.intersect(c.other), x, 64);
    expect_members(c.other.intersect(all4), x, 64);
  }
}

}  // namespace
}  // namespace trevanix::core
