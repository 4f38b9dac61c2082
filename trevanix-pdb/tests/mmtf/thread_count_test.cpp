// An MMTF file large enough for its fields to decode side by side reads the
// same on one thread and on all: structure, coordinates and finding.
#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "mmtf/mmtf_fixtures.hpp"
#include "trevanix/bcif/writer/structure.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/structure/handles.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/pdb/mmtf/codec.hpp"
#include "trevanix/pdb/mmtf/reader.hpp"
#include "trevanix/pdb/mmtf/schema.hpp"

namespace {

using bcif_test::Bytes;
using mmtf_test::FileMap;

// The atom count has to be a multiple of the groups per chain: 70,000 / 1,000 gives 70 chains of
// 1,000 groups, which add up to numGroups. With a remainder the chains would cover fewer groups
// than the file declares.
constexpr int kAtoms = 70'000;
constexpr int kGroupsPerChain = 1'000;

// One-atom groups, a chain per thousand; every optional per-atom and
// per-group field present and varied. `damaged` names a group type the
// file does not have in its last group, which fails the read after every
// field has been decoded.
std::vector<std::uint8_t> large_file(bool damaged) {
  const int chains = kAtoms / kGroupsPerChain;
  // Each per-atom vector gets one entry per pass of the loop, and so do the per-group ones, since
  // a group is one atom. Their lengths must stay equal to numAtoms and numGroups below.
  std::vector<float> x, y, z, b, occupancy;
  std::vector<std::int32_t> ids, group_ids, types, sequence;
  std::vector<std::uint8_t> alt, ins;
  for (int i = 0; i < kAtoms; ++i) {
    // The fields repeat with different periods (997, 89, 50, 3, 7, 11), while z rises with the
    // atom index, so values taken from a neighbouring stretch of atoms would show up as a
    // difference.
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
  // The minimal file lists one group type, so 0 is the only valid index and 5 is out of range. It
  // sits in the very last group.
  if (damaged) types.back() = 5;
  std::vector<std::string> chain_ids, chain_names;
  Bytes per_chain;
  per_chain.arr(static_cast<std::uint32_t>(chains));
  for (int c = 0; c < chains; ++c) {
    // Chain ids are distinct, C0 to C69, while names wrap after 26, so chains 0 and 26 are both
    // N0.
    chain_ids.push_back("C" + std::to_string(c));
    chain_names.push_back("N" + std::to_string(c % 26));
    per_chain.uint(kGroupsPerChain);
  }
  FileMap m = FileMap::minimal();
  m.set("numAtoms", Bytes().uint(kAtoms));
  // One atom per group makes the number of groups equal to the number of atoms.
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

// What one read produced, in a form two reads can be compared by. After a failed read only finding
// is filled and the rest keeps its defaults.
struct Read {
  bool ok = false;
  std::string finding;
  std::vector<std::uint8_t> written;
  // Bit patterns and not floats, so the comparison is exact: -0.0 and 0.0 differ here although
  // they are equal as floats. Atom 0 of large_file has y = 0 * -0.5, which is -0.0.
  std::vector<std::uint32_t> coordinates;
  std::uint32_t atoms = 0;
};

template <class Input>
Read read_once(const Input& input, std::optional<std::size_t> threads) {
  // The limit holds for as long as this object lives, which covers both the read and the writing
  // below, and it ends on return so that it does not carry over to the next call. Without a thread
  // count no limit is set.
  std::optional<tbb::global_control> limit;
  if (threads) limit.emplace(tbb::global_control::max_allowed_parallelism, *threads);
  auto read = [&] {
    // A File is already decoded and goes straight to lower, while raw bytes take the full
    // read_mmtf path. The choice is made at compile time because each function takes only its own
    // input type.
    if constexpr (std::is_same_v<Input, trevanix::pdb::mmtf::File>) {
      return trevanix::pdb::mmtf::reader::lower(input, trevanix::core::ReadOptions{});
    } else {
      return trevanix::pdb::mmtf::read_mmtf(input, trevanix::core::ReadOptions{});
    }
  }();
  Read out;
  if (!read) {
    out.finding = read.error().text();
    // Context values are joined to the text so that a difference in detail between two runs counts
    // as a different finding.
    for (const auto& item : read.error().context) out.finding += " " + item.value;
    return out;
  }
  out.ok = true;
  const trevanix::core::Structure& s = *read;
  out.atoms = s.atom_count();
  // The options are the same for each read, so any difference in the written bytes comes from the
  // structure.
  trevanix::bcif::writer::CifWriteOptions options;
  options.generated_connection_ids = true;
  options.connection_type = "covale";
  options.block_id = "T";
  EXPECT_TRUE(trevanix::bcif::writer::write_structure_to_with_memory_limit(s, options, out.written, UINT64_MAX).ok());
  // Coordinates stay empty when the store is not a single one. Two empty lists would compare as
  // equal, so the tests also check the size.
  if (const auto* single = s->coords.as_single()) {
    for (const float v : single->block.flat()) out.coordinates.push_back(std::bit_cast<std::uint32_t>(v));
  }
  return out;
}

// Reads the input on one thread and on all: the same outcome, finding,
// written structure and coordinate bits. Gives the one-thread read.
template <class Input>
Read one_and_all_agree(const Input& input, bool damaged) {
  // The one-thread read is the reference. Its success is checked against damaged, and the other
  // read is checked against it.
  const Read one = read_once(input, 1);
  const Read all = read_once(input, std::nullopt);
  EXPECT_EQ(one.ok, !damaged) << one.finding;
  EXPECT_EQ(all.ok, one.ok);
  EXPECT_EQ(all.finding, one.finding);
  // Compared inside EXPECT_TRUE so that a failure prints a short note and not the contents of two
  // very large vectors.
  EXPECT_TRUE(all.written == one.written) << "the structures differ";
  EXPECT_TRUE(all.coordinates == one.coordinates) << "the coordinates differ";
  return one;
}

TEST(MmtfThreadCount, LargeFileReadsTheSameOnOneThreadAndOnAll) {
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "sound");
    const auto bytes = large_file(damaged);
    const Read one = one_and_all_agree(bytes, damaged);
    if (!damaged) {
      EXPECT_EQ(one.atoms, static_cast<std::uint32_t>(kAtoms));
      // Three floats per atom make at least 210,000 values, which also rules out an empty
      // coordinate list.
      EXPECT_GE(one.coordinates.size(), 3u * kAtoms);
      EXPECT_FALSE(one.written.empty());
    }
  }
}

// A one-model build gives the pages of the decoded per-atom values back as
// it passes them: every atom, the last ones too, still gets its own values.
TEST(MmtfThreadCount, EveryAtomKeepsItsDecodedValues) {
  // The values are checked against the formulas of large_file and not against a second read, so a
  // mistake made alike on one thread and on many is still caught.
  for (const std::optional<std::size_t> threads : {std::optional<std::size_t>(1), std::optional<std::size_t>()}) {
    SCOPED_TRACE(threads ? "one thread" : "all threads");
    // Declared inside the loop, so the one-thread limit is gone before the second round starts.
    std::optional<tbb::global_control> limit;
    if (threads) limit.emplace(tbb::global_control::max_allowed_parallelism, *threads);
    // The input bytes are a temporary that ends with this statement, so the checks below run on a
    // structure whose input no longer exists.
    auto read = trevanix::pdb::mmtf::read_mmtf(large_file(false), trevanix::core::ReadOptions{});
    ASSERT_TRUE(read.ok()) << read.error().text();
    const trevanix::core::Structure& s = *read;
    ASSERT_EQ(s.atom_count(), static_cast<std::uint32_t>(kAtoms));
    int wrong = 0;
    for (int i = 0; i < kAtoms; ++i) {
      const trevanix::core::AtomRef atom(s, static_cast<std::uint32_t>(i));
      // These expressions must stay the same as those in large_file, because the positions are
      // compared without a tolerance.
      const std::optional<trevanix::core::Point3> expected = trevanix::core::Point3{
          static_cast<float>(i % 997) * 0.25f, static_cast<float>(i % 89) * -0.5f,
          static_cast<float>(i) * 0.001f};
      const bool same = atom.position() == expected &&
                        atom.b_factor() == std::optional<float>(static_cast<float>(i % 50)) &&
                        atom.occupancy() == std::optional<float>(i % 3 == 0 ? 0.5f : 1.0f);
      // The count goes up only for atoms that differ, and the first five are named. The rest are
      // still counted for the check after the loop.
      if (!same && wrong++ < 5) ADD_FAILURE() << "atom " << i << " has other values";
    }
    EXPECT_EQ(wrong, 0);
  }
}

// The packing strategies 1aki.mmtf uses, so a tiled copy decodes through
// the same codecs as the real file.
using Packed = std::vector<std::uint8_t>;

// Turns {5, 5, 5, 7} into the pairs 5, 3, 7, 1, written as four big-endian 32-bit numbers. The
// payload covers everything in pairs, so the caller has to pass it in empty. No values give an
// empty payload.
Packed run_length_pairs(const std::vector<std::int32_t>& values, std::vector<std::int32_t>& pairs) {
  for (std::size_t i = 0; i < values.size();) {
    // Starting j at i makes each run at least one long, so the outer loop always moves on.
    std::size_t j = i;
    while (j < values.size() && values[j] == values[i]) ++j;
    pairs.push_back(values[i]);
    pairs.push_back(static_cast<std::int32_t>(j - i));
    i = j;
  }
  Packed payload;
  for (const std::int32_t v : pairs) mmtf_test::put_be32(payload, static_cast<std::uint32_t>(v));
  return payload;
}

// Strategy 8: deltas, run-length encoded.
Packed run_length_delta(const std::vector<std::int32_t>& values) {
  // The first delta is taken from 0. The values 1, 2, 3, 4 become the deltas 1, 1, 1, 1 and the
  // single pair 1, 4; the header still gives the number of values, 4, and not of pairs.
  std::vector<std::int32_t> deltas, pairs;
  std::int32_t last = 0;
  for (const std::int32_t v : values) {
    deltas.push_back(v - last);
    last = v;
  }
  return mmtf_test::field(8, static_cast<std::int32_t>(values.size()), 0,
                          run_length_pairs(deltas, pairs));
}

// Strategies 6 and 9: run-length encoded (floats times `scale` first).
Packed run_length(std::uint32_t codec, const std::vector<std::int32_t>& values,
                  std::int32_t scale) {
  std::vector<std::int32_t> pairs;
  // The scale is only recorded in the header. Values for strategy 9 must already be multiplied by
  // it, as scaled does.
  return mmtf_test::field(codec, static_cast<std::int32_t>(values.size()), scale,
                          run_length_pairs(values, pairs));
}

// Strategy 10: floats times 1000, deltas, recursively indexed into 16 bits.
Packed delta_index16(const std::vector<float>& values) {
  Packed payload;
  std::int32_t last = 0;
  for (const float v : values) {
    // Rounding happens before the difference is taken, and last holds the rounded value, so errors
    // do not add up along the chain: each value stays within half a thousandth of its source.
    const auto scaled = static_cast<std::int32_t>(std::lround(v * 1000.0f));
    std::int32_t delta = scaled - last;
    last = scaled;
    // 32767 and -32768 mean that the next word continues the same delta. A step of 80000 is
    // written as 32767, 32767, 14466, and a delta of exactly 32767 as 32767, 0.
    for (; delta >= 32767; delta -= 32767) mmtf_test::put_be16(payload, 32767);
    for (; delta <= -32768; delta += 32768)
      mmtf_test::put_be16(payload, static_cast<std::uint16_t>(-32768));
    // Written for every value, even when the remainder is 0, because a word that is not a limit is
    // what ends a value.
    mmtf_test::put_be16(payload, static_cast<std::uint16_t>(delta));
  }
  return mmtf_test::field(10, static_cast<std::int32_t>(values.size()), 1000, payload);
}

// Rounds to the nearest integer, since truncation would lose a whole unit when a product lands
// just below one.
std::vector<std::int32_t> scaled(const std::vector<float>& values, float scale) {
  std::vector<std::int32_t> out;
  for (const float v : values) out.push_back(static_cast<std::int32_t>(std::lround(v * scale)));
  return out;
}

// Run-length pairs are 32-bit, so character codes are widened first; 'A' becomes 65.
std::vector<std::int32_t> widened(const std::vector<std::uint8_t>& values) {
  return std::vector<std::int32_t>(values.begin(), values.end());
}

template <class T>
std::vector<T> repeated(const std::vector<T>& values, int copies) {
  // Whole copies follow one another, so {1, 2} three times is 1, 2, 1, 2, 1, 2. This matches the
  // order in which tiled_1aki lays out its atoms.
  std::vector<T> out;
  for (int c = 0; c < copies; ++c) out.insert(out.end(), values.begin(), values.end());
  return out;
}

// 1aki.mmtf's one model `copies` times, each copy shifted and its chains
// renamed, its own atom ids and file-level bonds; `damaged` gives the
// last group a type the file does not have, which fails the read after
// every field has been decoded.
trevanix::pdb::mmtf::File tiled_1aki(int copies, bool damaged) {
  using namespace trevanix::pdb::mmtf;
  auto source = decode_mmtf_file(mmtf_test::read_testdata("1aki.mmtf"));
  EXPECT_TRUE(source.ok());
  // Work starts from a full copy, so fields not rewritten below, such as the group list, stay as
  // in the source. Each copy can share the group list because its group types are the same.
  File f = *source;
  const std::size_t atoms = static_cast<std::size_t>(f.num_atoms);
  const std::size_t chains = static_cast<std::size_t>(f.num_chains);
  std::vector<float> x, y, z;
  std::vector<std::int32_t> ids, bonds;
  std::vector<std::string> chain_ids;
  // The packed fields are decoded here, before the assignments further down replace them.
  const auto x1 = *decode_f32(f.x_coord_list), y1 = *decode_f32(f.y_coord_list),
             z1 = *decode_f32(f.z_coord_list);
  const auto bonds1 = *decode_i32(*f.bond_atom_list);
  const auto chains1 = *decode_strings(f.chain_id_list);
  for (int c = 0; c < copies; ++c) {
    // Each copy moves 80 further along x and 80 back along y, while z moves by 0, 1 or 2 in turn.
    // Copy 69 is shifted by 5520 in x.
    const auto shift = static_cast<float>(c) * 80.0f;
    for (std::size_t i = 0; i < atoms; ++i) {
      x.push_back(x1[i] + shift);
      y.push_back(y1[i] - shift);
      z.push_back(z1[i] + static_cast<float>(c % 3));
      ids.push_back(static_cast<std::int32_t>(c * atoms + i + 1));
    }
    // Bonds refer to atoms by position in the whole file, so each copy adds the atoms before it.
    // With 1079 atoms per copy, atom 0 of copy 1 is 1079.
    for (const std::int32_t a : bonds1) bonds.push_back(a + c * static_cast<std::int32_t>(atoms));
    for (const std::string& id : chains1) chain_ids.push_back(id + std::to_string(c));
  }
  auto group_types = repeated(*decode_i32(f.group_type_list), copies);
  // The size of the group list is one past its last valid index, the smallest index that fails.
  if (damaged) group_types.back() = static_cast<std::int32_t>(f.group_list.size());
  f.x_coord_list = delta_index16(x);
  f.y_coord_list = delta_index16(y);
  f.z_coord_list = delta_index16(z);
  f.b_factor_list =
      run_length(9, repeated(scaled(*decode_f32(*f.b_factor_list), 100.0f), copies), 100);
  f.occupancy_list =
      run_length(9, repeated(scaled(*decode_f32(*f.occupancy_list), 100.0f), copies), 100);
  f.atom_id_list = run_length_delta(ids);
  f.alt_loc_list = run_length(6, repeated(widened(*decode_chars(*f.alt_loc_list)), copies), 0);
  f.ins_code_list = run_length(6, repeated(widened(*decode_chars(*f.ins_code_list)), copies), 0);
  f.group_id_list = run_length_delta(repeated(*decode_i32(f.group_id_list), copies));
  f.sequence_index_list = run_length_delta(repeated(*decode_i32(*f.sequence_index_list), copies));
  f.group_type_list = mmtf_test::i32_field(group_types);
  f.chain_id_list = mmtf_test::string_field(chain_ids);
  f.chain_name_list = mmtf_test::string_field(chain_ids);
  f.bond_atom_list = mmtf_test::i32_field(bonds);
  f.bond_order_list = run_length(6, repeated(*decode_i32(*f.bond_order_list), copies), 0);
  f.groups_per_chain = repeated(f.groups_per_chain, copies);
  // All copies go into one model, so there is a single entry holding the total number of chains.
  f.chains_per_model = {static_cast<std::int32_t>(chains) * copies};
  for (Entity& e : *f.entity_list) {
    // The original indices are copied out before the list is cleared, then added once per copy
    // with the chains of the earlier copies as the offset.
    const auto one = e.chain_index_list;
    e.chain_index_list.clear();
    for (int c = 0; c < copies; ++c) {
      for (const std::int32_t i : one)
        e.chain_index_list.push_back(i + c * static_cast<std::int32_t>(chains));
    }
  }
  // The totals have to match the lengths of the repeated lists above.
  f.num_atoms = static_cast<std::int32_t>(atoms) * copies;
  f.num_groups *= copies;
  f.num_chains *= copies;
  f.num_bonds *= copies;
  return f;
}

TEST(MmtfThreadCount, TiledEntryReadsTheSameOnOneThreadAndOnAll) {
  // 70 copies of 1aki: some 75,000 atoms, past the size where the fields
  // are counted and decoded side by side.
  constexpr int kCopies = 70;
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "sound");
    const trevanix::pdb::mmtf::File file = tiled_1aki(kCopies, damaged);
    // Guards the purpose of the test: with fewer atoms it would still pass, but without reaching
    // the size it is meant for.
    ASSERT_GT(file.num_atoms, 1 << 16);
    const Read one = one_and_all_agree(file, damaged);
    if (!damaged) {
      EXPECT_EQ(one.atoms, static_cast<std::uint32_t>(file.num_atoms));
      EXPECT_EQ(one.coordinates.size(), 3u * static_cast<std::size_t>(file.num_atoms));
      // The last copy's first atom: 1aki's first atom, shifted.
      const Read single = read_once(tiled_1aki(1, false), 1);
      ASSERT_TRUE(single.ok) << single.finding;
      // Coordinates lie flat as x, y, z per atom, and 1aki has 1079 atoms, so 3 * 1079 * 69 =
      // 223353 is the x of the last copy's first atom.
      const std::size_t last = 3u * 1079u * (kCopies - 1);
      // Within the packing's 1/1000.
      EXPECT_NEAR(std::bit_cast<float>(one.coordinates[last]),
                  std::bit_cast<float>(single.coordinates[0]) + 80.0f * (kCopies - 1), 1.5e-3);
    } else {
      // Checks the reason as well as the failure, so an error in decoding one of the packed fields
      // would not pass for the expected one.
      EXPECT_NE(one.finding.find("group type index is out of bounds"), std::string::npos)
          << one.finding;
    }
  }
}

}  // namespace
