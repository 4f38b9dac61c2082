/*
 * Checks the column tables of the topology: rows are pushed one at a time with the run of children
 * they own, and the tests read the columns back. Child ranges go in as start and end but are
 * stored as first and count. The tests cover refused pushes, lookups that find nothing, columns of
 * unequal length, and clones that share storage until one side is pushed to.
 */
#include <gtest/gtest.h>

#include <vector>

#include "trevanix/core/topology/topology.hpp"

namespace trevanix::core {
namespace {

// Gives auth_comp_id a value one above label_comp_id, so a push that swaps the two columns is
// noticed. Fields not set here keep their defaults; PushStoresTheRow relies on that for an absent
// auth_seq_id and ins_code.
ResidueRow residue(SymbolId comp, bool het = false) {
  ResidueRow r;
  r.label_comp_id = comp;
  r.auth_comp_id = comp + 1;
  r.label_seq_id = 7;
  r.het = het;
  return r;
}

ChainRow chain(SymbolId asym) {
  return ChainRow{asym, std::nullopt, 0, PolymerKind::Protein};
}

TEST(TableError, TextForms) {
  struct Case {
    TableError error;
    const char* text;
  };
  const std::vector<Case> cases = {
      {TableError::index_overflow("residue table"), "residue table exceeds its supported capacity"},
      {TableError::index_overflow("entity table"), "entity table exceeds its supported capacity"},
      {TableError::reversed_range("chain"), "chain child range is reversed"},
      {TableError::reversed_range("residue"), "residue child range is reversed"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
  EXPECT_EQ(missing_row_text("residue"), "residue index does not exist");
}

TEST(ResidueTable, ReversedRangeChangesNothing) {
  ResidueTable t;
  ASSERT_TRUE(t.push(residue(5, true), 0, 4).ok());
  const ResidueTable before = t;
  // The range ends before it starts. A push that appended to some columns before refusing would
  // leave them longer than the others, so each column is compared with the copy taken before. The
  // het flag is set as well, so a stray bit would show in its length.
  const auto r = t.push(residue(6, true), 9, 8);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), TableError::reversed_range("residue"));
  EXPECT_EQ(t.len(), 1u);
  EXPECT_EQ(t.first_atom, before.first_atom);
  EXPECT_EQ(t.atom_count, before.atom_count);
  EXPECT_EQ(t.label_comp_id, before.label_comp_id);
  EXPECT_EQ(t.auth_comp_id, before.auth_comp_id);
  EXPECT_EQ(t.label_seq_id, before.label_seq_id);
  EXPECT_EQ(t.auth_seq_id, before.auth_seq_id);
  EXPECT_EQ(t.ins_code, before.ins_code);
  EXPECT_EQ(t.het, before.het);
  EXPECT_EQ(t.het.len(), 1u);
}

TEST(ChainTable, ReversedRangeChangesNothing) {
  ChainTable t;
  ASSERT_TRUE(t.push(chain(10), 0, 2).ok());
  const ChainTable before = t;
  const auto r = t.push(chain(11), 3, 2);
  ASSERT_FALSE(r.ok());
  // Asserted first, because the next line reads through this pointer.
  ASSERT_NE(r.error().as_reversed_range(), nullptr);
  EXPECT_EQ(r.error().as_reversed_range()->what, "chain");
  EXPECT_EQ(t.len(), 1u);
  EXPECT_EQ(t.first_residue, before.first_residue);
  EXPECT_EQ(t.residue_count, before.residue_count);
  EXPECT_EQ(t.label_asym_id, before.label_asym_id);
  EXPECT_EQ(t.auth_asym_id, before.auth_asym_id);
  EXPECT_EQ(t.entity, before.entity);
  EXPECT_EQ(t.polymer_kind, before.polymer_kind);
}

TEST(ResidueTable, PushStoresTheRow) {
  ResidueTable t;
  ResidueRow row = residue(300);
  row.auth_seq_id = -5;
  row.ins_code = 66;
  const auto a = t.push(row, 10, 14);
  const auto b = t.push(residue(301), 14, 14);  // an empty run is accepted
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, 0u);
  EXPECT_EQ(*b, 1u);
  EXPECT_EQ(t.first_atom[0], 10u);
  // The count is end minus start: 14 - 10 = 4.
  EXPECT_EQ(t.atom_count[0], 4u);
  EXPECT_EQ(t.first_atom[1], 14u);
  EXPECT_EQ(t.atom_count[1], 0u);
  EXPECT_EQ(t.label_comp_id[0], 300u);
  EXPECT_EQ(t.auth_comp_id[0].get(), 301u);
  EXPECT_EQ(t.label_seq_id[0].get(), 7);
  EXPECT_EQ(t.auth_seq_id[0].get(), -5);
  EXPECT_EQ(t.auth_seq_id[1].get(), std::nullopt);
  // The absent value is held in the column as a marker, which raw() exposes and get() turns into
  // nullopt.
  EXPECT_EQ(t.auth_seq_id[1].raw(), INT32_MIN);
  EXPECT_EQ(t.ins_code[0].get(), 66u);
  EXPECT_EQ(t.ins_code[1].raw(), kAbsentSymbol);
}

TEST(ResidueTable, HetBitsGrowAWordAtATime) {
  ResidueTable t;
  for (std::uint32_t i = 0; i < 64; ++i) ASSERT_TRUE(t.push(residue(1, i == 3), i, i + 1).ok());
  EXPECT_EQ(t.het.words().size(), 1u);
  // Row 3 is the one hetero row among the first 64, so bit 3 is set and the word is 8. Row 64 then
  // opens a second word at its bit 0, which makes that word 1.
  EXPECT_EQ(t.het.words()[0], 1u << 3);
  ASSERT_TRUE(t.push(residue(1, true), 64, 65).ok());  // the 65th push, row 64
  ASSERT_EQ(t.het.words().size(), 2u);
  EXPECT_EQ(t.het.words()[1], 1u);
  EXPECT_EQ(t.het.len(), 65u);
  EXPECT_TRUE(t.is_het(64));
  EXPECT_FALSE(t.is_het(63));
  EXPECT_FALSE(t.is_het(65));  // beyond the vector: not hetero
}

TEST(ModelTable, EveryModelStartsAtChainZero) {
  ModelTable t;
  const auto a = t.push(1, 3);
  const auto b = t.push(2, 3);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, 0u);
  EXPECT_EQ(*b, 1u);
  // Model rows keep no running offset: the second push also starts at chain 0 instead of at chain
  // 3, after the first model's chains.
  EXPECT_EQ(t.first_chain[0], 0u);
  EXPECT_EQ(t.first_chain[1], 0u);
  EXPECT_EQ(t.chain_count[1], 3u);
  EXPECT_EQ(t.model_num[1], 2);
  EXPECT_EQ(t.len(), 2u);
}

TEST(EntityTable, FindByIdSkipsRowsWithoutId) {
  EntityTable t;
  ASSERT_TRUE(t.push_with_optional_id(std::nullopt, EntityKind::Water, std::nullopt, {}).ok());
  ASSERT_TRUE(t.push_with_optional_id(40, EntityKind::Polymer, 41, {}).ok());
  ASSERT_TRUE(t.push_with_optional_id(40, EntityKind::NonPolymer, std::nullopt, {}).ok());
  EXPECT_EQ(t.find_by_id(40), 1u);  // the first matching row
  EXPECT_EQ(t.find_by_id(41), std::nullopt);
  // The absent marker is no id, even though row 0 stores it.
  EXPECT_EQ(t.find_by_id(kAbsentSymbol), std::nullopt);
  EXPECT_EQ(EntityTable().find_by_id(40), std::nullopt);
}

TEST(EntityTable, SequencesShareOnePool) {
  EntityTable t;
  const std::vector<SymbolId> first = {3, 4, 5};
  const std::vector<SymbolId> third = {9};
  ASSERT_TRUE(t.push_with_optional_id(1, EntityKind::Polymer, std::nullopt, first).ok());
  const auto empty = t.push_with_optional_id(2, EntityKind::Water, std::nullopt, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, 1u);
  // Spans are start and end places in the shared pool. The empty sequence gets 3 to 3 and adds
  // nothing, so the next one also starts at 3 and ends at 4.
  EXPECT_EQ(t.sequence_span[1], (SequenceSpan{3, 3}));
  EXPECT_EQ(t.sequence_pool.size(), 3u);
  ASSERT_TRUE(t.push_with_optional_id(3, EntityKind::Polymer, std::nullopt, third).ok());
  EXPECT_EQ(t.sequence_span[0], (SequenceSpan{0, 3}));
  EXPECT_EQ(t.sequence_span[2], (SequenceSpan{3, 4}));
  EXPECT_EQ(t.sequence_pool, SharedColumn<SymbolId>({3, 4, 5, 9}));
  EXPECT_TRUE(t.sequence(1).empty());
  ASSERT_EQ(t.sequence(2).size(), 1u);
  EXPECT_EQ(t.sequence(2)[0], 9u);
  // A row past the table gives an empty sequence, just like a row whose sequence is empty.
  EXPECT_TRUE(t.sequence(3).empty());
  EXPECT_EQ(t.kind[1], EntityKind::Water);
}

