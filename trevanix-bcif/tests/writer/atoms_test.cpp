/*
 * Checks the _atom_site category that the writer makes from small structures. Most tests describe
 * a structure in a spec, build it, write it to a file, read that back and compare columns by name;
 * where a spec can't express the coordinates, the test swaps in its own store between build_data
 * and the final Structure. Values and masks are compared separately: mask 0 marks a present value,
 * 1 an absent one and 2 an unknown one, and an empty mask list is expected where no row lacks a
 * value. The last test drives the row collector directly, without a file.
 */
#include "trevanix/bcif/writer/atoms.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "writer/structure_fixture.hpp"

namespace {

using namespace writer_test;
using trevanix::bcif::DirectCategory;

// One chain, a residue of three atoms and a het residue of one: each atom
// leaves a different optional value out.
StructureSpec three_plus_one() {
  StructureSpec spec;
  spec.entities = {{"1", core::EntityKind::Polymer, "protein", {"ALA"}}};
  ChainSpec chain;
  chain.label = "A";
  chain.auth = "B";
  ResidueSpec ala;
  ala.comp = "ALA";
  ala.label_seq = 1;
  ala.auth_seq = 10;
  ala.auth_comp = "ALA";
  ala.ins_code = "A";
  // The values run: name, element number, id, position, occupancy, B factor, alternate label,
  // author name. 0.0625 and 0.125 are exact in binary, so they lie exactly halfway at three and
  // two decimals and must come out as 0.063 and 0.13.
  AtomSpec n{"N",    7,     101,          core::Point3{0.0625f, -0.0625f, 1.0f},
             0.125f, 15.5f, std::nullopt, std::nullopt};
  AtomSpec ca{"CA", 6, 102, core::Point3{1.2344f, 2.0f, -3.5f}, 0.5f, std::nullopt, "A", "CA1"};
  // Without position and occupancy, this row must be masked in the three Cartn columns and in
  // occupancy, while its B factor stays present.
  AtomSpec fe{"FE", 26, 103, std::nullopt, std::nullopt, 30.0f, "B", "FE"};
  ala.atoms = {n, ca, fe};
  ResidueSpec hoh;
  hoh.comp = "HOH";
  // With neither number, the author column has no label number to fall back on and has to be
  // masked as well. The missing component name does have a fallback, HOH.
  hoh.label_seq = std::nullopt;
  hoh.auth_seq = std::nullopt;
  hoh.auth_comp = std::nullopt;
  hoh.het = true;
  AtomSpec o{"O", 0, 104, core::Point3{5.0f, 6.0f, 7.0f}, 1.0f, 2.0f, std::nullopt, std::nullopt};
  hoh.atoms = {o};
  chain.residues = {ala, hoh};
  spec.chains = {chain};
  spec.model_numbers = {7};
  return spec;
}

TEST(AtomSiteEmitter, EveryColumnOfASmallStructure) {
  const ReadBack file(write_file(build(three_plus_one())));
  const DirectCategory& atoms = file.category("_atom_site");
  EXPECT_EQ(atoms.row_count, 4u);
  const std::vector<std::string> items(trevanix::bcif::writer::atoms::kItems.begin(),
                                       trevanix::bcif::writer::atoms::kItems.end());
  // Compares the whole list, so the order of the columns counts as well as their names.
  EXPECT_EQ(column_names(atoms), items);

  using S = std::vector<std::string>;
  using I = std::vector<std::int64_t>;
  EXPECT_EQ(texts(atoms, "group_PDB"), (S{"ATOM", "ATOM", "ATOM", "HETATM"}));
  EXPECT_EQ(integers(atoms, "id"), (I{101, 102, 103, 104}));
  EXPECT_EQ(texts(atoms, "type_symbol"), (S{"N", "C", "FE", ""}));
  EXPECT_EQ(mask(atoms, "type_symbol"), I{}) << "element 0 is a present empty text";
  EXPECT_EQ(texts(atoms, "label_atom_id"), (S{"N", "CA", "FE", "O"}));
  EXPECT_EQ(texts(atoms, "label_alt_id"), (S{"", "A", "B", ""}));
  EXPECT_EQ(mask(atoms, "label_alt_id"), (I{1, 0, 0, 1}));
  EXPECT_EQ(texts(atoms, "label_comp_id"), (S{"ALA", "ALA", "ALA", "HOH"}));
  EXPECT_EQ(texts(atoms, "label_asym_id"), (S{"A", "A", "A", "A"}));
  EXPECT_EQ(texts(atoms, "label_entity_id"), (S{"1", "1", "1", "1"}));
  // A masked row still holds a filler, 0 in number columns and empty text in string columns. The
  // value alone can't tell a missing number from a real 0, which is why the mask is checked beside
  // it.
  EXPECT_EQ(integers(atoms, "label_seq_id"), (I{1, 1, 1, 0}));
  EXPECT_EQ(mask(atoms, "label_seq_id"), (I{0, 0, 0, 1}));
  EXPECT_EQ(texts(atoms, "pdbx_PDB_ins_code"), (S{"A", "A", "A", ""}));
  // The kind of gap differs by item: a missing insertion code is unknown (2), while a missing
  // alternate label or label sequence number is absent (1).
  EXPECT_EQ(mask(atoms, "pdbx_PDB_ins_code"), (I{0, 0, 0, 2}));
  // Coordinates are kept to three decimals: 1.2344 becomes 1.234, and 0.0625 rounds up to 0.063.
  // The third 0.0 is only the filler of the atom without a position.
  EXPECT_EQ(floats(atoms, "Cartn_x"), (std::vector<double>{0.063, 1.234, 0.0, 5.0}));
  EXPECT_EQ(floats(atoms, "Cartn_y"), (std::vector<double>{-0.063, 2.0, 0.0, 6.0}));
  EXPECT_EQ(floats(atoms, "Cartn_z"), (std::vector<double>{1.0, -3.5, 0.0, 7.0}));
  for (const char* axis : {"Cartn_x", "Cartn_y", "Cartn_z"}) {
    EXPECT_EQ(mask(atoms, axis), (I{0, 0, 2, 0})) << axis << ": an unrecorded position is unknown";
  }
  EXPECT_EQ(floats(atoms, "occupancy"), (std::vector<double>{0.13, 0.5, 0.0, 1.0}));
  EXPECT_EQ(mask(atoms, "occupancy"), (I{0, 0, 2, 0}));
  EXPECT_EQ(floats(atoms, "B_iso_or_equiv"), (std::vector<double>{15.5, 0.0, 30.0, 2.0}));
  EXPECT_EQ(mask(atoms, "B_iso_or_equiv"), (I{0, 2, 0, 0}));
  // Neither a label nor an author number: absent.
  EXPECT_EQ(integers(atoms, "auth_seq_id"), (I{10, 10, 10, 0}));
  EXPECT_EQ(mask(atoms, "auth_seq_id"), (I{0, 0, 0, 1}));
  // No author value kept apart from the label's: the label's is written.
  EXPECT_EQ(texts(atoms, "auth_comp_id"), (S{"ALA", "ALA", "ALA", "HOH"}));
  EXPECT_EQ(mask(atoms, "auth_comp_id"), I{});
  EXPECT_EQ(texts(atoms, "auth_asym_id"), (S{"B", "B", "B", "B"}));
  EXPECT_EQ(mask(atoms, "auth_asym_id"), I{});
  // Only the second atom has an author name that differs from its label. N and O have none and
  // repeat the label name, so the column needs no mask.
  EXPECT_EQ(texts(atoms, "auth_atom_id"), (S{"N", "CA1", "FE", "O"}));
  EXPECT_EQ(mask(atoms, "auth_atom_id"), I{});
  EXPECT_EQ(integers(atoms, "pdbx_PDB_model_num"), (I{7, 7, 7, 7}));
}

// Each author item falls back on its label twin where the structure keeps
// no author value, and keeps its own value where it has one.
TEST(AtomSiteEmitter, AuthorItemsWithoutValuesWriteTheLabels) {
  StructureSpec spec;
  spec.entities = {{"1", core::EntityKind::Polymer, "protein", {"GLY", "SER"}}};
  ChainSpec chain;
  chain.label = "C";
  chain.auth = std::nullopt;
  ResidueSpec gly;
  // GLY lacks both author values and SER below has both, so the choice between author and label
  // must be made for each residue and not once per column: the numbers come out as 5, 5, 60.
  gly.comp = "GLY";
  gly.label_seq = 5;
  gly.auth_seq = std::nullopt;
  gly.auth_comp = std::nullopt;
  // The first atom has no author name and the second has XA, so within one residue the fallback is
  // also chosen atom by atom.
  gly.atoms = {AtomSpec{"N", 7, 1}, AtomSpec{"CA", 6, 2, core::Point3{1, 0, 0}, 1.0f, 20.0f,
                                             std::nullopt, "XA"}};
  ResidueSpec ser;
  ser.comp = "SER";
  ser.label_seq = 6;
  ser.auth_seq = 60;
  ser.auth_comp = "SEP";
  ser.atoms = {AtomSpec{"OG", 8, 3}};
  chain.residues = {gly, ser};
  spec.chains = {chain};
  spec.model_numbers = {1};
  const ReadBack file(write_file(build(spec)));
  const DirectCategory& atoms = file.category("_atom_site");
  using S = std::vector<std::string>;
  using I = std::vector<std::int64_t>;
  EXPECT_EQ(integers(atoms, "auth_seq_id"), (I{5, 5, 60}));
  // GLY has no author number of its own, but its label number 5 stands in, so no row is missing
  // and no mask is expected.
  EXPECT_EQ(mask(atoms, "auth_seq_id"), I{});
  EXPECT_EQ(texts(atoms, "auth_comp_id"), (S{"GLY", "GLY", "SEP"}));
  EXPECT_EQ(texts(atoms, "auth_asym_id"), (S{"C", "C", "C"}));
  EXPECT_EQ(mask(atoms, "auth_asym_id"), I{});
  EXPECT_EQ(texts(atoms, "auth_atom_id"), (S{"N", "XA", "OG"}));
  EXPECT_EQ(mask(atoms, "auth_atom_id"), I{});
}

// Halves move away from zero on both sides: 2.5 at scale 1 must give 3.0 and -2.5 must give -3.0,
// where rounding halves to even would give 2 and -2.
TEST(AtomSiteEmitter, RoundingHalvesAwayFromZero) {
  using trevanix::bcif::writer::atoms::round_to;
  const struct {
    float value;
    double scale;
    double expected;
  } cases[] = {
      {0.0625f, 1000, 0.063}, {-0.0625f, 1000, -0.063}, {0.125f, 100, 0.13},
      {-0.125f, 100, -0.13},  {12.3455f, 1000, 12.345}, {2.5f, 1, 3.0},
      {-2.5f, 1, -3.0},       {100.004f, 100, 100.0},
  };
  for (const auto& c : cases) {
    // The cast to double keeps the float's exact value. The float nearest to 12.3455 lies slightly
    // below it, so at scale 1000 it is no longer a half and goes down to 12.345.
    EXPECT_EQ(round_to(static_cast<double>(c.value), c.scale), c.expected) << c.value;
  }
}

// Three frames hold positions for the same ten atoms, so the single topology is written once per
// frame, giving 3 * 10 = 30 rows.
TEST(AtomSiteEmitter, DenseFramesRepeatTheAtomsPerModel) {
  StructureSpec spec;
  spec.chains = {chain_of(10)};
  spec.model_numbers = {1, 2, 3};
  core::StructureData data = build_data(spec);
  core::CoordinateStore::Dense dense;
  for (int frame = 0; frame < 3; ++frame) {
    core::CoordinateBlock block = core::CoordinateBlock::with_capacity(10);
    for (int i = 0; i < 10; ++i)
      block.push(core::Point3{static_cast<float>(frame * 100 + i), 0.0f, 0.0f});
    dense.frames.push_back(std::move(block));
  }
  // The frames replace the coordinate store after build_data has made the topology; the structure
  // is built only after that.
  data.coords = std::move(dense);
  const ReadBack file(write_file(core::Structure(std::move(data))));
  const DirectCategory& atoms = file.category("_atom_site");
  EXPECT_EQ(atoms.row_count, 30u);
  const auto ids = integers(atoms, "id");
  const auto models = integers(atoms, "pdbx_PDB_model_num");
  const auto x = floats(atoms, "Cartn_x");
  // Stops the test on a short column, since the loop below indexes up to row 29.
  ASSERT_EQ(ids.size(), 30u);
  ASSERT_EQ(x.size(), 30u);
  for (std::size_t row = 0; row < 30; ++row) {
    // Rows run frame by frame, atoms inside. Row 23 is atom 3 of frame 2: id 4, model 3, x = 2 *
    // 100 + 3 = 203.
    EXPECT_EQ(ids[row], static_cast<std::int64_t>(row % 10 + 1));
    EXPECT_EQ(models[row], static_cast<std::int64_t>(row / 10 + 1));
    EXPECT_EQ(x[row], static_cast<double>((row / 10) * 100 + row % 10));
  }
}

TEST(AtomSiteEmitter, DenseFrameKeepsNaNForAnAtomItLacks) {
  StructureSpec spec;
  spec.chains = {chain_of(2)};
  spec.model_numbers = {1, 2};
  core::StructureData data = build_data(spec);
  core::CoordinateStore::Dense dense;
  for (int frame = 0; frame < 2; ++frame) {
    core::CoordinateBlock block = core::CoordinateBlock::with_capacity(2);
    block.push(core::Point3{1.0f, 1.0f, 1.0f});
    if (frame == 1) {
      // Takes up the second atom's slot without a position, so the block still has one entry per
      // atom.
      block.push_missing();
    } else {
      block.push(core::Point3{2.0f, 2.0f, 2.0f});
    }
    dense.frames.push_back(std::move(block));
  }
  data.coords = std::move(dense);
  const ReadBack file(write_file(core::Structure(std::move(data))));
  const DirectCategory& atoms = file.category("_atom_site");
  // The gap is the second atom of the second frame, row 1 * 2 + 1 = 3; the same atom in the first
  // frame stays present.
  EXPECT_EQ(mask(atoms, "Cartn_x"), (std::vector<std::int64_t>{0, 0, 0, 2}));
  // The filler under the mask must be an ordinary number, so that a reader who ignores the mask
  // doesn't meet a NaN.
  for (double v : floats(atoms, "Cartn_z")) EXPECT_FALSE(std::isnan(v));
}

TEST(AtomSiteEmitter, RaggedMembersWriteTheirOwnAtomsAndNumbers) {
  std::vector<core::Structure> members;
  const std::uint32_t sizes[] = {10, 12, 9};
  for (int m = 0; m < 3; ++m) {
    StructureSpec spec;
    // The second argument sets the id of the first atom, so the members start at 1, 101 and 201
    // and a row's id shows which member it came from.
    spec.chains = {chain_of(sizes[m], static_cast<std::uint32_t>(m) * 100 + 1)};
    spec.model_numbers = {m + 5};
    members.push_back(build(spec));
  }
  // The outer spec has no chains, so all the atom rows have to come from the members: 10 + 12 + 9
  // = 31.
  StructureSpec outer_spec;
  outer_spec.model_numbers = {5, 6, 7};
  core::StructureData outer = build_data(outer_spec);
  outer.coords = core::CoordinateStore::Ragged{members};
  const ReadBack file(write_file(core::Structure(std::move(outer))));
  const DirectCategory& atoms = file.category("_atom_site");
  EXPECT_EQ(atoms.row_count, 31u);
  const auto ids = integers(atoms, "id");
  const auto models = integers(atoms, "pdbx_PDB_model_num");
  ASSERT_EQ(ids.size(), 31u);
  EXPECT_EQ(ids[0], 1);
  // Row 10 is the first row of the second member, and row 22 = 10 + 12 the first of the third.
  EXPECT_EQ(ids[10], 101);
  EXPECT_EQ(ids[22], 201);
  EXPECT_EQ(std::count(models.begin(), models.end(), 5), 10);
  EXPECT_EQ(std::count(models.begin(), models.end(), 6), 12);
  EXPECT_EQ(std::count(models.begin(), models.end(), 7), 9);
}

TEST(AtomSiteEmitter, AtomBeyondTheCoordinateBlockIsUnknown) {
  StructureSpec spec;
  spec.chains = {chain_of(3)};
  core::StructureData data = build_data(spec);
  // Two positions for three atoms: the atom at index 2 lies past the end of the block and must be
  // written as unknown, not dropped or read out of range.
  core::CoordinateBlock short_block = core::CoordinateBlock::with_capacity(2);
  short_block.push(core::Point3{1.0f, 2.0f, 3.0f});
  short_block.push(core::Point3{4.0f, 5.0f, 6.0f});
  data.coords = core::CoordinateStore::Single{std::move(short_block)};
  const ReadBack file(write_file(core::Structure(std::move(data))));
  const DirectCategory& atoms = file.category("_atom_site");
  EXPECT_EQ(floats(atoms, "Cartn_y"), (std::vector<double>{2.0, 5.0, 0.0}));
  for (const char* axis : {"Cartn_x", "Cartn_y", "Cartn_z"}) {
    EXPECT_EQ(mask(atoms, axis), (std::vector<std::int64_t>{0, 0, 2})) << axis;
  }
}

// A structure without atoms still writes the category, with its full set of columns, zero rows and
// no masks.
TEST(AtomSiteEmitter, ModelWithoutChainsGivesTwentyEmptyColumns) {
  StructureSpec spec;
  const ReadBack file(write_file(build(spec)));
  const DirectCategory& atoms = file.category("_atom_site");
  EXPECT_EQ(atoms.row_count, 0u);
  ASSERT_EQ(atoms.columns.size(), 20u);
  for (const auto& column : atoms.columns) {
    EXPECT_FALSE(column.mask.has_value()) << column.name;
    const auto d = decode(column.data, 0);
    // The decoded value is a variant whose alternatives keep their data either in `values` or in
    // `column`. The requires test picks the right member at compile time for each alternative.
    const std::size_t size = std::visit(
        [](const auto& v) -> std::size_t {
          if constexpr (requires { v.values; }) {
            return v.values.size();
          } else {
            return v.column.size();
          }
        },
        d.value);
    EXPECT_EQ(size, 0u) << column.name;
  }
}

TEST(AtomSiteEmitter, ResiduesCoveringFiveOfEightAtomsGiveFiveRows) {
  StructureSpec spec;
  spec.chains = {chain_of(8)};
  core::StructureData data = build_data(spec);
  // The last three atoms keep their chunk rows but leave every residue.
  data.topology.residues = core::ResidueTable{};
  data.topology.chains = core::ChainTable{};
  const core::SymbolId ala = intern(data, std::string_view("ALA"));
  // The one residue takes atoms 0 to 4 and the one chain takes that residue, so atoms 5 to 7 are
  // left outside the topology.
  ASSERT_TRUE(data.topology.residues.push(core::ResidueRow{ala, {}, 1, 1, {}, false}, 0, 5).ok());
  ASSERT_TRUE(data.topology.chains
                  .push(
                      core::ChainRow{
                          intern(data, std::string_view("A")), {}, 0, core::PolymerKind::Protein},
                      0, 1)
                  .ok());
  const core::Structure structure(std::move(data));
  // The structure still counts 8 atoms, which proves that the 5 rows below follow the residues and
  // not the atom count.
  ASSERT_EQ(structure.atom_count(), 8u);
  auto plan = trevanix::bcif::writer::plan_structure(structure, {});
  ASSERT_TRUE(plan.ok());
  // The planned row count must agree with the rows written to the file, checked below.
  EXPECT_EQ(plan->atom_rows, 5u);
  const ReadBack file(write_file(structure));
  const DirectCategory& atoms = file.category("_atom_site");
  EXPECT_EQ(atoms.row_count, 5u);
  EXPECT_EQ(integers(atoms, "id"), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
}

}  // namespace

namespace {

// Each gathered column is handed out once: a second finish, or a column
// number past the category, is refused rather than giving an empty column.
TEST(AtomSiteRows, EachColumnIsFinishedOnce) {
  using trevanix::bcif::writer::atoms::AtomSiteRows;
  for (const std::size_t index :
       {std::size_t{0}, std::size_t{1}, std::size_t{10}, std::size_t{19}}) {
    // Finishing uses a column up, so each index gets a fresh collector. Indices 0 and 19 are the
    // two ends of the 20 columns.
    AtomSiteRows rows(0);
    auto first = rows.finish(index);
    ASSERT_TRUE(first.ok()) << index;
    EXPECT_EQ(first->rows, 0u);
    EXPECT_EQ(first->column.name, trevanix::bcif::writer::atoms::kItems[index]);
    EXPECT_FALSE(rows.finish(index).ok()) << index;
  }
  AtomSiteRows rows(0);
  // 20 is the first index past the last column.
  EXPECT_FALSE(rows.finish(20).ok());
}

}  // namespace
