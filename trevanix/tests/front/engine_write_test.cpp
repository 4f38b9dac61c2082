// The engine-path write fills in what the default write refuses: a block id,
// chain labels and atom ids; atom count and order never change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/front_support.hpp"
#include "trevanix/core/structure/handles.hpp"
#include "trevanix/front/read_buffer.hpp"
#include "trevanix/front/write_bcif.hpp"

namespace trevanix {
namespace {

using testing::context;
using testing::texts;

std::vector<std::string> chain_labels(const core::Structure& s) {
  std::vector<std::string> out;
  for (std::size_t c = 0; c < s->topology.chains.len(); ++c) {
    out.emplace_back(s.resolve(s->topology.chains.label_asym_id[c]).value_or("<none>"));
  }
  return out;
}

std::vector<std::uint32_t> atom_ids(const core::Structure& s) {
  std::vector<std::uint32_t> out;
  for (const core::AtomChunk& chunk : s->chunk_list()) {
    for (std::uint32_t row = 0; row < chunk.atoms.size(); ++row) {
      out.push_back(chunk.atom_site_id ? chunk.atom_site_id->get(row).value_or(0) : 0);
    }
  }
  return out;
}

TEST(EngineWrite, FillsBlockIdChainLabelsAndAtomIds) {
  // No entry id; a chain without a label before chains A and B; atoms
  // numbered 0.
  const std::string pdb =
      "ATOM      0  N   ALA     1      11.104   6.134  -6.504  1.00  0.00           N\n"
      "ATOM      0  CA  ALA     1      11.639   6.071  -5.147  1.00  0.00           C\n"
      "TER\n"
      "ATOM      3  N   GLY A   1      12.104   6.134  -6.504  1.00  0.00           N\n"
      "TER\n"
      "ATOM      4  N   GLY B   1      13.104   6.134  -6.504  1.00  0.00           N\n";
  auto read = read_buffer(pdb, "x.pdb", core::ReadOptions{});
  ASSERT_TRUE(read.ok()) << texts(read.error());
  const core::Structure& original = read->structure;
  ASSERT_FALSE(original->entry.id.has_value());
  ASSERT_EQ(chain_labels(original), (std::vector<std::string>{"", "A", "B"}));

  // The default write refuses it at the first reason.
  auto refused = write_bcif(handle::Structure(original));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(context(refused.error()[0], "reason"),
            "canonical CIF needs `_entry.id` or an explicit `CifWriteOptions::with_block_id`");

  auto bytes = write_bcif_for_engine(handle::Structure(original));
  ASSERT_TRUE(bytes.ok()) << texts(bytes.error());
  auto back = read_buffer(*bytes, "structure.bcif", core::ReadOptions{});
  ASSERT_TRUE(back.ok()) << texts(back.error());
  const core::Structure& decoded = back->structure;
  EXPECT_EQ(decoded->entry.id, "structure");
  // The first label of A, B, C, ... that no chain uses.
  EXPECT_EQ(chain_labels(decoded), (std::vector<std::string>{"C", "A", "B"}));
  EXPECT_EQ(atom_ids(decoded), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  ASSERT_EQ(decoded.atom_count(), original.atom_count());
  for (std::uint32_t i = 0; i < original.atom_count(); ++i) {
    EXPECT_EQ(decoded.atom(i).name(), original.atom(i).name()) << i;
  }
  // The structure written is an amended copy; the original is unchanged.
  EXPECT_EQ(chain_labels(original), (std::vector<std::string>{"", "A", "B"}));
  EXPECT_EQ(atom_ids(original), (std::vector<std::uint32_t>{0, 0, 3, 4}));
}

TEST(EngineWrite, KeepsAValidEntryIdAndExistingAtomIds) {
  auto read =
      read_buffer(testing::atom_site_cif(3, true, "1ABC", "7"), std::nullopt, core::ReadOptions{});
  ASSERT_TRUE(read.ok()) << texts(read.error());
  auto bytes = write_bcif_for_engine(handle::Structure(read->structure));
  ASSERT_TRUE(bytes.ok()) << texts(bytes.error());
  auto back = read_buffer(*bytes, "structure.bcif", core::ReadOptions{});
  ASSERT_TRUE(back.ok()) << texts(back.error());
  EXPECT_EQ(back->structure->entry.id, "1ABC");
  EXPECT_EQ(atom_ids(back->structure), (std::vector<std::uint32_t>{7, 2, 3}));
  EXPECT_EQ(chain_labels(back->structure), (std::vector<std::string>{"A"}));
}

}  // namespace
}  // namespace trevanix
