// The reader's memory-saving paths give what the plain paths give: a read
// that frees its input once the MessagePack is decoded, and a model that
// keeps every atom (no index map) against one that skips hydrogens.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace
