// The metadata refresh shared by the models of one read gives each model
// what a refresh of its own gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lower_fixture.hpp"
#include "trevanix/cif/lower/metadata.hpp"

namespace trevanix::cif::testing {
namespace {

constexpr std::string_view kItems =
    "group_PDB id type_symbol label_atom_id label_comp_id label_asym_id label_entity_id "
    "label_seq_id Cartn_x Cartn_y Cartn_z";

const std::vector<std::string> kRows = {
    "ATOM 1 C CA ALA A ? 1 0 0 0",  // linked by struct_asym
    "ATOM 2 C CA ALA B ? 2 0 0 0",  // linked to the water entity
    "ATOM 3 C CA ALA C ? 3 0 0 0",  // linked to an entity id the block lacks
    "ATOM 4 C CA ALA D ? 4 0 0 0",  // no link: the entity without id
    "ATOM 5 C CA ALA E 7 5 0 0 0",  // an entity id only the atoms name
    "ATOM 6 C CA ALA F 1 6 0 0 0",  // a listed entity id
};

constexpr std::string_view kMetadata =
    "_entry.id HOST\n_struct.title 'a shared refresh'\n"
    "loop_\n_entity.id\n_entity.type\n1 polymer\n2 water\n"
    "loop_\n_struct_asym.id\n_struct_asym.entity_id\nA 1\nB 2\nC 9\nA 2\n";

template <class T>
std::vector<T> values(const core::SharedColumn<T>& column) {
  const auto v = column.values();
  return {v.begin(), v.end()};
}

void expect_same_shared_refresh(const core::StructureData& got, const core::StructureData& want) {
  EXPECT_EQ(got.entry.id, want.entry.id);
  EXPECT_EQ(got.entry.title, want.entry.title);
  const core::EntityTable& e = got.topology.entities;
  const core::EntityTable& f = want.topology.entities;
  ASSERT_EQ(e.len(), f.len());
  EXPECT_EQ(values(e.kind), values(f.kind));
  EXPECT_EQ(values(e.id), values(f.id));
  const core::ChainTable& c = got.topology.chains;
  const core::ChainTable& d = want.topology.chains;
  ASSERT_EQ(c.len(), d.len());
  EXPECT_EQ(values(c.entity), values(d.entity));
  EXPECT_EQ(values(c.label_asym_id), values(d.label_asym_id));
  EXPECT_EQ(values(c.polymer_kind), values(d.polymer_kind));
  EXPECT_EQ(values(c.first_residue), values(d.first_residue));
  EXPECT_EQ(got.dictionary.local_count(), want.dictionary.local_count());
}

TEST(SharedRefresh, GivesEachModelItsOwnRefresh) {
  struct Case {
    const char* name;
    std::string base_metadata;  // what the record the models began from saw
    bool shared;
  };
  const std::vector<Case> cases = {
      {"metadata before the atoms", std::string(kMetadata), true},
      {"metadata the base never saw", "", false},
      {"struct_asym ids the base never saw", "loop_\n_entity.id\n_entity.type\n1 polymer\n2 water\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool skip : {false, true}) {
      core::ReadOptions options;
      options.skip_metadata = skip;
      const Document base_doc = parse("data_t\n" + c.base_metadata + "_exptl.method X\n");
      const Document doc = parse(std::string("data_t\n") + std::string(kMetadata) +
                                 atom_site(kItems, kRows).substr(std::string("data_test\n").size()));
      const DataBlock& block = doc.blocks.front();
      const PreparedModel prepared = prepare_model(base_doc.blocks.front(), skip, {});
      const core::StructureData& base = prepared.data;
      // A model lowered from a clone of the base record.
      AtomBuilder builder(base.clone(), core::Diagnostics(), options, prepared.asym_entities);
      const Category* site = block.category("atom_site");
      ASSERT_NE(site, nullptr);
      Rows row(*site, 0);
      for (std::size_t r = 0; r < site->row_count(); ++r) {
        row.set_row(r);
        builder.row(row);
      }
      const LoweredModel lowered = std::move(builder).finish();
      ASSERT_EQ(lowered.data.topology.chains.len(), kRows.size());

      const metadata::SharedRefresh shared(block, skip, base);
      EXPECT_EQ(shared.shared(), c.shared);
      core::StructureData got = lowered.data.clone();
      core::StructureData want = lowered.data.clone();
      core::Diagnostics got_findings;
      core::Diagnostics want_findings;
      shared.apply(got, got_findings);
      metadata::refresh(block, skip, want, want_findings);
      expect_same_shared_refresh(got, want);
      EXPECT_EQ(got_findings.size(), want_findings.size());
      // Applying it again to a second model gives the same once more.
      core::StructureData again = lowered.data.clone();
      core::Diagnostics again_findings;
      shared.apply(again, again_findings);
      expect_same_shared_refresh(again, want);
    }
  }
}

}  // namespace
}  // namespace trevanix::cif::testing
