/*
 * Checks how atom_site item names map to fields and how a Rows view answers for a single row of
 * stored columns. The fixture fills one category with bare, quoted, unknown and missing cells.
 * Each test then opens views at chosen row indices and asks the same cell for its text,
 * identifier, integer or float, since the kind of a value decides which of these it answers.
 */
#include "trevanix/cif/document/rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trevanix/cif/atom_site/field.hpp"

namespace trevanix::cif {
namespace {

TEST(Field, FromItem) {
  // Listed in index order: position i must be the field with index i, so a new or moved field has
  // to change at the same place here.
  const std::vector<std::string> names = {
      "group_PDB",       "id",           "type_symbol", "label_atom_id",     "auth_atom_id",
      "label_alt_id",    "label_comp_id", "auth_comp_id", "label_asym_id",   "auth_asym_id",
      "label_entity_id", "label_seq_id", "auth_seq_id", "pdbx_PDB_ins_code", "Cartn_x",
      "Cartn_y",         "Cartn_z",      "occupancy",   "B_iso_or_equiv",    "pdbx_formal_charge",
      "pdbx_PDB_model_num"};
  ASSERT_EQ(names.size(), Field::kCount);
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto f = Field::from_item(names[i]);
    ASSERT_TRUE(f.has_value()) << names[i];
    EXPECT_EQ(f->index(), i) << names[i];
    EXPECT_EQ(f->item_name(), names[i]);
  }
  EXPECT_EQ(Field::from_item("B_iso_or_equiv"), Field(Field::BIsoOrEquiv));
  EXPECT_EQ(Field::from_item("pdbx_PDB_model_num")->index(), 20);
  // Near misses: wrong case, stray spaces, a category prefix, one letter too many or too few, and
  // names that differ only in their last letter. Matching must be exact.
  for (std::string bad : {"group_pdb", "GROUP_PDB", "id ", " id", "", "Cartn_X", "cartn_x", "Cartn_w",
                          "label_seq_idx", "atom_site.id", "pdbx_PDB_model_nu", "occupancx"}) {
    EXPECT_EQ(Field::from_item(bad), std::nullopt) << "'" << bad << "'";
  }
  EXPECT_EQ(Field().item_name(), "");
}

// One atom_site row per column of this table, read through Rows.
class RowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink.add_block("test");
    auto put = [&](std::string_view item, std::vector<std::pair<std::string, Quoting>> cells) {
      for (auto& [text, q] : cells) sink.append("atom_site", item, text, q, core::ByteSpan{});
    };
    // Read downwards for a row: row 0 has 1, an unknown and 3, while row 2 has 010, 12.0 and a
    // quoted 1.5.
    put("label_atom_id", {{"1", Quoting::Bare}, {"CA", Quoting::Bare}, {"010", Quoting::Bare}});
    put("label_seq_id", {{".", Quoting::Bare}, {"?", Quoting::Bare}, {"12.0", Quoting::Bare}});
    put("Cartn_x", {{"3", Quoting::Bare}, {"3.0", Quoting::Bare}, {"1.5", Quoting::Single}});
    put("id", {{"7", Quoting::Bare}});  // short column
    put("type_symbol", {{"6", Quoting::Bare}, {"C", Quoting::Bare}, {"N", Quoting::Single}});
    // A Float value stored directly, as a BinaryCIF producer would.
    sink.document.blocks[0].category_mut("atom_site", {}).column_mut("occupancy").push(CifValue::floating(3.0),
                                                                                     Quoting::Bare);
    // Taken once all columns are filled, since it refers to the block that the fixture's sink
    // holds.
    category = sink.document.blocks[0].category("atom_site");
  }
  DocumentSink sink;
  const Category* category = nullptr;
};

