/*
 * Checks how annotation columns and bond tables become the graph that SMARTS patterns run on, and
 * how a pattern's need for data is compared with what a structure holds. Columns are built from
 * value and presence pairs and written into graph atoms by index; a bond table, alone or inside a
 * whole structure, gives the graph its edges. Results are read back from atom fields or by
 * matching small patterns. The requirement checks expect the name of the missing data, or nullopt
 * when nothing is missing.
 */
#include "trevanix/chem/smarts_match/structure_inputs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "smarts_match/graph_fixtures.hpp"
#include "trevanix/core/chunk/chunk_builder.hpp"
#include "trevanix/core/symbol/canonical.hpp"

namespace trevanix::chem::smarts_match {
namespace {

using core::BondOrder;
using core::BondProvenance;
using core::Presence;

// Callers must name T, because a braced list gives the compiler nothing to deduce it from. An
// empty list makes a column that exists but has no entries.
template <class T>
core::AnnotationColumn<T> column(std::vector<std::pair<T, Presence>> entries) {
  auto made = core::AnnotationColumn<T>::from_entries(entries);
  EXPECT_TRUE(made.ok());
  return std::move(made).value();
}

TEST(SmartsStructureInputs, AnnotationsFillTheGraphAtoms) {
  core::AtomAnnotations annotations;
  // Atoms 0 and 3 get their charges. 300 is Present but still leaves atom 1 unknown with charge 0,
  // and -2 is ignored because its presence is Unknown.
  annotations.insert("formalcharge",
                     column<std::int64_t>({{1, Presence::Present},
                                           {300, Presence::Present},
                                           {-2, Presence::Unknown},
                                           {-1, Presence::Present}}));
  annotations.insert("aromatic", column<bool>({{true, Presence::Present},
                                               {false, Presence::Present},
                                               {true, Presence::Absent}}));
  // Symbol ids 500.. stand for texts the resolver knows.
  annotations.insert("chirality", column<core::SymbolId>({{500, Presence::Present},
                                                          {501, Presence::Present},
                                                          {502, Presence::Present},
                                                          {503, Presence::Present},
                                                          {500, Presence::Unknown}}));
  // Id 503 resolves to "r", yet atom 3 is expected to stay unknown: the texts are case-sensitive.
  const std::vector<std::string> texts = {"R", "S", "mixed", "r"};
  // The lower bound is tested first, so the subtraction cannot go below zero. The returned views
  // point into `texts`, which must outlive the resolver.
  const SymbolText text_of = [&](core::SymbolId id) -> std::optional<std::string_view> {
    if (id < 500 || id - 500 >= texts.size()) return std::nullopt;
    return texts[id - 500];
  };
  // Six atoms outnumber the entries of each column (4, 3 and 5), so atom 5 shows that running past
  // a column's end leaves the values unknown.
  std::vector<GraphAtom> atoms(6, testing::element_atom(6));
  annotate_graph_atoms(atoms, annotations, text_of);

  const std::vector<bool> charge_known = {true, false, false, true, false, false};
  const std::vector<int> charge = {1, 0, 0, -1, 0, 0};
  const std::vector<std::uint8_t> aromatic = {kAromaticYes, kAromaticNo, kAromaticUnknown,
                                              kAromaticUnknown, kAromaticUnknown,
                                              kAromaticUnknown};
  const std::vector<std::uint8_t> chirality = {kChiralityR, kChiralityS, kChiralityMixed,
                                               kChiralityUnknown, kChiralityUnknown,
                                               kChiralityUnknown};
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    EXPECT_EQ(atoms[i].charge_known, charge_known[i]) << i;
    EXPECT_EQ(atoms[i].charge, charge[i]) << i;
    EXPECT_EQ(atoms[i].aromatic, aromatic[i]) << i;
    EXPECT_EQ(atoms[i].chirality, chirality[i]) << i;
  }

