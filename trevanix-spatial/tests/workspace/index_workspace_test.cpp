// The index workspace: borrowed sorted lists, one list for identical
// selections, 4 bytes per copied atom, and nothing reserved after a failure.
#include <gtest/gtest.h>

#include <vector>

#include "print_spatial_error.hpp"
#include "trevanix/core/execution/execution_context.hpp"
#include "trevanix/spatial/workspace/checked_indices.hpp"
#include "trevanix/spatial/workspace/index_workspace.hpp"

namespace trevanix::spatial {
namespace {

using core::AtomSelection;
using core::ExecutionContext;
using core::IndexRange;
using core::MemoryBudget;
using Indices = std::vector<std::uint32_t>;

// Checks how a workspace turns a query and a target selection into index lists, and what it
// charges to the context's memory budget. Generated lists cost 4 bytes per atom, while selections
// already held as index lists are pointed to at no cost. Equal selections of the same form share
// one list and are charged once. The tests read the charge from the workspace and the context, and
// the failure cases use the peak to show how far creation got before it stopped. The helper here
// makes sorted even indices for the borrowing test.
Indices every_other(std::uint32_t count) {
  Indices out;
  for (std::uint32_t i = 0; i < count; ++i) {
    out.push_back(2 * i);
  }
  return out;
}

Indices to_vector(std::span<const std::uint32_t> s) { return Indices(s.begin(), s.end()); }

TEST(IndexWorkspace, SameObjectSharesOneList) {
  ExecutionContext context;
  const AtomSelection all = AtomSelection::all(5);
  auto ws = IndexWorkspace::create(all, all, 10, context);
  ASSERT_TRUE(ws.ok());
  EXPECT_TRUE(ws->target_is_query());
  // Equal pointers prove one shared list, which equal contents alone would not; hence 5 atoms cost
  // 20 bytes and not 40.
  EXPECT_EQ(ws->target().data(), ws->query().data());
  EXPECT_EQ(to_vector(ws->query()), (Indices{0, 1, 2, 3, 4}));
  EXPECT_EQ(ws->reserved_bytes(), 20U);
  EXPECT_EQ(context.memory()->reserved(), 20U);
}

TEST(IndexWorkspace, EqualContentsCountAsTheSame) {
  // Bits 1, 2, 4, 5 and 7 are set, so the bitmap selects 5 atoms and costs 20 bytes.
  const std::vector<std::uint64_t> words = {0b1011'0110};
  // Range ends are exclusive: these runs hold 2 + 3 atoms, or 20 bytes. The other runs hold 2 + 2,
  // or 16, so the differing pair costs 36.
  const IndexRange runs[] = {{1, 3}, {6, 9}};
  const IndexRange other_runs[] = {{1, 3}, {6, 8}};
  const struct {
    const char* name;
    AtomSelection a, b;
    bool same;
    std::size_t bytes;
  } cases[] = {
      {"all", AtomSelection::all(7), AtomSelection::all(7), true, 28},
      {"all of other sizes", AtomSelection::all(7), AtomSelection::all(6), false, 52},
      {"range", AtomSelection::range(2, 7), AtomSelection::range(2, 7), true, 20},
      {"ranges", AtomSelection::ranges(runs), AtomSelection::ranges(runs), true, 20},
      {"other ranges", AtomSelection::ranges(runs), AtomSelection::ranges(other_runs), false, 36},
      {"indices", AtomSelection::indices({1, 4, 9}), AtomSelection::indices({1, 4, 9}), true, 0},
      {"bitmap", AtomSelection::bitmap(words, 8), AtomSelection::bitmap(words, 8), true, 20},
      {"empty", AtomSelection(), AtomSelection(), true, 0},
      // Same atoms, other forms: two lists.
      {"range and all", AtomSelection::range(0, 7), AtomSelection::all(7), false, 56},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExecutionContext context;
    auto ws = IndexWorkspace::create(c.a, c.b, 100, context);
    ASSERT_TRUE(ws.ok());
    EXPECT_EQ(ws->target_is_query(), c.same);
    EXPECT_EQ(ws->reserved_bytes(), c.bytes);
    // Each side is compared with its selection expanded alone, so sharing a list must not change
    // what either side sees.
    EXPECT_EQ(to_vector(ws->query()), to_vector(checked_indices(c.a, 100).value().indices()));
    EXPECT_EQ(to_vector(ws->target()), to_vector(checked_indices(c.b, 100).value().indices()));
  }
}

TEST(IndexWorkspace, SortedListsAreBorrowed) {
  ExecutionContext context;
  // The even numbers from 0 to 1998, which stay below the atom count of 2000 given to create.
  const AtomSelection query = AtomSelection::indices(every_other(1000));
  const AtomSelection target = AtomSelection::all(500);
  // The pointer comparison below needs a selection that really holds an index list.
  ASSERT_EQ(query.kind(), AtomSelection::Kind::Indices);
  {
    auto ws = IndexWorkspace::create(query, target, 2000, context);
    ASSERT_TRUE(ws.ok());
    // 500 target atoms at 4 bytes each; the 1000 query indices add nothing.
    EXPECT_EQ(ws->reserved_bytes(), 2000U);  // the all-atoms target only
    EXPECT_EQ(ws->query().data(), query.index_list().data());
    EXPECT_EQ(ws->query().size(), 1000U);
    EXPECT_EQ(ws->target().size(), 500U);
    EXPECT_FALSE(ws->target_is_query());
  }
  // Read after the block has destroyed the workspace, which must give its reservation back.
  EXPECT_EQ(context.memory()->reserved(), 0U);
}

TEST(IndexWorkspace, CheckedIndicesOfEachForm) {
  // Bits run on across words: bits 3 and 63 of the first, then bit 1 of the second, which is atom
  // 64 + 1 = 65.
  const std::vector<std::uint64_t> words = {(1ULL << 3) | (1ULL << 63), 1ULL << 1};
  // The empty run from 4 to 4 must add no atom and cause no error.
  const IndexRange runs[] = {{2, 4}, {4, 4}, {10, 12}};
  const struct {
    const char* name;
    AtomSelection selection;
    Indices expected;
    // True where the list had to be generated; false for a borrowed list and for selections with
    // no atoms.
    bool owned;
  } cases[] = {
      {"empty", AtomSelection(), {}, false},
      {"all", AtomSelection::all(3), {0, 1, 2}, true},
      {"all of none", AtomSelection::all(0), {}, false},
      {"range", AtomSelection::range(5, 8), {5, 6, 7}, true},
      {"ranges", AtomSelection::ranges(runs), {2, 3, 10, 11}, true},
      {"indices", AtomSelection::indices({0, 64, 65}), {0, 64, 65}, false},
      {"bitmap", AtomSelection::bitmap(words, 128), {3, 63, 65}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The 128-bit bitmap passes with 100 atoms because its highest set bit is 65: the selected
    // atoms count, not the bitmap's length.
    auto list = checked_indices(c.selection, 100);
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(to_vector(list->indices()), c.expected);
    EXPECT_EQ(list->is_owned(), c.owned);
  }
}

TEST(IndexWorkspace, Failures) {
  const AtomSelection fine = AtomSelection::range(0, 4);
  const AtomSelection one_past = AtomSelection::all(11);
  const AtomSelection listed = AtomSelection::indices({3, 12, 15});
  // With 10 atoms, index 10 is the first bad one. The peaks show the order: cancellation stops
  // before any reservation, both lists are reserved together, and only then are indices checked.
  // So 11 and 4 atoms peak at 44 + 16 = 60, and a budget of 59 is refused with a peak of 0, before
  // the bad target is noticed. With both sides bad, the query's error is reported, though the
  // target's 44 bytes were already reserved.
  const struct {
    const char* name;
    const AtomSelection* query;
    const AtomSelection* target;
    std::size_t budget;
    bool cancel;
    SpatialError error;
    std::size_t peak;
  } cases[] = {
      {"all past the atom count", &one_past, &fine, 1000, false,
       SpatialError::AtomOutOfRange{10}, 60},
      {"target list past the atom count", &fine, &listed, 1000, false,
       SpatialError::AtomOutOfRange{12}, 16},
      {"query first", &listed, &one_past, 1000, false, SpatialError::AtomOutOfRange{12}, 44},
      {"refused", &fine, &one_past, 59, false, SpatialError::Memory{MemoryError::Exceeded{60, 59}},
       0},
      {"cancelled", &fine, &fine, 1000, true, SpatialError::Cancelled{}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExecutionContext context(MemoryBudget{c.budget});
    if (c.cancel) {
      context.cancel();
    }
    auto ws = IndexWorkspace::create(*c.query, *c.target, 10, context);
    ASSERT_FALSE(ws.ok());
    EXPECT_EQ(ws.error(), c.error);
    // Nothing stays reserved even where the peak was above 0, so a failed creation releases what
    // it took.
    EXPECT_EQ(context.memory()->reserved(), 0U);
    EXPECT_EQ(context.memory()->peak_reserved(), c.peak);
  }
}

}  // namespace
}  // namespace trevanix::spatial