TEST(ChainTable, ContainingFindsTheRunOrNone) {
  EXPECT_EQ(ChainTable().containing(0), std::nullopt);
  ChainTable t;
  ASSERT_TRUE(t.push(chain(1), 0, 3).ok());
  ASSERT_TRUE(t.push(chain(2), 5, 9).ok());
  struct Case {
    std::uint32_t residue;
    std::optional<ChainIndex> chain;
  };
  // The runs cover residues 0 to 2 and 5 to 8, ends excluded. Residues 3 and 4 lie in the gap
  // between the chains, and 9 is the first one past the last run.
  const std::vector<Case> cases = {
      {0, 0},  {2, 0},  {3, std::nullopt}, {4, std::nullopt}, {5, 1},
      {8, 1},  {9, std::nullopt}, {0xFFFF'FFFFu, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(t.containing(c.residue), c.chain) << c.residue;
}

TEST(ChainTable, ContainingToleratesDamagedColumns) {
  // A run whose end passes 32 bits, and a row without a residue count.
  ChainTable t;
  // The columns are set directly, since push takes a matching pair for each row. Residue 3 lies in
  // the sound first run. Row 1 would end at 10 + 4294967295, which wraps to 9 in 32 bits, and row
  // 2 has no count at all; residues that fall to these rows get no chain.
  t.first_residue = SharedColumn<std::uint32_t>({0, 10, 20});
  t.residue_count = SharedColumn<std::uint32_t>({5, 0xFFFF'FFFFu});
  EXPECT_EQ(t.containing(3), 0u);
  EXPECT_EQ(t.containing(11), std::nullopt);
  EXPECT_EQ(t.containing(25), std::nullopt);
}

TEST(Topology, CloneSharesUntilPushed) {
  Topology a;
  ASSERT_TRUE(a.models.push(1, 1).ok());
  ASSERT_TRUE(a.chains.push(chain(1), 0, 1).ok());
  ASSERT_TRUE(a.residues.push(residue(2), 0, 3).ok());
  const std::vector<SymbolId> seq = {2};
  ASSERT_TRUE(a.entities.push_with_optional_id(1, EntityKind::Polymer, std::nullopt, seq).ok());

  Topology b = a.clone();
  EXPECT_TRUE(b.residues.label_comp_id.shares_storage_with(a.residues.label_comp_id));
  EXPECT_TRUE(b.residues.het.shares_words_with(a.residues.het));
  EXPECT_TRUE(b.chains.first_residue.shares_storage_with(a.chains.first_residue));
  EXPECT_TRUE(b.entities.sequence_pool.shares_storage_with(a.entities.sequence_pool));
  // One owner is the original's column and the other is the clone's.
  EXPECT_EQ(a.models.model_num.use_count(), 2);

  // Each push on the clone must detach its own columns first; otherwise the rows would turn up in
  // the original, whose lengths are checked below.
  ASSERT_TRUE(b.models.push(2, 1).ok());
  ASSERT_TRUE(b.chains.push(chain(3), 1, 2).ok());
  ASSERT_TRUE(b.residues.push(residue(4, true), 3, 5).ok());
  ASSERT_TRUE(b.entities.push_with_optional_id(2, EntityKind::Polymer, std::nullopt, seq).ok());

  EXPECT_EQ(a.models.len(), 1u);
  EXPECT_EQ(a.chains.len(), 1u);
  EXPECT_EQ(a.chains.first_residue.size(), 1u);
  EXPECT_EQ(a.residues.len(), 1u);
  EXPECT_EQ(a.residues.atom_count.size(), 1u);
  EXPECT_EQ(a.residues.het.len(), 1u);
  // The original's single residue is not hetero, so its word stays 0 even though the clone sets
  // bit 1 for its new row.
  EXPECT_EQ(a.residues.het.words()[0], 0u);
  EXPECT_EQ(a.entities.len(), 1u);
  EXPECT_EQ(a.entities.sequence_pool.size(), 1u);
  EXPECT_EQ(b.residues.len(), 2u);
  EXPECT_TRUE(b.residues.is_het(1));
  EXPECT_FALSE(b.residues.label_comp_id.shares_storage_with(a.residues.label_comp_id));
}

}  // namespace
}  // namespace trevanix::core
