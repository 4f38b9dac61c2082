// The bounded collector: ceiling, displacement, ordering, finished lists.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "trevanix/core/diagnostic/diagnostics.hpp"

namespace trevanix::core {
namespace {

// Builds a finding with no span, so it sorts after any placed finding of the same severity. The
// row takes no part in the ordering; the tests use it as a push-order tag to tell which findings
// were kept.
Diagnostic finding(Code code, std::uint64_t row) { return Diagnostic(code).with_row(row); }

// Builds a finding with a span, which puts it ahead of span-less findings of equal severity. The
// merge test reads the offset back as span->start.byte_offset, and the row tells apart two
// findings placed at the same offset.
Diagnostic placed(Code code, std::uint64_t offset, std::uint64_t row = 0) {
  return Diagnostic(code).at(ByteSpan{Position{offset, 1, offset + 1}, offset + 1}).with_row(row);
}

// Checks the closing W1901 note. The counts are passed as text because they are compared with
// context items, and the order is part of the check: suppressed first, then retained.
void expect_note(const Diagnostic& d, const char* suppressed, const char* retained) {
  EXPECT_EQ(d.code, Code::W(1901));
  EXPECT_EQ(d.severity, Severity::Info);
  // Stops before the two lookups below if an item is missing. It returns from this helper only, so
  // the calling test carries on.
  ASSERT_EQ(d.context.size(), 2u);
  EXPECT_EQ(d.context[0], (ContextItem{"suppressed", suppressed}));
  EXPECT_EQ(d.context[1], (ContextItem{"retained", retained}));
}

// Tallies findings by the numeric value of their severity, slot 0 being Info and slot 4 Breaking.
// The W1901 note is left out because it is itself an Info entry: in the displacement test it would
// turn 998 into 999.
std::array<std::size_t, 5> count_by_severity(const Findings& f) {
  std::array<std::size_t, 5> counts{};
  for (const Diagnostic& d : f) {
    if (d.code != Code::W(1901)) ++counts[static_cast<std::size_t>(d.severity)];
  }
  return counts;
}

TEST(Diagnostics, EmptyCollectorFinishesEmpty) {
  Diagnostics c;
  EXPECT_EQ(c.ceiling(), 10'000u);
  EXPECT_EQ(c.worst(), std::nullopt);
  // finish is called on an rvalue and takes the collector's contents, so anything asked of the
  // collector has to be asked before this line.
  const Findings f = std::move(c).finish();
  EXPECT_TRUE(f.empty());
  EXPECT_EQ(f.worst(), std::nullopt);
  EXPECT_EQ(f.suppressed(), 0u);
  EXPECT_EQ(f.suppression_note(), nullptr);
}

// A requested capacity can only raise the ceiling: 0 and 5 both end up at 10,000, while 20,000 is
// taken as given.
TEST(Diagnostics, CeilingIsAtLeastTenThousand) {
  EXPECT_EQ(Diagnostics::with_capacity(0).ceiling(), 10'000u);
  EXPECT_EQ(Diagnostics::with_capacity(5).ceiling(), 10'000u);
  EXPECT_EQ(Diagnostics::with_capacity(20'000).ceiling(), 20'000u);
}

TEST(Diagnostics, OneOverTheCeilingAddsTheNote) {
  Diagnostics c = Diagnostics::with_capacity(0);
  for (std::uint64_t i = 0; i < 10'001; ++i) c.push(finding(Code::W(3203), i));
  // The note is not counted against the ceiling. The collector holds 10,000 here, and the finished
  // list has 10,001 entries with the note at index 10,000.
  EXPECT_EQ(c.size(), 10'000u);
  EXPECT_EQ(c.suppressed(), 1u);
  const Findings f = std::move(c).finish();
  ASSERT_EQ(f.size(), 10'001u);
  expect_note(f[10'000], "1", "10000");
  // The returned pointer refers to the entry inside the list, not to a copy.
  EXPECT_EQ(f.suppression_note(), &f[10'000]);
  EXPECT_EQ(f.suppressed(), 1u);
  EXPECT_EQ(f.worst(), Severity::Loose);
  // Equal severities: first come, first kept; the 10,001st was dropped.
  for (std::uint64_t i = 0; i < 10'000; ++i) ASSERT_EQ(f[i].row, i);
}

TEST(Diagnostics, LargerCapacityKeepsMore) {
  Diagnostics c = Diagnostics::with_capacity(20'000);
  for (std::uint64_t i = 0; i < 20'000; ++i) c.push(finding(Code::W(2001), i));
  EXPECT_EQ(c.suppressed(), 0u);
  // The list is exactly full at 20,000, and a finding of equal severity cannot displace another,
  // so this one is dropped.
  c.push(finding(Code::W(2001), 20'000));
  EXPECT_EQ(c.suppressed(), 1u);
  const Findings f = std::move(c).finish();
  ASSERT_EQ(f.size(), 20'001u);
  expect_note(f[20'000], "1", "20000");
}

TEST(Diagnostics, FloodOfWarningsDoesNotHideTheError) {
  Diagnostics c;
  for (std::uint64_t i = 0; i < 20'000; ++i) c.push(finding(Code::W(3203), i));
  c.push(finding(Code::E(3001), 99));
  EXPECT_EQ(c.worst(), Severity::Invalidating);
  const Findings f = std::move(c).finish();
  ASSERT_EQ(f.size(), 10'001u);
  EXPECT_EQ(f[0].code, Code::E(3001));
  EXPECT_EQ(f[0].row, 99u);
  EXPECT_EQ(f.worst(), Severity::Invalidating);
  // 10,000 warnings dropped at the ceiling plus the one the error displaced.
  EXPECT_EQ(f.suppressed(), 10'001u);
  expect_note(f[10'000], "10001", "10000");
  // The displaced warning is the latest retained one: the earliest stay.
  for (std::uint64_t i = 1; i < 10'000; ++i) ASSERT_EQ(f[i].row, i - 1);
}

// The first three loops fill the ceiling exactly: 5,000 + 4,000 + 1,000. Two of the next three
// pushes each remove an Info finding and the last is dropped itself, so 998 Info findings remain
// and 3 are suppressed.
TEST(Diagnostics, DisplacementTakesTheLeastSevereLevel) {
  Diagnostics c;
  for (std::uint64_t i = 0; i < 5'000; ++i) c.push(finding(Code::E(2003), i));  // Strict
  for (std::uint64_t i = 0; i < 4'000; ++i) c.push(finding(Code::W(1001), i));  // Loose
  for (std::uint64_t i = 0; i < 1'000; ++i) c.push(finding(Code::W(2001), i));  // Info
  c.push(finding(Code::E(1401), 0));  // Breaking displaces an Info
  c.push(finding(Code::W(1001), 4'000));  // Loose displaces an Info
  c.push(finding(Code::W(2001), 1'000));  // Info: no lower level, dropped
  EXPECT_EQ(c.size(), 10'000u);
  EXPECT_EQ(c.suppressed(), 3u);
  const Findings f = std::move(c).finish();
  // Slots run from least to most severe: Info, Loose, Strict, Invalidating, Breaking.
  const std::array<std::size_t, 5> expected{998, 4'001, 5'000, 0, 1};
  EXPECT_EQ(count_by_severity(f), expected);
  // The Info findings left are the first 998 pushed.
  std::vector<std::uint64_t> info_rows;
  for (const Diagnostic& d : f) {
    if (d.code == Code::W(2001)) info_rows.push_back(d.row);
  }
  ASSERT_EQ(info_rows.size(), 998u);
  for (std::uint64_t i = 0; i < info_rows.size(); ++i) ASSERT_EQ(info_rows[i], i);
}

TEST(Diagnostics, MillionFindingFloodStaysBounded) {
  // A hostile input: a full collector of notes, then a million errors. Each
  // push at the ceiling must be cheap, and the errors win first-come.
  Diagnostics c;
  for (std::uint64_t i = 0; i < 10'000; ++i) c.push(finding(Code::W(2001), i));
  for (std::uint64_t i = 0; i < 1'000'000; ++i) c.push(finding(Code::E(1401), i));
  EXPECT_EQ(c.size(), 10'000u);
  // The first 10,000 errors each displace a note, and the other 990,000 are dropped because
  // nothing less severe is left. Both kinds count as suppressed, which gives 1,000,000.
  EXPECT_EQ(c.suppressed(), 1'000'000u);
  const Findings f = std::move(c).finish();
  ASSERT_EQ(f.size(), 10'001u);
  for (std::uint64_t i = 0; i < 10'000; ++i) {
    ASSERT_EQ(f[i].code, Code::E(1401));
    ASSERT_EQ(f[i].row, i);
  }
  expect_note(f[10'000], "1000000", "10000");
}

TEST(Diagnostics, SuppressedFindingStillCountsTowardsWorst) {
  Diagnostics c;
  for (std::uint64_t i = 0; i < 10'000; ++i) c.push(finding(Code::E(1401), i));
  c.push(finding(Code::E(3001), 0));  // less severe than everything retained: dropped
  EXPECT_EQ(c.suppressed(), 1u);
  EXPECT_EQ(c.worst(), Severity::Breaking);
}

// The keys apply in turn: higher severity, lower offset with span-less findings last, E before W,
// lower number, and finally push order.
TEST(Diagnostics, FinishOrdersBySeverityThenPositionThenCode) {
  // Each case: findings in push order and the expected order after finish,
  // as indices into the pushed list.
  struct Case {
    const char* name;
    std::vector<Diagnostic> pushed;
    std::vector<std::size_t> expected;
  };
  const std::vector<Case> cases = {
      {"severity first", {finding(Code::W(3203), 0), finding(Code::E(3010), 1)}, {1, 0}},
      {"E before W at equal severity",
       {finding(Code::W(3202), 0), finding(Code::E(2003), 1)},
       {1, 0}},
      {"lower number first", {finding(Code::E(3010), 0), finding(Code::E(3001), 1)}, {1, 0}},
      {"no span sorts last",
       {finding(Code::E(1202), 0), placed(Code::E(1202), 500), placed(Code::E(1202), 20)},
       {2, 1, 0}},
      {"severity beats position",
       {placed(Code::E(3001), 0), finding(Code::E(1401), 0)},
       {1, 0}},
      {"position beats code", {placed(Code::E(1104), 9), placed(Code::E(3001), 3)}, {1, 0}},
      {"equal keys keep push order",
       {finding(Code::W(1001), 0), finding(Code::W(1001), 1), placed(Code::W(1001), 7, 2),
        placed(Code::W(1001), 7, 3), finding(Code::W(1001), 4)},
       {2, 3, 0, 1, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Diagnostics collector;
    for (std::size_t i = 0; i < c.pushed.size(); ++i) {
      // Tags a copy with its push index, so the result can be matched with the expected indices
      // without relying on the row. In the last case both findings at offset 7 come first, as 2
      // and 3, followed by the span-less 0, 1 and 4.
      collector.push(Diagnostic(c.pushed[i]).with_context("pushed", i));
    }
    const Findings f = std::move(collector).finish();
    ASSERT_EQ(f.size(), c.expected.size());
    for (std::size_t i = 0; i < f.size(); ++i) {
      EXPECT_EQ(f[i].context_value("pushed"), std::to_string(c.expected[i])) << "position " << i;
    }
  }
}

TEST(Diagnostics, DisplacedSlotsStillSortInPushOrder) {
  // Displacement reuses slots; ties must still break by push order.
  Diagnostics c;
  for (std::uint64_t i = 0; i < 10'000; ++i) c.push(finding(Code::W(2001), i));
  // Each error displaces the latest Info finding left, so the first takes the place of row 9,999
  // and the fifth that of row 9,995. Breaking ties by the place taken over would give rows 104
  // down to 100.
  for (std::uint64_t i = 0; i < 5; ++i) c.push(finding(Code::E(1401), 100 + i));
  const Findings f = std::move(c).finish();
  for (std::uint64_t i = 0; i < 5; ++i) EXPECT_EQ(f[i].row, 100 + i);
}

TEST(Findings, FromOneFinding) {
  const Findings f = Findings::from(Diagnostic(Code::E(1001)));
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].code, Code::E(1001));
  EXPECT_EQ(f.worst(), Severity::Breaking);
  EXPECT_EQ(f.suppressed(), 0u);
}

// Uses the default ceiling, so a count above 10,000 leaves count - 10,000 suppressed and a note at
// the end: 10,002 gives 2.
Findings flooded(Code code, std::uint64_t count, std::uint64_t first_row) {
  Diagnostics c;
  for (std::uint64_t i = 0; i < count; ++i) c.push(finding(code, first_row + i));
  return std::move(c).finish();
}

TEST(Findings, RebuiltCollectorRemembersWhatWasDropped) {
  // A gate rebuilding a collector from a finished list must not lose the
  // suppressed count, nor a worst severity that no remaining item shows.
  Findings first = flooded(Code::E(3001), 10'002, 0);
  ASSERT_EQ(first.suppressed(), 2u);
  first.items().erase(first.items().begin(), first.items().end() - 1);  // keep only the note
  // The worst severity is kept apart from the items, so erasing every error does not lower it.
  EXPECT_EQ(first.worst(), Severity::Invalidating);

  Diagnostics gate;
  // Carries over the suppressed count and the worst severity, and discards the old note; finish
  // writes a fresh one.
  gate.extend(std::move(first));
  EXPECT_EQ(gate.worst(), Severity::Invalidating);
  EXPECT_EQ(gate.suppressed(), 2u);
  EXPECT_EQ(gate.size(), 0u);  // the old note is not carried as a finding
  gate.push(finding(Code::W(1002), 0));
  const Findings again = std::move(gate).finish();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].code, Code::W(1002));
  // The new note combines the 2 inherited suppressions with the single finding retained by this
  // collector.
  expect_note(again[1], "2", "1");
  EXPECT_EQ(again.worst(), Severity::Invalidating);
}

TEST(Findings, ExtendPushesItemsInOrderUnderTheCeiling) {
  Diagnostics c;
  for (std::uint64_t i = 0; i < 9'999; ++i) c.push(finding(Code::W(1001), i));
  std::vector<Diagnostic> more{finding(Code::W(1001), 9'999), finding(Code::W(1001), 10'000),
                               finding(Code::E(3001), 10'001)};
  // The first item fills the last free place, the second is dropped as an equal at the ceiling,
  // and the error displaces a warning.
  c.extend(std::move(more));
  EXPECT_EQ(c.size(), 10'000u);
  EXPECT_EQ(c.suppressed(), 2u);  // the second W1001 dropped, the last kept one displaced
  EXPECT_EQ(c.worst(), Severity::Invalidating);
}

TEST(Findings, MergeKeepsMaxWorstSumSuppressedAndOneNote) {
  Findings warnings = flooded(Code::W(3203), 10'003, 0);  // 3 suppressed
  Findings errors = flooded(Code::E(3001), 10'001, 0);    // 1 suppressed
  // Merging is not held to the collector's ceiling: both sets of 10,000 stay, and the two notes
  // become one, making 20,001 entries. The errors sort ahead of the warnings although they were
  // merged in second.
  warnings.merge(std::move(errors));
  EXPECT_EQ(warnings.worst(), Severity::Invalidating);
  EXPECT_EQ(warnings.suppressed(), 4u);
  ASSERT_EQ(warnings.size(), 20'001u);
  EXPECT_EQ(warnings[0].code, Code::E(3001));
  EXPECT_EQ(warnings[9'999].code, Code::E(3001));
  EXPECT_EQ(warnings[10'000].code, Code::W(3203));
  std::size_t notes = 0;
  for (const Diagnostic& d : warnings) notes += d.code == Code::W(1901) ? 1 : 0;
  EXPECT_EQ(notes, 1u);
  expect_note(warnings[20'000], "4", "20000");
}

TEST(Findings, MergeWithoutSuppressionAddsNoNote) {
  Findings a = Findings::from(placed(Code::W(1001), 30));
  Findings b = Findings::from(placed(Code::W(1001), 10));
  b.merge(Findings{});
  // The merged list is sorted again, so offset 10 from b comes before offset 30 from a.
  a.merge(std::move(b));
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].span->start.byte_offset, 10u);
  EXPECT_EQ(a[1].span->start.byte_offset, 30u);
  EXPECT_EQ(a.suppressed(), 0u);
  EXPECT_EQ(a.suppression_note(), nullptr);
  EXPECT_EQ(a.worst(), Severity::Loose);

  Findings empty;
  empty.merge(Findings{});
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.worst(), std::nullopt);
}

TEST(Findings, DebugTextBracketsTheListInOrder) {
  EXPECT_EQ(debug_text(Findings()), "[]");
  Findings two = Findings::from(Diagnostic(Code::E(6007)));
  // Appending through items() does no sorting, so E6006 stays behind E6007 and the text must
  // follow list order.
  two.items().push_back(Diagnostic(Code::E(6006)).with_context("chain", 2));
  EXPECT_EQ(debug_text(two), "[" + two[0].debug_text() + ", " + two[1].debug_text() + "]");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(debug_text(two).rfind("[Diagnostic { code: TREVANIX-E6007,", 0), 0u);
}

}  // namespace
}  // namespace trevanix::core
