// An MMTF file large enough for its fields to decode side by side reads the
// same on one thread and on all: structure, coordinates and finding.
#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "mmtf/mmtf_fixtures.hpp"
#include "trevanix/bcif/writer/structure.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/pdb/mmtf/reader.hpp"

namespace {

using bcif_test::Bytes;
using mmtf_test::FileMap;

constexpr int kAtoms = 70'000;
constexpr int kGroupsPerChain = 1'000;

// One-atom groups, a chain per thousand; every optional per-atom and
// per-group field present and varied. `damaged` names a group type the
// file does not have in its last group, which fails the read after every
// field has been decoded.
std::vector<std::uint8_t> large_file(bool damaged) {
  const int chains = kAtoms / kGroupsPerChain;
  std::vector<float> x, y, z, b, occupancy;
  std::vector<std::int32_t> ids, group_ids, types, sequence;
  std::vector<std::uint8_t> alt, ins;
  for (int i = 0; i < kAtoms; ++i) {
    x.push_back(static_cast<float>(i % 997) * 0.25f);
    y.push_back(static_cast<float>(i % 89) * -0.5f);
    z.push_back(static_cast<float>(i) * 0.001f);
    b.push_back(static_cast<float>(i % 50));
    occupancy.push_back(i % 3 == 0 ? 0.5f : 1.0f);
    ids.push_back(i + 1);
    group_ids.push_back(i % kGroupsPerChain + 1);
    types.push_back(0);
    sequence.push_back(i % kGroupsPerChain);
    alt.push_back(i % 7 == 0 ? 'A' : 0);
    ins.push_back(i % 11 == 0 ? 'B' : 0);
  }
  if (damaged) types.back() = 5;
  std::vector<std::string> chain_ids, chain_names;
  Bytes per_chain;
  per_chain.arr(static_cast<std::uint32_t>(chains));
  for (int c = 0; c < chains; ++c) {
    chain_ids.push_back("C" + std::to_string(c));
    chain_names.push_back("N" + std::to_string(c % 26));
    per_chain.uint(kGroupsPerChain);
  }
  FileMap m = FileMap::minimal();
  m.set("numAtoms", Bytes().uint(kAtoms));
  m.set("numGroups", Bytes().uint(kAtoms));
  m.set("numChains", Bytes().uint(static_cast<std::uint64_t>(chains)));
  m.set("xCoordList", Bytes().bin(mmtf_test::f32_field(x)));
  m.set("yCoordList", Bytes().bin(mmtf_test::f32_field(y)));
  m.set("zCoordList", Bytes().bin(mmtf_test::f32_field(z)));
  m.set("groupIdList", Bytes().bin(mmtf_test::i32_field(group_ids)));
  m.set("groupTypeList", Bytes().bin(mmtf_test::i32_field(types)));
  m.set("chainIdList", Bytes().bin(mmtf_test::string_field(chain_ids)));
  m.set("groupsPerChain", per_chain);
  m.set("chainsPerModel", Bytes().arr(1).uint(static_cast<std::uint64_t>(chains)));
  m.set("bFactorList", Bytes().bin(mmtf_test::f32_field(b)));
  m.set("occupancyList", Bytes().bin(mmtf_test::f32_field(occupancy)));
  m.set("atomIdList", Bytes().bin(mmtf_test::i32_field(ids)));
  m.set("altLocList", Bytes().bin(mmtf_test::char_field(alt)));
  m.set("insCodeList", Bytes().bin(mmtf_test::char_field(ins)));
  m.set("sequenceIndexList", Bytes().bin(mmtf_test::i32_field(sequence)));
  m.set("chainNameList", Bytes().bin(mmtf_test::string_field(chain_names)));
  return m.bytes().bytes();
}

struct Read {
  bool ok = false;
  std::string finding;
  std::vector<std::uint8_t> written;
  std::vector<std::uint32_t> coordinates;
  std::uint32_t atoms = 0;
};

Read read_once(const std::vector<std::uint8_t>& bytes, std::optional<std::size_t> threads) {
  std::optional<tbb::global_control> limit;
  if (threads) limit.emplace(tbb::global_control::max_allowed_parallelism, *threads);
  auto read = trevanix::pdb::mmtf::read_mmtf(bytes, trevanix::core::ReadOptions{});
  Read out;
  if (!read) {
    out.finding = read.error().text();
    for (const auto& item : read.error().context) out.finding += " " + item.value;
    return out;
  }
  out.ok = true;
  const trevanix::core::Structure& s = *read;
  out.atoms = s.atom_count();
  trevanix::bcif::writer::CifWriteOptions options;
  options.generated_connection_ids = true;
  options.connection_type = "covale";
  options.block_id = "T";
  EXPECT_TRUE(trevanix::bcif::writer::write_structure_to_with_memory_limit(s, options, out.written, UINT64_MAX).ok());
  if (const auto* single = s->coords.as_single()) {
    for (const float v : single->block.flat()) out.coordinates.push_back(std::bit_cast<std::uint32_t>(v));
  }
  return out;
}

TEST(MmtfThreadCount, LargeFileReadsTheSameOnOneThreadAndOnAll) {
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "sound");
    const auto bytes = large_file(damaged);
    const Read one = read_once(bytes, 1);
    const Read all = read_once(bytes, std::nullopt);
    EXPECT_EQ(one.ok, !damaged) << one.finding;
    EXPECT_EQ(all.ok, one.ok);
    EXPECT_EQ(all.finding, one.finding);
    EXPECT_TRUE(all.written == one.written) << "the structures differ";
    EXPECT_TRUE(all.coordinates == one.coordinates) << "the coordinates differ";
    if (!damaged) {
      EXPECT_EQ(one.atoms, static_cast<std::uint32_t>(kAtoms));
      EXPECT_GE(one.coordinates.size(), 3u * kAtoms);
      EXPECT_FALSE(one.written.empty());
    }
  }
}

}  // namespace
