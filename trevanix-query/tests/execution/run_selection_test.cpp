// Selections built from runs or bitmaps must be the very selections
// `from_sorted` makes of the same members: same representation, same members.
#include "execution/run_selection.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace trevanix::query {
namespace {

using core::AtomSelection;

std::vector<std::uint32_t> members(const AtomSelection& s) {
  std::vector<std::uint32_t> out;
  for (const std::uint32_t a : s) out.push_back(a);
  return out;
}

// The members alone are not enough. A bitmap with extra zero words at its end holds the same
// members but is a different representation, so the kind, the bit length and the word count are
// compared as well.
void expect_same(const AtomSelection& got, const std::vector<std::uint32_t>& sorted,
                 const std::string& what) {
  const AtomSelection want = AtomSelection::from_sorted(sorted);
  EXPECT_EQ(got.kind(), want.kind()) << what;
  EXPECT_EQ(members(got), sorted) << what;
  if (want.kind() == AtomSelection::Kind::Bitmap) {
    EXPECT_EQ(got.bitmap_bit_len(), want.bitmap_bit_len()) << what;
    EXPECT_EQ(got.bitmap_words().size(), want.bitmap_words().size()) << what;
  }
}

// The runs must be ascending and must not overlap, since the expected members are listed in run
// order. They may touch or be empty.
struct Case {
  std::string name;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;  // [start, end)
};

TEST(RunSelection, RunsAndBitsMatchFromSorted) {
  std::vector<Case> cases = {
      {"none", {}},
      {"one atom", {{7, 8}}},
      {"one block", {{3, 200}}},
      {"touching runs join", {{0, 64}, {64, 130}}},
      {"two runs", {{0, 10}, {20, 30}}},
      {"four runs", {{0, 10}, {20, 30}, {40, 50}, {60, 70}}},
      {"five runs", {{0, 10}, {20, 30}, {40, 50}, {60, 70}, {80, 90}}},
      {"runs that do not compress", {{5, 6}, {9, 10}}},
      {"sparse", {{3, 4}, {100, 101}, {900, 901}, {5000, 5002}, {9000, 9001}}},
      {"dense singles", {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}, {10, 11}}},
      {"empty runs dropped", {{4, 4}, {10, 12}, {12, 12}, {30, 31}}},
      {"word edges", {{63, 65}, {127, 129}, {191, 193}, {255, 257}, {300, 301}}},
  };
  std::mt19937 random(7);
  for (int i = 0; i < 200; ++i) {
    Case c{"random " + std::to_string(i), {}};
    std::uint32_t at = random() % 100;
    const int count = static_cast<int>(random() % 12);
    const std::uint32_t spread = 1 + random() % 300;
    for (int k = 0; k < count; ++k) {
      // Length 0 gives an empty run.
      const std::uint32_t length = random() % 70;
      c.runs.emplace_back(at, at + length);
      // The gap is 0 to spread - 1, so runs can touch but never overlap: from 10 with length 5 and
      // gap 0, the next run starts at 15.
      at += length + random() % spread;
    }
    cases.push_back(std::move(c));
  }
  for (const Case& c : cases) {
    std::vector<std::uint32_t> sorted;
    RunCollector collector;
    std::uint32_t end = 0;
    for (const auto& [first, last] : c.runs) {
      collector.add(first, last);
      for (std::uint32_t a = first; a < last; ++a) sorted.push_back(a);
      end = std::max(end, last);
    }
    // Finishing consumes the collector, hence the move.
    expect_same(std::move(collector).finish(), sorted, c.name + " (runs)");
    // The bitmap may reach past the last member by whole words.
    std::vector<std::uint64_t> words((end + 63) / 64 + (c.name.size() % 3), 0);
    // Atom 130 is bit 2 of word 2. The one has to be 64 bits wide, as the shift goes up to 63. The
    // name's length adds 0 to 2 spare zero words: "word edges" ends at 301 and needs 5 words, and
    // its 10 letters add one more.
    for (const std::uint32_t a : sorted) words[a / 64] |= std::uint64_t{1} << (a % 64);
    expect_same(selection_of_bits(std::move(words)), sorted, c.name + " (bits)");
  }
}

}  // namespace
}  // namespace trevanix::query
