/*
 * Checks the _struct_conn category that the writer makes from a structure's bonds. Most tests
 * start from one four-atom fixture and change its bonds or names. Values are checked on a file
 * written and read back, while refusals are checked on the error of connections::encode, on
 * check_bonds or through refusal(). Ragged ensembles bring in the bonds of their members. In the
 * masks, 0 is a present value, 1 an absent one and 2 an unknown one.
 */
#include "trevanix/bcif/writer/connections.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "writer/structure_fixture.hpp"

namespace {

using namespace writer_test;
using namespace trevanix::bcif::writer;
using trevanix::bcif::DirectCategory;
using I = std::vector<std::int64_t>;
using S = std::vector<std::string>;

// Chain A: ALA 1 (N, CA), ALA 2 (C); chain B: ligand HEM with auth seq 501
// and insertion code X (FE), without label sequence number.
StructureSpec protein_and_ligand() {
  StructureSpec spec;
  // Bonds refer to atoms by zero-based position across the whole structure: N is 0, CA 1, C 2 and
  // FE 3. The ids given to the atoms, 1 to 4, are not used for that.
  ChainSpec a = chain_of(2);
  a.residues[0].atoms = {AtomSpec{"N", 7, 1}, AtomSpec{"CA", 6, 2}};
  a.residues[1].atoms = {AtomSpec{"C", 6, 3}};
  a.residues[1].atoms[0].alt = "A";
  ChainSpec b;
  b.label = "B";
  // The author name differs from the label B on purpose, so a mix-up of the label and author chain
  // columns would show.
  b.auth = "A";
  ResidueSpec hem;
  hem.comp = "HEM";
  hem.auth_comp = "HEM";
  hem.label_seq = std::nullopt;
  hem.auth_seq = 501;
  hem.ins_code = "X";
  hem.het = true;
  hem.atoms = {AtomSpec{"FE", 26, 4}};
  b.residues = {hem};
  spec.chains = {a, b};
  return spec;
}

TEST(StructConnEmitter, ThreeBondsWithLabelAndAuthorPartners) {
  StructureSpec spec = protein_and_ligand();
  // The third bond joins C in chain A to FE in chain B, so partner 2 of that row must take its
  // chain, residue and author values from the ligand.
  spec.bonds = {{0, 1, core::BondOrder::Single}, {1, 2, core::BondOrder::Unknown}, {2, 3, core::BondOrder::Double}};
  const ReadBack file(write_file(build(spec), with_connections("covale")));
  const DirectCategory& conn = file.category("_struct_conn");
  EXPECT_EQ(conn.row_count, 3u);
  EXPECT_EQ(column_names(conn),
            (S{"id",
               "conn_type_id",
               "ptnr1_label_asym_id",
               "ptnr1_label_seq_id",
               "ptnr1_label_comp_id",
               "ptnr1_label_atom_id",
               "pdbx_ptnr1_label_alt_id",
               "ptnr1_auth_asym_id",
               "ptnr1_auth_seq_id",
               "ptnr1_auth_comp_id",
               "pdbx_ptnr1_PDB_ins_code",
               "ptnr2_label_asym_id",
               "ptnr2_label_seq_id",
               "ptnr2_label_comp_id",
               "ptnr2_label_atom_id",
               "pdbx_ptnr2_label_alt_id",
               "ptnr2_auth_asym_id",
               "ptnr2_auth_seq_id",
               "ptnr2_auth_comp_id",
               "pdbx_ptnr2_PDB_ins_code",
               "pdbx_value_order",
               "details"}));
  EXPECT_EQ(integers(conn, "id"), (I{1, 2, 3}));
  EXPECT_EQ(mask(conn, "id"), I{});
  EXPECT_EQ(texts(conn, "conn_type_id"), (S{"covale", "covale", "covale"}));
  EXPECT_EQ(texts(conn, "ptnr1_label_atom_id"), (S{"N", "CA", "C"}));
  EXPECT_EQ(texts(conn, "ptnr2_label_atom_id"), (S{"CA", "C", "FE"}));
  EXPECT_EQ(texts(conn, "ptnr2_label_asym_id"), (S{"A", "A", "B"}));
  EXPECT_EQ(texts(conn, "ptnr2_label_comp_id"), (S{"ALA", "ALA", "HEM"}));
  EXPECT_EQ(integers(conn, "ptnr1_label_seq_id"), (I{1, 1, 2}));
  EXPECT_EQ(mask(conn, "ptnr1_label_seq_id"), I{});
  // The ligand has no label sequence number: "." here, its author number
  // beside it.
  EXPECT_EQ(mask(conn, "ptnr2_label_seq_id"), (I{0, 0, 1}));
  EXPECT_EQ(integers(conn, "ptnr2_auth_seq_id"), (I{1, 2, 501}));
  EXPECT_EQ(texts(conn, "ptnr2_auth_asym_id"), (S{"A", "A", "A"}));
  EXPECT_EQ(texts(conn, "ptnr2_auth_comp_id"), (S{"ALA", "ALA", "HEM"}));
  EXPECT_EQ(texts(conn, "pdbx_ptnr2_PDB_ins_code"), (S{"", "", "X"}));
  // Only the ligand has an insertion code; the other rows are unknown (2), whereas a missing
  // alternate label below is absent (1).
  EXPECT_EQ(mask(conn, "pdbx_ptnr2_PDB_ins_code"), (I{2, 2, 0}));
  EXPECT_EQ(texts(conn, "pdbx_ptnr1_label_alt_id"), (S{"", "", "A"}));
  EXPECT_EQ(mask(conn, "pdbx_ptnr1_label_alt_id"), (I{1, 1, 0}));
  // A bond of unknown order still gets its row; only its order is left empty and masked 2.
  EXPECT_EQ(texts(conn, "pdbx_value_order"), (S{"SING", "", "DOUB"}));
  EXPECT_EQ(mask(conn, "pdbx_value_order"), (I{0, 2, 0}));
  // "details" is one empty dictionary entry, unknown on every row.
  const auto& details = column(conn, "details");
  // Guards the access to encoding[0] below, and shows that the strings are stored by a single
  // step.
  ASSERT_EQ(details.data.encoding.size(), 1u);
  const auto* strings = details.data.encoding[0].get_if<trevanix::bcif::StringArray>();
  ASSERT_NE(strings, nullptr);
  EXPECT_EQ(strings->string_data, "");
  EXPECT_EQ(texts(conn, "details"), (S{"", "", ""}));
  EXPECT_EQ(mask(conn, "details"), (I{2, 2, 2}));
}

// "?" in the table stands for a masked, empty value, not for a text in the file. A polymeric bond
// has no order text and is written as unknown, just like the Unknown order.
TEST(StructConnEmitter, OrderTexts) {
  const std::pair<core::BondOrder, std::string> cases[] = {
      {core::BondOrder::Single, "SING"},    {core::BondOrder::Double, "DOUB"},  {core::BondOrder::Triple, "TRIP"},
      {core::BondOrder::Quadruple, "QUAD"}, {core::BondOrder::Aromatic, "AROM"}, {core::BondOrder::Polymeric, "?"},
      {core::BondOrder::Unknown, "?"},
  };
  for (const auto& [order, text] : cases) {
    StructureSpec spec = protein_and_ligand();
    spec.bonds = {{0, 1, order}};
    const ReadBack file(write_file(build(spec), with_connections()));
    const DirectCategory& conn = file.category("_struct_conn");
    const bool absent = text == "?";
    EXPECT_EQ(texts(conn, "pdbx_value_order"), S{absent ? "" : text});
    // The category has one row, so a known order expects no mask at all and a missing one expects
    // the single entry 2.
    EXPECT_EQ(mask(conn, "pdbx_value_order"), absent ? I{2} : I{});
  }
}

TEST(StructConnEmitter, NoBondsNoCategory) {
  auto r = connections::encode(build(protein_and_ligand()), with_connections());
  ASSERT_TRUE(r.ok());
  // Success without a value: having no bonds is neither an error nor a category with zero rows.
  EXPECT_FALSE(r->has_value());
}

TEST(StructConnEmitter, EndpointReasons) {
  // `change` spoils one part of the fixture before it is built, and `reason` is the exact text
  // expected. In these texts bonds count from 0 but endpoints from 1.
  struct Case {
    const char* name;
    std::function<void(StructureSpec&)> change;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"atom beyond the structure", [](StructureSpec& s) { s.bonds = {{0, 7}}; }, "bond 0 refers to absent atom 7"},
      {"empty second name",
       [](StructureSpec& s) {
         // Atom 1 is the second end of the bond, so its empty name is reported for endpoint 2.
         s.bonds = {{0, 1}};
         s.chains[0].residues[0].atoms[1].name = "";
       },
       "bond 0 endpoint 2 has no required `label_atom_id`"},
      {"empty first component",
       [](StructureSpec& s) {
         // Residue 0 holds atoms 0 and 1, so only the bond listed second is affected, yet it is
         // reported as bond 0. The numbering follows an order in which {0, 1} comes before {2, 3},
         // not the order of this list.
         s.bonds = {{2, 3}, {0, 1}};
         s.chains[0].residues[0].comp = "";
       },
       "bond 0 endpoint 1 has no required `label_comp_id`"},
      {"empty chain label of the second partner",
       [](StructureSpec& s) {
         // The first bond stays inside chain A and passes; FE, the second end of {2, 3}, is in the
         // chain that lost its label, hence bond 1 endpoint 2.
         s.bonds = {{0, 1}, {2, 3}};
         s.chains[1].label = "";
       },
       "bond 1 endpoint 2 has no required `label_asym_id`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StructureSpec spec = protein_and_ligand();
    c.change(spec);
    const core::Structure structure = build(spec);
    auto emitted = connections::encode(structure, with_connections());
    ASSERT_FALSE(emitted.ok());
    EXPECT_EQ(emitted.error().code, core::Code::E(4105));
    ASSERT_EQ(emitted.error().context.size(), 1u);
    EXPECT_EQ(emitted.error().context[0].value, c.reason);
    // The check that runs without encoding must find the same bond and give the same reason as the
    // emitter.
    auto checked = connections::check_bonds(structure);
    ASSERT_TRUE(checked.has_value());
    EXPECT_EQ(reason_text(*checked), c.reason);
  }
}

TEST(StructConnEmitter, MissingConnectionTypeIsRefusedByTheEmitterToo) {
  StructureSpec spec = protein_and_ligand();
  spec.bonds = {{0, 1}};
  CifWriteOptions options;
  // Identifiers are allowed but no connection type is set, so the type is the one thing left to
  // refuse.
  options.generated_connection_ids = true;
  auto r = connections::encode(build(spec), options);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().context.at(0).value,
            "canonical connectivity requires an explicit `_struct_conn.conn_type_id`");
}

