/*
 * Checks how pushed bond records become a table of columns, and how that table answers neighbour
 * queries. The builder orders the two atoms of a pair on push; finishing consumes it and leaves
 * one row per pair, in pair order. Adjacency is made from the finished table on first request and
 * then shared with the table's copies, as are the rows of a deferred table. The random and
 * long-list tests compare against plain references: an ordered map, a stable sort and a scan over
 * all bonds. Their generators have fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "trevanix/core/bond/bond_table.hpp"

namespace trevanix::core {
namespace {

using Ids = std::vector<std::uint32_t>;

// std::span has no equality operator, so spans are copied into vectors that EXPECT_EQ can compare
// and print.
template <class T>
std::vector<T> to_vector(std::span<const T> s) {
  return std::vector<T>(s.begin(), s.end());
}

// Suits tests where only the pairs matter. The rows come out in pair order, not argument order:
// {1, 2}, {0, 1} gives the row 0-1 first.
BondTable table_of(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
  BondTableBuilder builder;
  for (auto [a, b] : pairs) {
    builder.push(a, b, BondOrder::Single, BondProvenance::File);
  }
  return std::move(builder).finish();
}

TEST(BondTableBuilder, PushStoresTheSmallerIndexFirst) {
  BondTableBuilder builder;
  builder.push(5, 2, BondOrder::Aromatic, BondProvenance::InferredDistance);
  // The records are read before finish, which shows that the swap to (2, 5) happens in push
  // itself.
  ASSERT_EQ(builder.records().size(), 1u);
  EXPECT_EQ(builder.records()[0],
            (BondRecord{2, 5, BondOrder::Aromatic, BondProvenance::InferredDistance}));
}

TEST(BondTableBuilder, FirstPushedRecordOfAPairSurvives) {
  BondTableBuilder builder;
  builder.push(2, 5, BondOrder::Single, BondProvenance::File);
  // This is the same pair with its ends reversed, so it is a duplicate once push has ordered it,
  // and its order and provenance are dropped with it.
  builder.push(5, 2, BondOrder::Double, BondProvenance::User);
  const BondTable table = std::move(builder).finish();
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.atom_a()[0], 2u);
  EXPECT_EQ(table.atom_b()[0], 5u);
  EXPECT_EQ(table.order()[0], BondOrder::Single);
  EXPECT_EQ(table.provenance()[0], BondProvenance::File);
}

TEST(BondTableBuilder, EmptyBuilderGivesAnAvailableEmptyTable) {
  const BondTable fresh;
  // Size alone cannot tell "no bond data" from "no bonds": both tables have size 0, but only the
  // finished one is available.
  EXPECT_FALSE(fresh.available());
  EXPECT_EQ(fresh.size(), 0u);
  const BondTable finished = BondTableBuilder().finish();
  EXPECT_TRUE(finished.available());
  EXPECT_TRUE(finished.atom_a().empty());
  EXPECT_TRUE(finished.atom_b().empty());
  EXPECT_TRUE(finished.order().empty());
  EXPECT_TRUE(finished.provenance().empty());
}

TEST(BondTableBuilder, RandomListsMatchAMapReference) {
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    // The first 25 rounds draw from 9 atoms, which allow just 45 distinct pairs, so longer lists
    // are full of duplicates and self bonds. Later rounds reach past 2,147,483,647, where
    // comparing indices as signed numbers would give the wrong order.
    std::uniform_int_distribution<std::uint32_t> atom(0, round < 25 ? 8 : 4'000'000'000u);
    std::uniform_int_distribution<int> small(0, 6);
    std::uniform_int_distribution<int> count(0, 200);
    BondTableBuilder builder;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::pair<BondOrder, BondProvenance>> ref;
    const int n = count(rng);
    for (int i = 0; i < n; ++i) {
      const std::uint32_t a = atom(rng);
      const std::uint32_t b = atom(rng);
      const auto order = static_cast<BondOrder>(small(rng));
      const auto provenance = static_cast<BondProvenance>(small(rng) % 4);
      builder.push(a, b, order, provenance);
      ref.emplace(std::make_pair(std::min(a, b), std::max(a, b)),
                  std::make_pair(order, provenance));  // keeps the first
    }
    const BondTable table = std::move(builder).finish();
    ASSERT_EQ(table.size(), ref.size());
    std::size_t i = 0;
    // The map iterates in ascending pair order, the order required of the table's rows, so a
    // single running index can walk both together.
    for (const auto& [pair, value] : ref) {
      EXPECT_EQ(table.atom_a()[i], pair.first);
      EXPECT_EQ(table.atom_b()[i], pair.second);
      EXPECT_EQ(table.order()[i], value.first);
      EXPECT_EQ(table.provenance()[i], value.second);
      ++i;
    }
  }
}

// What finish gave before it checked the order: a stable sort by pair
// always, then the first record of each pair.
std::vector<BondRecord> sorted_reference(std::vector<BondRecord> records) {
  // Stability matters: records of one pair stay in push order, so the first of each run is the
  // first pushed.
  std::stable_sort(records.begin(), records.end(), [](const BondRecord& x, const BondRecord& y) {
    return x.atom_a != y.atom_a ? x.atom_a < y.atom_a : x.atom_b < y.atom_b;
  });
  // std::unique keeps the first record of each run of equal neighbours, so it finds all duplicates
  // only because the sort has brought them together.
  records.erase(std::unique(records.begin(), records.end(),
                            [](const BondRecord& x, const BondRecord& y) {
                              return x.atom_a == y.atom_a && x.atom_b == y.atom_b;
                            }),
                records.end());
  return records;
}

// Puts the parallel columns back together row by row, so that one comparison covers atoms, order
// and provenance.
std::vector<BondRecord> finished_records(const BondTable& table) {
  std::vector<BondRecord> out;
  for (std::size_t i = 0; i < table.size(); ++i) {
    out.push_back(
        BondRecord{table.atom_a()[i], table.atom_b()[i], table.order()[i], table.provenance()[i]});
  }
  return out;
}

// Records already in pair order skip the sort; the table must be the one
// the sort gives, in order, and of equal pairs keep the first pushed.
TEST(BondTableBuilder, InOrderAndOutOfOrderRecordsFinishAsTheStableSortDoes) {
  using O = BondOrder;
  using P = BondProvenance;
  // Every record here has its smaller atom first, because sorted_reference does not swap ends and
  // would otherwise differ from the table.
  const struct Case {
    const char* name;
    std::vector<BondRecord> pushed;
  } cases[] = {
      {"in order", {{0, 1, O::Single, P::File}, {0, 2, O::Double, P::File}, {1, 2, O::Triple, P::User}}},
      {"in order, equal pairs next to each other",
       {{0, 1, O::Single, P::File},
        {0, 1, O::Double, P::User},
        {0, 1, O::Aromatic, P::InferredDistance},
        {3, 4, O::Single, P::File},
        {3, 4, O::Triple, P::User}}},
      {"equal first atoms, second atoms out of order",
       {{2, 9, O::Single, P::File}, {2, 3, O::Double, P::File}, {2, 5, O::Triple, P::File}}},
      {"out of order, equal pairs apart",
       {{5, 6, O::Double, P::File},
        {1, 2, O::Single, P::User},
        {5, 6, O::Aromatic, P::InferredDistance},
        {1, 2, O::Triple, P::File},
        {0, 7, O::Single, P::File}}},
      {"in order but for the last", {{0, 1, O::Single, P::File}, {1, 2, O::Single, P::File}, {0, 5, O::Double, P::User}}},
      {"one record", {{4, 4, O::Unknown, P::File}}},
      {"descending", {{3, 4, O::Single, P::File}, {2, 3, O::Double, P::File}, {1, 2, O::Triple, P::File}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BondTableBuilder builder;
    builder.reserve(c.pushed.size());
    // The ends are passed in reverse, so each case also relies on push to put them back in order.
    for (const BondRecord& r : c.pushed) builder.push(r.atom_b, r.atom_a, r.order, r.provenance);
    const BondTable table = std::move(builder).finish();
    EXPECT_EQ(finished_records(table), sorted_reference(c.pushed));
  }
}

// Long runs, in order and shuffled, with many equal pairs: the same as the
// sort in every case. Long enough that the finish gives the pages of the
// records it has copied back while it copies.
TEST(BondTableBuilder, LongListsFinishAsTheStableSortDoes) {
  std::mt19937 rng(11);
  for (const bool shuffled : {false, true}) {
    SCOPED_TRACE(shuffled ? "shuffled" : "in order");
    std::vector<BondRecord> records;
    for (std::uint32_t a = 0; a < 60'000; ++a) {
      // The third record of each atom repeats the pair of the first. For a = 10 the pairs are
      // 10-11, 10-12 and 10-11 with order values 4, 5 and 0, so keeping the wrong duplicate would
      // show in the order column.
      for (std::uint32_t k = 0; k < 3; ++k) {
        records.push_back(BondRecord{a, a + 1 + (k % 2), static_cast<BondOrder>((a + k) % 6),
                                     BondProvenance::File});
      }
    }
    // The shuffle must come before both the pushes and the reference, since it decides which
    // duplicate counts as the first pushed.
    if (shuffled) std::shuffle(records.begin(), records.end(), rng);
    BondTableBuilder builder;
    for (const BondRecord& r : records) builder.push(r.atom_a, r.atom_b, r.order, r.provenance);
    const BondTable table = std::move(builder).finish();
    const std::vector<BondRecord> expected = sorted_reference(records);
    // 60,000 atoms with two distinct pairs each; the other 60,000 of the 180,000 records are
    // duplicates.
    EXPECT_EQ(expected.size(), 120'000u);
    EXPECT_EQ(finished_records(table), expected);
  }
}

TEST(BondAdjacency, SmallChain) {
  const BondTable table = table_of({{1, 2}, {0, 1}});
  const BondAdjacency& adj = table.adjacency(3);
  // The neighbours of atom k lie from offsets[k] up to, not including, offsets[k + 1], so 3 atoms
  // need 4 offsets. Atom 1 has entries 1 and 2 of the neighbour list, which are 0 and 2.
  EXPECT_EQ(to_vector(adj.offsets()), (Ids{0, 1, 3, 4}));
  EXPECT_EQ(to_vector(adj.neighbours()), (Ids{1, 0, 2, 1}));
  EXPECT_EQ(to_vector(adj.neighbours(1)), (Ids{0, 2}));
  EXPECT_TRUE(adj.neighbours(3).empty());
  // For the largest index, k + 1 would wrap to 0 in 32 bits, so the range check has to come before
  // any offset is read.
  EXPECT_TRUE(adj.neighbours(0xFFFF'FFFFu).empty());
}

TEST(BondAdjacency, EndpointPastTheAtomsIsLeftOut) {
  const BondTable table = table_of({{0, 7}, {0, 1}, {3, 4}});
  const BondAdjacency& adj = table.adjacency(5);
  // With 5 atoms, bond 0-7 is dropped from both ends, so atom 0 lists only atom 1. Atom 2 has no
  // bonds, which shows as the repeated offset 2.
  EXPECT_EQ(to_vector(adj.offsets()), (Ids{0, 1, 2, 2, 3, 4}));
  EXPECT_EQ(to_vector(adj.neighbours(0)), (Ids{1}));
  EXPECT_EQ(to_vector(adj.neighbours(4)), (Ids{3}));
}

TEST(BondAdjacency, SelfBondListsTheAtomTwice) {
  const BondTable table = table_of({{3, 3}, {2, 3}});
  const BondAdjacency& adj = table.adjacency(4);
  // Each end of a bond adds one entry, and both ends of 3-3 are atom 3.
  EXPECT_EQ(to_vector(adj.neighbours(3)), (Ids{2, 3, 3}));
  EXPECT_EQ(to_vector(adj.neighbours(2)), (Ids{3}));
}

TEST(BondAdjacency, FirstAtomCountWins) {
  const BondTable table = table_of({{0, 1}, {5, 15}});
  const BondAdjacency& first = table.adjacency(10);
  const BondAdjacency& second = table.adjacency(20);
  // The adjacency is kept after the first call, and the count of 20 is ignored. It still has 10 +
  // 1 offsets, and atom 15 has no neighbours because bond 5-15 did not fit 10 atoms. Callers must
  // therefore pass the right count the first time.
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(second.offsets().size(), 11u);
  EXPECT_TRUE(second.neighbours(15).empty());
}

TEST(BondAdjacency, RandomTablesMatchBruteForce) {
  std::mt19937 rng(11);
  for (int round = 0; round < 30; ++round) {
    const std::uint32_t n = 1 + rng() % 60;
    std::uniform_int_distribution<std::uint32_t> atom(0, n + 3);  // some past the end
    BondTableBuilder builder;
    for (int i = 0; i < 150; ++i) {
      // The compiler may evaluate the two draws in either order; the result is the same because
      // push orders the pair.
      builder.push(atom(rng), atom(rng), BondOrder::Single, BondProvenance::File);
    }
    const BondTable table = std::move(builder).finish();
    const BondAdjacency& adj = table.adjacency(n);
    for (std::uint32_t k = 0; k < n; ++k) {
      Ids expected;
      for (std::size_t i = 0; i < table.size(); ++i) {
        const std::uint32_t a = table.atom_a()[i];
        const std::uint32_t b = table.atom_b()[i];
        if (a >= n || b >= n) continue;
        // These are two separate tests, not an either-or, so that a self bond adds its atom twice,
        // as the adjacency does.
        if (a == k) expected.push_back(b);
        if (b == k) expected.push_back(a);
      }
      // Neighbour lists are expected in ascending order, whichever end of the bond the atom was.
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(to_vector(adj.neighbours(k)), expected) << "atom " << k;
    }
  }
}

TEST(BondAdjacency, ConcurrentFirstUseThroughCopiesBuildsOnce) {
  BondTableBuilder builder;
  for (std::uint32_t i = 0; i + 1 < 50'000; ++i) {
    builder.push(i, i + 1, BondOrder::Single, BondProvenance::File);
  }
  const BondTable table = std::move(builder).finish();
  const BondTable copy = table;
  EXPECT_EQ(copy.atom_a().data(), table.atom_a().data());  // columns shared, not copied
  std::vector<const BondAdjacency*> seen(16, nullptr);
  {
    // The jthreads join when this block ends, so every slot has been written before the loop below
    // reads it.
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) {
      const BondTable& through = t % 2 == 0 ? table : copy;
      // Each thread writes only its own slot and asks for a different atom count. All counts are
      // at least 50,000, so whichever thread comes first, no bond is left out and the checks below
      // hold.
      threads.emplace_back(
          [&through, &slot = seen[t], t] { slot = &through.adjacency(50'000 + t); });
    }
  }
  for (const BondAdjacency* adj : seen) {
    ASSERT_EQ(adj, seen.front());
  }
  // The chain has 49,999 bonds, and each appears once under both of its atoms.
  EXPECT_EQ(seen.front()->neighbours().size(), 2u * 49'999u);
  EXPECT_EQ(to_vector(seen.front()->neighbours(1)), (Ids{0, 2}));
}

// A deferred table makes its rows once, on the first read, for every copy
// and thread; what it was made from is there before and after.
TEST(BondTable, DeferredRowsAreMadeOnceOnFirstRead) {
  // Atomic because the function that makes the rows may run on any of the threads below. It is
  // declared before the table, so it outlives the function that refers to it.
  std::atomic<int> made{0};
  const BondTable file = table_of({{0, 1}});
  const BondTable table = BondTable::deferred(file, [&made](const BondTable& given) {
    ++made;
    const BondRecord added[] = {{1, 2, BondOrder::Single, BondProvenance::InferredDistance}};
    return given.merged_with(added);
  });
  const BondTable copy = table;
  EXPECT_TRUE(table.available());
  EXPECT_EQ(to_vector(copy.given().atom_b()), Ids{1});
  // Copying the table, asking whether it is available and reading what it was given must not set
  // off the making of rows.
  EXPECT_EQ(made.load(), 0);
  std::vector<std::size_t> sizes(8, 0);
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < sizes.size(); ++t) {
      const BondTable& through = t % 2 == 0 ? table : copy;
      // Asking for the size is a read of the rows, so all eight threads compete to make them, half
      // through the copy.
      threads.emplace_back([&through, &slot = sizes[t]] { slot = through.size(); });
    }
  }
  EXPECT_EQ(made.load(), 1);
  for (const std::size_t n : sizes) EXPECT_EQ(n, 2u);
  EXPECT_EQ(to_vector(copy.atom_a()), (Ids{0, 1}));
  EXPECT_EQ(to_vector(copy.atom_b()), (Ids{1, 2}));
  // Adjacency is built from the made rows, so atom 1 has both the given bond to 0 and the added
  // bond to 2.
  EXPECT_EQ(to_vector(table.adjacency(3).neighbours(1)), (Ids{0, 2}));
  EXPECT_EQ(table.provenance()[1], BondProvenance::InferredDistance);
  EXPECT_EQ(table.without(BondProvenance::InferredDistance).size(), 1u);
}

// The merge keeps the kept table's row of a pair both hold, and the order
// of pairs, whichever side they come from.
TEST(BondTable, MergedWithKeepsOwnRowsAndPairOrder) {
  BondTableBuilder builder;
  builder.push(0, 1, BondOrder::Double, BondProvenance::File);
  builder.push(2, 5, BondOrder::Single, BondProvenance::File);
  const BondTable file = std::move(builder).finish();
  const BondRecord added[] = {{0, 1, BondOrder::Single, BondProvenance::InferredDistance},
                              {0, 3, BondOrder::Single, BondProvenance::InferredDistance},
                              {2, 4, BondOrder::Single, BondProvenance::InferredDistance},
                              {6, 7, BondOrder::Single, BondProvenance::InferredDistance}};
  const BondTable merged = file.merged_with(added);
  // The rows are 0-1 (both sides, own row kept), 0-3 and 2-4 (added), 2-5 (own) and 6-7 (added).
  // That is why index 3 below must still have file provenance.
  EXPECT_EQ(to_vector(merged.atom_a()), (Ids{0, 0, 2, 2, 6}));
  EXPECT_EQ(to_vector(merged.atom_b()), (Ids{1, 3, 4, 5, 7}));
  EXPECT_EQ(merged.order()[0], BondOrder::Double);
  EXPECT_EQ(merged.provenance()[0], BondProvenance::File);
  EXPECT_EQ(merged.provenance()[3], BondProvenance::File);
  // Dropping the inferred rows leaves the two the table began with, so the merge can be undone by
  // provenance.
  EXPECT_EQ(merged.without(BondProvenance::InferredDistance).size(), 2u);
  EXPECT_TRUE(merged.available());
}

}  // namespace
}  // namespace trevanix::core