TEST_F(RowsTest, AnswersByKind) {
  Rows r0(*category, 0), r1(*category, 1), r2(*category, 2);
  EXPECT_EQ(r0.row(), 0u);
  EXPECT_EQ(r2.row(), 2u);

  // label_atom_id Integer 1: no text, identifier "1".
  EXPECT_EQ(r0.text(Field::LabelAtomId), std::nullopt);
  EXPECT_EQ(r0.identifier(Field::LabelAtomId), std::string_view("1"));
  EXPECT_EQ(r0.integer(Field::LabelAtomId), 1);
  // Recorded means that a value is there, whatever its kind, so a cell can be recorded and still
  // have no text.
  EXPECT_TRUE(r0.is_recorded(Field::LabelAtomId));
  EXPECT_EQ(r1.text(Field::LabelAtomId), std::optional<std::string_view>("CA"));
  // An identifier keeps its spelling: 010 must not turn into 10.
  EXPECT_EQ(r2.identifier(Field::LabelAtomId), std::string_view("010"));

  // label_seq_id . and ?: none, none, false; 12.0 is no integer.
  for (const Rows* r : {&r0, &r1}) {
    EXPECT_EQ(r->integer(Field::LabelSeqId), std::nullopt);
    EXPECT_FALSE(r->identifier(Field::LabelSeqId).has_value());
    EXPECT_FALSE(r->is_recorded(Field::LabelSeqId));
    EXPECT_EQ(r->text(Field::LabelSeqId), std::nullopt);
    EXPECT_EQ(r->float_value(Field::LabelSeqId), std::nullopt);
  }
  EXPECT_EQ(r2.integer(Field::LabelSeqId), std::nullopt);
  EXPECT_EQ(r2.float_value(Field::LabelSeqId), 12.0);

  // Cartn_x Integer 3: float 3.0, no text.
  EXPECT_EQ(r0.float_value(Field::CartnX), 3.0);
  EXPECT_EQ(r0.text(Field::CartnX), std::nullopt);
  // An integer can be read as a float, but not the other way round: 3 gives 3.0, while 3.0 gives
  // no integer even though its value is whole.
  EXPECT_EQ(r1.float_value(Field::CartnX), 3.0);
  EXPECT_EQ(r1.integer(Field::CartnX), std::nullopt);

  // Float 3.0 is no integer.
  EXPECT_EQ(r0.integer(Field::Occupancy), std::nullopt);
  EXPECT_EQ(r0.float_value(Field::Occupancy), 3.0);

  // type_symbol 6 is no text; a quoted N is.
  EXPECT_EQ(r0.text(Field::TypeSymbol), std::nullopt);
  EXPECT_EQ(r2.text(Field::TypeSymbol), std::optional<std::string_view>("N"));
}

TEST_F(RowsTest, MissingColumnsAndShortColumns) {
  // A view may be opened beyond the last row; 100 is past every column here, and its cells answer
  // as absent ones do.
  Rows r0(*category, 0), r1(*category, 1), past(*category, 100);
  // No B_iso_or_equiv column.
  EXPECT_EQ(r0.float_value(Field::BIsoOrEquiv), std::nullopt);
  EXPECT_FALSE(r0.is_recorded(Field::BIsoOrEquiv));
  EXPECT_FALSE(r0.identifier(Field::BIsoOrEquiv).has_value());
  // id has one value: row 1 is past its end.
  EXPECT_EQ(r0.integer(Field::AtomId), 7);
  EXPECT_EQ(r1.integer(Field::AtomId), std::nullopt);
  EXPECT_FALSE(r1.is_recorded(Field::AtomId));
  EXPECT_FALSE(past.is_recorded(Field::LabelAtomId));
  EXPECT_EQ(past.text(Field::LabelAtomId), std::nullopt);
  // No field at all.
  EXPECT_FALSE(r0.is_recorded(Field()));
}

TEST_F(RowsTest, SameAnswerOnEveryCall) {
  Rows r(*category, 2);
  const AtomSiteRow& row = r;
  // Asked repeatedly through the AtomSiteRow reference, so an answer that changed with earlier
  // calls would show from the second round on.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(row.identifier(Field::LabelAtomId), std::string_view("010"));
    EXPECT_EQ(row.float_value(Field::CartnX), std::nullopt);  // quoted 1.5 is text
    EXPECT_EQ(row.text(Field::CartnX), std::optional<std::string_view>("1.5"));
    // The table has no model column, and the row does not make up a number. The default of 1
    // belongs to the caller, as in DirectSink::end_row.
    EXPECT_EQ(row.integer(Field::PdbxPdbModelNum), std::nullopt);
  }
}

}  // namespace
}  // namespace trevanix::cif
