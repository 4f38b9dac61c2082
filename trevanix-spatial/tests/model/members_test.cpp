// The members of a selection inside a window of atom numbers, as runs read
// straight from the selection's form, with another selection's members taken
// out: every form must give the members the plain iteration gives, as
// ascending, disjoint, non-empty runs, and a list or a bitmap must join
// adjacent members into one run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trevanix/spatial/model/members.hpp"

namespace trevanix::spatial {
namespace {

using core::AtomSelection;
using core::IndexRange;

std::vector<std::uint64_t> words_of(const std::vector<std::uint32_t>& atoms, std::uint32_t bits) {
  std::vector<std::uint64_t> words((bits + 63) / 64, 0);
  for (const std::uint32_t a : atoms) words[a / 64] |= std::uint64_t{1} << (a % 64);
  return words;
}

struct Form {
  std::string name;
  AtomSelection selection;
};

// One set of members in every form that can hold it, and the block forms.
std::vector<Form> forms() {
  // Runs that cross word borders, single members and a run up to the end.
  std::vector<std::uint32_t> scattered;
  for (std::uint32_t a = 60; a < 70; ++a) scattered.push_back(a);
  for (const std::uint32_t a : {75U, 77U, 127U, 128U, 129U, 190U}) scattered.push_back(a);
  for (std::uint32_t a = 250; a < 300; ++a) scattered.push_back(a);
  const IndexRange blocks[] = {{3, 9}, {40, 41}, {64, 130}, {200, 300}};
  // Ranges may touch and may be empty.
  const IndexRange touching[] = {{3, 9}, {9, 9}, {9, 66}, {66, 70}, {128, 128}, {131, 140}};
  return {
      {"empty", AtomSelection::empty()},
      {"all", AtomSelection::all(300)},
      {"range", AtomSelection::range(17, 211)},
      {"ranges", AtomSelection::ranges(blocks)},
      {"ranges touching", AtomSelection::ranges(touching)},
      {"indices", AtomSelection::indices(scattered)},
      {"bitmap", AtomSelection::bitmap(words_of(scattered, 300), 300)},
      // Bits set past the bitmap's length are not members.
      {"bitmap short", AtomSelection::bitmap(words_of(scattered, 300), 260)},
  };
}

TEST(Members, RunsInAWindowWithAnotherSelectionLeftOut) {
  const std::pair<std::uint64_t, std::uint64_t> windows[] = {
      {0, 300}, {0, 1}, {64, 65}, {63, 128}, {66, 251}, {129, 129}, {150, 160}, {5, 1000}};
  const std::vector<Form> all_forms = forms();
  int compared = 0;
  for (const Form& domain : all_forms) {
    for (const Form& leave_out : all_forms) {
      for (const auto& [lo, hi] : windows) {
        const std::string label =
            domain.name + " less " + leave_out.name + " in [" + std::to_string(lo) + ", " +
            std::to_string(hi) + ")";
        std::vector<std::uint32_t> want;
        for (const std::uint32_t a : domain.selection) {
          if (a >= lo && a < hi && !leave_out.selection.contains(a)) want.push_back(a);
        }
        std::vector<std::pair<std::uint32_t, std::uint64_t>> runs;
        for_each_run_outside(domain.selection, leave_out.selection, lo, hi,
                             [&](std::uint32_t first, std::uint64_t end) {
                               runs.emplace_back(first, end);
                             });
        std::vector<std::uint32_t> got;
        for (std::size_t r = 0; r < runs.size(); ++r) {
          const auto [first, end] = runs[r];
          EXPECT_LT(first, end) << label;
          if (r > 0) {
            EXPECT_LT(runs[r - 1].second, std::uint64_t{first} + 1) << label;
          }
          for (std::uint64_t a = first; a < end; ++a) got.push_back(static_cast<std::uint32_t>(a));
        }
        EXPECT_EQ(got, want) << label;
        ++compared;

        // Alone, the runs are those of the window; a list or a bitmap gives
        // maximal runs: no run ends where the next begins.
        if (leave_out.name == "empty") {
          std::vector<std::pair<std::uint32_t, std::uint64_t>> alone;
          for_each_run_in(domain.selection, lo, hi, [&](std::uint32_t first, std::uint64_t end) {
            alone.emplace_back(first, end);
          });
          EXPECT_EQ(alone, runs) << label;
          const bool joined = domain.name == "indices" || domain.name.starts_with("bitmap");
          for (std::size_t r = 1; joined && r < alone.size(); ++r) {
            EXPECT_NE(alone[r - 1].second, std::uint64_t{alone[r].first}) << label;
          }
        }
      }
    }
  }
  EXPECT_EQ(compared, 8 * 8 * 8);
}

TEST(Members, LastMemberOfEveryForm) {
  for (const Form& form : forms()) {
    std::optional<std::uint32_t> want;
    for (const std::uint32_t a : form.selection) want = a;
    EXPECT_EQ(last_member(form.selection), want) << form.name;
  }
  // A bitmap whose last word is empty below its length, and one whose
  // length ends inside a word.
  std::vector<std::uint64_t> words(3, 0);
  words[0] = std::uint64_t{1} << 63;
  EXPECT_EQ(last_member(AtomSelection::bitmap(words, 190)), std::optional<std::uint32_t>{63});
  words[2] = 0b101;
  EXPECT_EQ(last_member(AtomSelection::bitmap(words, 130)), std::optional<std::uint32_t>{128});
  EXPECT_EQ(last_member(AtomSelection::bitmap(words, 129)), std::optional<std::uint32_t>{128});
  EXPECT_EQ(last_member(AtomSelection::bitmap(words, 128)), std::optional<std::uint32_t>{63});
}

}  // namespace
}  // namespace trevanix::spatial