// Members share chain A with N, CA, C; member 1 bonds N-CA, member 2 bonds
// N-CA (atom order swapped in its table) and CA-C.
core::Structure ragged_ensemble() {
  StructureSpec first = protein_and_ligand();
  first.bonds = {{0, 1, core::BondOrder::Single}};
  StructureSpec second = protein_and_ligand();
  // {1, 0} is the same N-CA bond as in the first member with its ends swapped, so it must not add
  // a second row. Only CA-C is new.
  second.bonds = {{1, 0, core::BondOrder::Single}, {1, 2, core::BondOrder::Double}};
  second.model_numbers = {2};
  StructureSpec outer_spec;
  outer_spec.model_numbers = {1, 2};
  core::StructureData outer = build_data(outer_spec);
  outer.coords = core::CoordinateStore::Ragged{{build(first), build(second)}};
  return core::Structure(std::move(outer));
}

TEST(StructConnEmitter, RaggedMembersGiveTheUnionOfTheirBonds) {
  const core::Structure ensemble = ragged_ensemble();
  // The outer spec lists no bonds, so this holds only if the members are searched too.
  EXPECT_TRUE(connections::has_bonds(ensemble));
  EXPECT_EQ(refusal(ensemble), "canonical connectivity requires explicit generated connection identifiers");
  const ReadBack file(write_file(ensemble, with_connections()));
  const DirectCategory& conn = file.category("_struct_conn");
  // Three bonds in the members' lists give two rows, because N-CA occurs in both members.
  EXPECT_EQ(conn.row_count, 2u);
  EXPECT_EQ(integers(conn, "id"), (I{1, 2}));
  EXPECT_EQ(texts(conn, "ptnr1_label_atom_id"), (S{"N", "CA"}));
  EXPECT_EQ(texts(conn, "ptnr2_label_atom_id"), (S{"CA", "C"}));
  EXPECT_EQ(texts(conn, "pdbx_value_order"), (S{"SING", "DOUB"}));
}

TEST(StructConnEmitter, RaggedBondIndicesCountAcrossMembers) {
  StructureSpec first = protein_and_ligand();
  first.bonds = {{0, 1}, {1, 2}};
  StructureSpec second = protein_and_ligand();
  // The first member has bonds 0 and 1, so this one is bond 2 of the ensemble. The atom number is
  // not shifted by the first member's four atoms: it is reported as 9, not 13.
  second.bonds = {{0, 9}};
  StructureSpec outer_spec;
  outer_spec.model_numbers = {1, 1};
  core::StructureData outer = build_data(outer_spec);
  outer.coords = core::CoordinateStore::Ragged{{build(first), build(second)}};
  EXPECT_EQ(refusal(core::Structure(std::move(outer)), with_connections()), "bond 2 refers to absent atom 9");
}

}  // namespace
