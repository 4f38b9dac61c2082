// The reader's memory-saving paths give what the plain paths give: a read
// that frees its input once the MessagePack is decoded, and a model that
// keeps every atom (no index map) against one that skips hydrogens.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mmtf/file_builder.hpp"
#include "mmtf/mmtf_fixtures.hpp"
#include "trevanix/bcif/writer/structure.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/pdb/mmtf/reader.hpp"

namespace {

using namespace trevanix;

constexpr const char* kFiles[] = {"173D.mmtf", "1aki.mmtf",  "1l2y.mmtf",
                                  "1ubq-less-optional.mmtf", "2axd.mmtf", "2d0f.mmtf",
                                  "3o5r.mmtf", "5ugo.mmtf", "3NJW-onlyrequired.mmtf"};

// A read as comparable values: the structure written out, its coordinate
// bits, or the finding.
struct Outcome {
  bool ok = false;
  std::string finding;
  std::vector<std::uint8_t> written;
  // Whether the writer took the structure (it refuses a few partial files).
  bool writes = false;
  std::vector<std::uint32_t> coordinates;
  std::vector<std::uint32_t> bonds;
  std::uint32_t atoms = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome outcome_of(core::Result<core::Structure, core::Diagnostic> read) {
  Outcome out;
  if (!read) {
    out.finding = read.error().text();
    for (const auto& item : read.error().context) out.finding += " " + item.value;
    return out;
  }
  out.ok = true;
  const core::Structure& s = *read;
  out.atoms = s.atom_count();
  bcif::writer::CifWriteOptions options;
  options.generated_connection_ids = true;
  options.connection_type = "covale";
  options.block_id = "T";
  out.writes =
      bcif::writer::write_structure_to_with_memory_limit(s, options, out.written, UINT64_MAX).ok();
  if (const auto* single = s->coords.as_single()) {
    for (const float v : single->block.flat()) out.coordinates.push_back(std::bit_cast<std::uint32_t>(v));
  }
  for (std::size_t i = 0; i < s->bonds.size(); ++i) {
    out.bonds.push_back(s->bonds.atom_a()[i]);
    out.bonds.push_back(s->bonds.atom_b()[i]);
    out.bonds.push_back(static_cast<std::uint32_t>(s->bonds.order()[i]));
  }
  return out;
}

// Reads a copy of `bytes` whose release poisons and then frees it: a read
// that looked at the input after giving it back would see other bytes.
Outcome read_releasing(const std::vector<std::uint8_t>& bytes, const core::ReadOptions& options,
                       int& releases) {
  std::optional<std::vector<std::uint8_t>> copy(bytes);
  const std::span<const std::uint8_t> input(copy->data(), copy->size());
  releases = 0;
  auto read = pdb::mmtf::read_mmtf(input, options, [&] {
    ++releases;
    std::fill(copy->begin(), copy->end(), std::uint8_t{0xA5});
    copy.reset();
  });
  return outcome_of(std::move(read));
}

TEST(MmtfInputRelease, ReleasedInputReadsAsTheKeptOne) {
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    const auto bytes = mmtf_test::read_testdata(name);
    for (const bool first_model_only : {false, true}) {
      core::ReadOptions options;
      options.first_model_only = first_model_only;
      const Outcome kept = outcome_of(pdb::mmtf::read_mmtf(bytes, options));
      ASSERT_TRUE(kept.ok) << kept.finding;
      int releases = 0;
      const Outcome released = read_releasing(bytes, options, releases);
      EXPECT_EQ(releases, 1);
      EXPECT_TRUE(released == kept) << "the structures differ";
    }
  }
}

// A file that fails after its MessagePack decodes (a group type it does not
// have) gives the same finding either way; one whose MessagePack fails keeps
// its bytes to the end.
TEST(MmtfInputRelease, FailedReadsGiveTheSameFinding) {
  auto damaged = mmtf_test::read_testdata("1aki.mmtf");
  const std::vector<std::uint8_t> cases[] = {
      [&] {
        mmtf_test::FileMap m = mmtf_test::FileMap::minimal();
        m.set("groupTypeList", bcif_test::Bytes().bin(mmtf_test::i32_field({7})));
        return m.bytes().bytes();
      }(),
      std::vector<std::uint8_t>(damaged.begin(), damaged.begin() + damaged.size() / 2),
  };
  const int expected_releases[] = {1, 0};
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(k);
    const Outcome kept = outcome_of(pdb::mmtf::read_mmtf(cases[k], {}));
    ASSERT_FALSE(kept.ok);
    ASSERT_FALSE(kept.finding.empty());
    int releases = 0;
    const Outcome released = read_releasing(cases[k], {}, releases);
    EXPECT_EQ(releases, expected_releases[k]);
    EXPECT_EQ(released.finding, kept.finding);
    EXPECT_FALSE(released.ok);
  }
}

