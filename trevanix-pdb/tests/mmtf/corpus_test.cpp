// Real MMTF files read through the whole reader.
#include <gtest/gtest.h>

#include "mmtf/mmtf_fixtures.hpp"
#include "trevanix/core/structure/handles.hpp"
#include "trevanix/pdb/mmtf/codec.hpp"
#include "trevanix/pdb/mmtf/reader.hpp"

namespace {

using namespace trevanix;
using namespace trevanix::pdb::mmtf;

// Each file is decoded twice, once to its raw fields and once through the reader, and the raw side
// supplies the expected totals.
TEST(MmtfCorpus, EveryFileReads) {
  for (const char* name : {"173D.mmtf", "1aki.mmtf", "1l2y.mmtf", "1ubq-less-optional.mmtf", "2axd.mmtf",
                           "2d0f.mmtf", "3o5r.mmtf", "5ugo.mmtf", "3NJW-onlyrequired.mmtf"}) {
    SCOPED_TRACE(name);
    const auto bytes = mmtf_test::read_testdata(name);
    auto file = decode_mmtf_file(bytes);
    ASSERT_TRUE(file.ok());
    auto read = read_mmtf(bytes, {});
    ASSERT_TRUE(read.ok()) << read.error().text();
    const core::Structure s = std::move(read.value());

    // Every model's atoms, residues and chains add up to the file's counts.
    std::vector<core::Structure> members;
    // Ragged coordinates hold a structure for each model, each with its own topology. Otherwise
    // one structure stands for all models, and its frames are counted below.
    if (const auto* ragged = s->coords.as_ragged()) {
      members = ragged->models;
    } else {
      members.push_back(s);
    }
    // The file counts atoms, residues and chains over all models, while dense frames share one
    // topology. A topology of 300 atoms with 20 frames must therefore count as 6,000.
    const std::size_t frames = s->coords.as_dense() ? s->coords.as_dense()->frames.size() : 1;
    std::uint64_t atoms = 0, residues = 0, chains = 0;
    for (const auto& m : members) {
      atoms += m.atom_count() * frames;
      residues += m->topology.residues.len() * frames;
      chains += m->topology.chains.len() * frames;
      for (std::uint32_t a = 0; a < m.atom_count(); ++a) {
        ASSERT_TRUE(core::AtomRef(m, a).name().has_value());
        ASSERT_TRUE(core::AtomRef(m, a).residue().has_value());
      }
    }
    EXPECT_EQ(atoms, static_cast<std::uint64_t>(file->num_atoms));
    EXPECT_EQ(residues, static_cast<std::uint64_t>(file->num_groups));
    EXPECT_EQ(chains, static_cast<std::uint64_t>(file->num_chains));

    // The first atom sits where the file puts it.
    auto x = decode_f32(file->x_coord_list);
    ASSERT_TRUE(x.ok());
    // Exact equality is intended: the reader has to hand on the decoded float unchanged.
    EXPECT_EQ(core::AtomRef(members[0], 0).position().value()[0], x->at(0));
    EXPECT_EQ(s->entry.id, file->structure_id);
  }
}

TEST(MmtfCorpus, OldVersionAndAlternateLocations) {
  const auto old = mmtf_test::read_testdata("173D.mmtf");
  auto file = decode_mmtf_file(old);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->mmtf_version, "0.2.0");

  auto read = read_mmtf(mmtf_test::read_testdata("3o5r.mmtf"), {});
  ASSERT_TRUE(read.ok());
  const core::Structure s = std::move(read.value());
  // Without this count the loop would pass even if the reader dropped every alternate location.
  std::size_t with_alt = 0;
  for (std::uint32_t a = 0; a < s.atom_count(); ++a) {
    // Atoms without an alternate location have no label at all, so they are skipped rather than
    // seen as an empty label.
    if (const auto alt = core::AtomRef(s, a).alt_label()) {
      EXPECT_TRUE(*alt == "A" || *alt == "B") << *alt;
      ++with_alt;
    }
  }
  EXPECT_GT(with_alt, 0u);
}

}  // namespace
