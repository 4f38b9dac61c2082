// Tiny files whose run-length fields agree with huge declared counts: the
// counts say nothing about the bytes behind them, so a read must end in a
// finding without allocating or working for what the file merely declares.
#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "mmtf/file_builder.hpp"
#include "support/alloc_counter.hpp"
#include "support/cpu_clock.hpp"
#include "support/growth.hpp"
#include "trevanix/bcif/codec/decode.hpp"
#include "trevanix/pdb/mmtf/reader.hpp"

namespace {

using namespace trevanix;
using bcif_test::Bytes;
using mmtf_test::field;
using mmtf_test::FileMap;
using mmtf_test::words32;

// A run of `count` copies of `value`: strategy 7 (32-bit run-length pairs).
Bytes int_run(std::int32_t value, std::int32_t count) {
  return Bytes().bin(field(7, count, 0, words32({value, count})));
}
// The same for floats (strategy 9, divisor 1000).
Bytes float_run(std::int32_t value, std::int32_t count) {
  return Bytes().bin(field(9, count, 1000, words32({value, count})));
}

// One chain of `groups` groups of a type with `atoms_per_group` atoms,
// whose own bond list repeats the pair (0, 1) `pairs_per_group` times.
FileMap many_groups(std::int32_t groups, std::int32_t atoms_per_group = 1,
                    std::int32_t pairs_per_group = 0) {
  FileMap m = FileMap::minimal();
  const std::int32_t atoms = groups * atoms_per_group;
  Bytes group;
  group.map(6).str("formalChargeList").arr(static_cast<std::uint32_t>(atoms_per_group));
  for (std::int32_t i = 0; i < atoms_per_group; ++i) group.uint(0);
  group.str("atomNameList").arr(static_cast<std::uint32_t>(atoms_per_group));
  for (std::int32_t i = 0; i < atoms_per_group; ++i) group.str("C" + std::to_string(i));
  group.str("bondAtomList").arr(static_cast<std::uint32_t>(2 * pairs_per_group));
  for (std::int32_t i = 0; i < pairs_per_group; ++i) group.uint(0).uint(1);
  group.str("groupName").str("GLY").str("singleLetterCode").str("G");
  group.str("chemCompType").str("L-PEPTIDE LINKING");
  m.set("groupList", Bytes().arr(1).add(group));
  m.set("numAtoms", Bytes().uint(static_cast<std::uint64_t>(atoms)));
  m.set("numGroups", Bytes().uint(static_cast<std::uint64_t>(groups)));
  m.set("xCoordList", float_run(1000, atoms));
  m.set("yCoordList", float_run(2000, atoms));
  m.set("zCoordList", float_run(3000, atoms));
  m.set("groupIdList", int_run(1, groups));
  m.set("groupTypeList", int_run(0, groups));
  m.set("groupsPerChain", Bytes().arr(1).uint(static_cast<std::uint64_t>(groups)));
  return m;
}

// One atom bonded to itself `pairs` times through the file-level list.
FileMap many_file_bonds(std::int32_t pairs) {
  FileMap m = FileMap::minimal();
  m.set("numBonds", Bytes().uint(static_cast<std::uint64_t>(pairs)));
  m.set("bondAtomList", int_run(0, 2 * pairs));
  return m;
}

struct Outcome {
  std::string finding;
  std::size_t allocated = 0;
  std::chrono::nanoseconds cpu{};
};

Outcome read(const std::vector<std::uint8_t>& bytes) {
  Outcome o;
  const auto start = bcif_test::ThreadCpuClock::now();
  {
    bcif_test::AllocationProbe probe;
    auto s = pdb::mmtf::read_mmtf(bytes, {});
    o.allocated = probe.bytes();
    o.finding = s.ok() ? "ok" : mmtf_test::summary(s.error());
  }
  o.cpu = bcif_test::ThreadCpuClock::now() - start;
  return o;
}

std::string too_many(std::uint64_t rows) {
  return "TREVANIX-E1901 resource limit exceeded limit=MMTF rows value=" + std::to_string(rows);
}

TEST(MmtfDeclaredCounts, HugeCountsInTinyFilesEndInAFinding) {
  struct Case {
    const char* name;
    FileMap file;
    std::string finding;
  };
  const std::vector<Case> cases = {
      {"atoms and groups", many_groups(2'000'000'000), too_many(2'000'000'000)},
      {"file-level bonds", many_file_bonds(1'000'000'000), too_many(1'000'000'000)},
      // 60,000 atoms pass, but each of their 30,000 groups repeats 1,000 bonds.
      {"bonds inside groups", many_groups(30'000, 2, 1000), too_many(30'000'000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = c.file.bytes().bytes();
    EXPECT_LT(bytes.size(), 4096u);
    const Outcome o = read(bytes);
    EXPECT_EQ(o.finding, c.finding);
    EXPECT_LT(o.allocated, std::size_t{16} << 20);
    EXPECT_LT(o.cpu, std::chrono::seconds(2));
  }
}

// The bound is the BinaryCIF reader's atom bound: 65,536 rows plus one per
// input byte. A count's encoding has one width across the range tried here,
// so the file's length does not move with it.
TEST(MmtfDeclaredCounts, CountsUpToTheInputBoundRead) {
  const std::size_t size = many_groups(100'000).bytes().bytes().size();
  const auto bound = static_cast<std::int32_t>(bcif::codec::atom_rows_bound(size));
  ASSERT_EQ(many_groups(bound).bytes().bytes().size(), size);

  auto at_bound = pdb::mmtf::read_mmtf(many_groups(bound).bytes().bytes(), {});
  ASSERT_TRUE(at_bound.ok()) << mmtf_test::summary(at_bound.error());
  EXPECT_EQ(at_bound->atom_count(), static_cast<std::uint32_t>(bound));
  EXPECT_EQ(read(many_groups(bound + 1).bytes().bytes()).finding, too_many(bound + 1));

  const auto bonds = static_cast<std::int32_t>(
      bcif::codec::atom_rows_bound(many_file_bonds(100'000).bytes().bytes().size()));
  auto bonded = pdb::mmtf::read_mmtf(many_file_bonds(bonds).bytes().bytes(), {});
  EXPECT_TRUE(bonded.ok()) << mmtf_test::summary(bonded.error());
  EXPECT_EQ(read(many_file_bonds(bonds + 1).bytes().bytes()).finding, too_many(bonds + 1));

  // A tighter limit of the caller's still holds.
  core::ReadOptions tight;
  tight.limits.rows_per_category = 10;
  auto limited = pdb::mmtf::read_mmtf(many_groups(11).bytes().bytes(), tight);
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(mmtf_test::summary(limited.error()), too_many(11));
}

// A file padded to `size` bytes by an entry no reader looks at.
FileMap padded(FileMap m, std::size_t size) {
  m.set("padding", Bytes().bin(std::vector<std::uint8_t>{}));
  const std::size_t bare = m.bytes().bytes().size();
  // The bin's length prefix widens past 255 and 65,535 bytes.
  const std::size_t payload = size - bare - 4;
  m.set("padding", Bytes().bin(std::vector<std::uint8_t>(payload, 0)));
  return m;
}

// Twice the input costs at most about twice the bytes and CPU time, read in
// an arena of one thread so that work handed to any pool counts: large
// files otherwise decode side by side on the pool, whose workers then add
// the time they spin between tasks.
void expect_linear(const std::vector<std::uint8_t>& small_bytes,
                   const std::vector<std::uint8_t>& large_bytes) {
  EXPECT_GT(large_bytes.size(), small_bytes.size() * 19 / 10);
  tbb::task_arena one_thread(1);
  one_thread.execute([&] {
    test_support::expect_proportional([&] { (void)pdb::mmtf::read_mmtf(small_bytes, {}); },
                                      [&] { (void)pdb::mmtf::read_mmtf(large_bytes, {}); });
  });
}

// As many atoms as the bound allows, every coordinate list one run-length
// pair: the structure built per input byte stays small and grows with it.
TEST(MmtfDeclaredCounts, AtomsAtTheInputBoundGrowWithTheInput) {
  const auto at_bound = [](std::size_t size) {
    const FileMap probe = padded(many_groups(100'000), size);
    const auto bound = static_cast<std::int32_t>(bcif::codec::atom_rows_bound(probe.bytes().bytes().size()));
    return padded(many_groups(bound), size).bytes().bytes();
  };
  const auto small_bytes = at_bound(100'000);
  const auto large_bytes = at_bound(200'000);
  const Outcome small = read(small_bytes);
  const Outcome large = read(large_bytes);
  EXPECT_EQ(small.finding, "ok");
  EXPECT_EQ(large.finding, "ok");
  expect_linear(small_bytes, large_bytes);
  // The old bound of 64 rows per input byte let each byte build kilobytes.
  EXPECT_LT(large.allocated, 500 * large_bytes.size());
}

// Models of no chains cost one byte each in chainsPerModel.
std::vector<std::uint8_t> empty_models(std::uint32_t models) {
  FileMap m = FileMap::minimal();
  Bytes chains;
  chains.raw({0xDD}).raw({static_cast<std::uint8_t>(models >> 24), static_cast<std::uint8_t>(models >> 16),
                          static_cast<std::uint8_t>(models >> 8), static_cast<std::uint8_t>(models)});
  chains.uint(1);
  for (std::uint32_t i = 1; i < models; ++i) chains.uint(0);
  m.set("chainsPerModel", chains);
  return m.bytes().bytes();
}

TEST(MmtfDeclaredCounts, ModelsBoundedByTheInput) {
  // The largest count of models that the bound accepts reads; one more fails.
  const std::size_t base = empty_models(1).size() - 1;
  std::uint32_t models = 1;
  while (models + 1 <= pdb::mmtf::model_bound(base + models + 1)) ++models;
  auto accepted = pdb::mmtf::read_mmtf(empty_models(models), {});
  ASSERT_TRUE(accepted.ok()) << mmtf_test::summary(accepted.error());
  const auto* ragged = accepted.value()->coords.as_ragged();
  ASSERT_NE(ragged, nullptr);
  EXPECT_EQ(ragged->models.size(), models);
  EXPECT_EQ(read(empty_models(models + 1)).finding, too_many(models + 1));

  // A bomb of empty models at two sizes: refused alike, at a cost that grows
  // with the input at most.
  const auto small_bytes = empty_models(100'000);
  const auto large_bytes = empty_models(200'000);
  const Outcome small = read(small_bytes);
  const Outcome large = read(large_bytes);
  EXPECT_EQ(small.finding, too_many(100'000));
  EXPECT_EQ(large.finding, too_many(200'000));
  expect_linear(small_bytes, large_bytes);
  EXPECT_LT(large.allocated, 16 * large_bytes.size());
}

}  // namespace