  // A column of the wrong kind counts as no value at all.
  core::AtomAnnotations wrong;
  wrong.insert("aromatic", column<std::int64_t>({{1, Presence::Present}}));
  std::vector<GraphAtom> one(1, testing::element_atom(6));
  annotate_graph_atoms(one, wrong, text_of);
  EXPECT_EQ(one[0].aromatic, kAromaticUnknown);
}

TEST(SmartsStructureInputs, GraphFromABondTable) {
  core::BondTableBuilder builder;
  builder.push(1, 0, BondOrder::Double, BondProvenance::File);
  builder.push(1, 2, BondOrder::Single, BondProvenance::File);
  builder.push(2, 7, BondOrder::Single, BondProvenance::File);  // past the atoms
  const core::BondTable table = std::move(builder).finish();
  std::vector<GraphAtom> atoms = {testing::element_atom(8), testing::element_atom(6),
                                  testing::element_atom(6)};
  const Graph graph = graph_from_bonds(atoms, table);
  // Bond 2-7 names an atom beyond the three given and is dropped, which leaves 1-0 and 1-2.
  EXPECT_EQ(graph.bonds().size(), 2u);
  // Atom 2 is a carbon too, but its one bond is single, so only atom 1 matches.
  EXPECT_EQ(testing::atoms_matching("[$(C=O)]", graph), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(testing::matches("CC", graph),
            (testing::Sequences{{1, 2}, {2, 1}}));

  core::AtomAnnotations annotations;
  // The table has bonds, so the missing aromatic column is what gets reported for "c".
  EXPECT_EQ(required_structure_data(testing::pattern_of("c"),
                                    structure_data_present(table, annotations)),
            "CCD aromaticity");
  EXPECT_EQ(required_structure_data(testing::pattern_of("C"),
                                    structure_data_present(core::BondTable(), annotations)),
            "resolved connectivity");
  // The column's existence is what counts here: with no entries it still meets the need.
  annotations.insert("aromatic", column<bool>({}));
  EXPECT_EQ(required_structure_data(testing::pattern_of("c"),
                                    structure_data_present(table, annotations)),
            std::nullopt);
}

// Formaldehyde-like: C0=O1, C0-C2, plus a hydrogen H3 on C2 and an atom
// whose stored element code is out of range.
core::StructureData carbonyl_structure() {
  const std::vector<std::uint8_t> elements = {6, 8, 6, 1, 200};
  core::ChunkBuilder chunks;
  for (std::uint8_t z : elements) {
    core::AtomInput atom;
    atom.element = z;
    atom.atom_name = core::canonical::ids::CA;
    chunks.push(atom);
  }
  // Finishing the builder yields the chunk list and the coordinate block separately; the structure
  // needs both.
  auto [list, block] = std::move(chunks).finish();
  core::StructureData data = core::StructureData::empty();
  data.set_chunks(std::move(list));
  data.coords = core::CoordinateStore::Single{std::move(block)};
  core::BondTableBuilder bonds;
  bonds.push(0, 1, BondOrder::Double, BondProvenance::File);
  bonds.push(0, 2, BondOrder::Single, BondProvenance::File);
  bonds.push(2, 3, BondOrder::Single, BondProvenance::File);
  data.bonds = std::move(bonds).finish();
  return data;
}

TEST(SmartsStructureInputs, GraphFromAStructure) {
  core::StructureData data = carbonyl_structure();
  data.annotations.insert("aromatic", column<bool>({{false, Presence::Present},
                                                    {false, Presence::Present},
                                                    {true, Presence::Present}}));
  // The aromatic column covers atoms 0 to 2, so hydrogen 3 stays unknown. The stored element code
  // 200 becomes element 0, which "[#0]" finds below.
  const Graph graph = graph_from_structure(data);
  ASSERT_EQ(graph.atom_count(), 5u);
  EXPECT_EQ(graph.atoms()[1].element, core::Element{8});
  EXPECT_EQ(graph.atoms()[4].element, core::Element{0});
  EXPECT_EQ(graph.atoms()[2].aromatic, kAromaticYes);
  EXPECT_EQ(graph.atoms()[3].aromatic, kAromaticUnknown);
  EXPECT_EQ(testing::atoms_matching("[$(C=O)]", graph), (std::vector<std::uint32_t>{0}));
  // Carbon 2 is bonded to H3, while carbon 0 has only O1 and C2 as neighbours.
  EXPECT_EQ(testing::atoms_matching("[CH1]", graph), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(testing::atoms_matching("[#0]", graph), (std::vector<std::uint32_t>{4}));
}

TEST(SmartsStructureInputs, ValidateStructureData) {
  core::StructureData data = carbonyl_structure();
  EXPECT_EQ(validate_structure_data(data, testing::pattern_of("C=O")), std::nullopt);
  // The chirality test sits inside a recursive pattern, so the check has to look into nested
  // patterns as well.
  EXPECT_EQ(validate_structure_data(data, testing::pattern_of("[$(C[@])]")),
            "CCD stereochemistry");
  data.annotations.insert("chirality", column<core::SymbolId>({}));
  EXPECT_EQ(validate_structure_data(data, testing::pattern_of("[$(C[@])]")), std::nullopt);
  // Even a one-atom pattern with no bonds of its own asks for connectivity.
  data.bonds = core::BondTable();
  EXPECT_EQ(validate_structure_data(data, testing::pattern_of("C")), "resolved connectivity");
}

}  // namespace
}  // namespace trevanix::chem::smarts_match