// Without hydrogens to skip, skipping them changes nothing: the model built
// through the atom index map (skip_hydrogens) and the one built without it
// (every atom kept, each its own index) are the same, bonds included.
TEST(MmtfInputRelease, KeptAtomsNeedNoIndexMap) {
  int compared = 0;
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    const auto bytes = mmtf_test::read_testdata(name);
    // One model, so the atom counts tell whether hydrogens were dropped.
    core::ReadOptions keeping;
    keeping.first_model_only = true;
    core::ReadOptions skipping = keeping;
    skipping.skip_hydrogens = true;
    const Outcome all = outcome_of(pdb::mmtf::read_mmtf(bytes, keeping));
    const Outcome without_h = outcome_of(pdb::mmtf::read_mmtf(bytes, skipping));
    ASSERT_TRUE(all.ok) << all.finding;
    ASSERT_TRUE(without_h.ok) << without_h.finding;
    if (without_h.atoms != all.atoms) {
      // Hydrogens were dropped: fewer atoms, never more.
      EXPECT_LT(without_h.atoms, all.atoms);
      continue;
    }
    ++compared;
    EXPECT_FALSE(all.bonds.empty());
    EXPECT_TRUE(without_h == all) << "the structures differ";
  }
  EXPECT_GE(compared, 3);
}

// Keeping every atom, the build pushes group bonds in pair order with the
// file's bonds merged among them, so the bond table needs no sort; skipping
// hydrogens it pushes them as listed and the table sorts. With no hydrogen
// to skip both must give the same table: equal pairs (within a group, and
// between a group and the file's list) keep the first one pushed.
TEST(MmtfInputRelease, MergedBondsGiveTheSortedTable) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> group_bonds, group_orders, file_bonds, file_orders;
  };
  const Case cases[] = {
      {"group bonds out of order, repeated", {2, 3, 0, 1, 1, 0, 3, 0, 0, 1}, {1, 2, 3, 1, 2}, {}, {}},
      {"file bonds out of order, repeated, repeating group bonds",
       {2, 3, 0, 1, 3, 0},
       {1, 2, 1},
       {7, 8, 3, 4, 1, 0, 4, 3, 11, 8, 5, 4, 8, 7, 2, 3},
       {2, 1, 3, 2, 1, 2, 3, 4}},
      {"file bonds only", {}, {}, {9, 4, 0, 11, 4, 9, 3, 2}, {1, 2, 3, 1}},
      {"file bonds outside the model", {0, 1}, {1}, {0, 1, 3, 40, 50, 2, 5, 6}, {2, 1, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mmtf_test::TestFile t;
    t.types.push_back(mmtf_test::group_type("GRP", {"N", "CA", "C", "O"}, {"N", "C", "C", "O"},
                                            c.group_bonds, c.group_orders));
    t.models.push_back(mmtf_test::TestModel{{mmtf_test::TestChain{"A", "A", {{0, 1}, {0, 2}, {0, 3}}}}});
    t.bond_atoms = c.file_bonds;
    t.bond_orders = c.file_orders;
    core::ReadOptions skipping;
    skipping.skip_hydrogens = true;
    const Outcome merged = outcome_of(pdb::mmtf::reader::lower(t.build(), {}));
    const Outcome listed = outcome_of(pdb::mmtf::reader::lower(t.build(), skipping));
    ASSERT_TRUE(merged.ok) << merged.finding;
    ASSERT_TRUE(listed.ok) << listed.finding;
    ASSERT_EQ(merged.atoms, 12u);
    EXPECT_FALSE(merged.bonds.empty());
    EXPECT_EQ(merged.bonds, listed.bonds);
    EXPECT_TRUE(merged == listed) << "the structures differ";
  }
}

}  // namespace
