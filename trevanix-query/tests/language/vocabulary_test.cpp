// Declaration orders and keyword lookups. The numbers are fed into every
// fingerprint, so a reordering must fail here.
#include <gtest/gtest.h>

#include <string>

#include "trevanix/query/execution/query.hpp"
#include "trevanix/query/language/column.hpp"

namespace trevanix::query {
namespace {

// These tests pin the numeric values of the query language's columns, categories, comparison
// operators and expression tags. Each table lists its words in the expected order and the loop
// index is the expected value, so moving or inserting an entry in the middle fails. Columns are
// looked up directly by keyword, while the other three are read from the root node of a small
// compiled query.
TEST(Vocabulary, ColumnsInDeclarationOrder) {
  const char* keywords[] = {
      "index",   "bynum",       "id",      "resindex",      "chainindex", "modelindex",
      "chain",   "label_chain", "auth_chain", "resid",      "label_resid", "auth_resid",
      "resname", "label_resname", "auth_resname", "name",   "label_name", "auth_name",
      "altloc",  "model",       "entity",  "entity_type",   "element",    "segid",
      "icode",   "record_type", "x",       "y",             "z",          "mass",
      "charge",  "formalcharge", "radius", "bfactor",       "occupancy",  "plddt",
      "pae",
  };
  const char* names[] = {
      "Index", "ByNumber", "AtomSiteId", "ResidueIndex", "ChainIndex", "ModelIndex", "Chain",
      "LabelChain", "AuthChain", "ResidueId", "LabelResidueId", "AuthResidueId", "ResidueName",
      "LabelResidueName", "AuthResidueName", "AtomName", "LabelAtomName", "AuthAtomName",
      "AlternateLocation", "Model", "Entity", "EntityType", "Element", "SegmentId",
      "InsertionCode", "RecordType", "X", "Y", "Z", "Mass", "Charge", "FormalCharge", "Radius",
      "BFactor", "Occupancy", "Plddt", "Pae",
  };
  static_assert(std::size(keywords) == Column::kCount);
  static_assert(std::size(names) == Column::kCount);
  const std::string numeric = "1111110000000000000100000011111111111";
  for (std::size_t i = 0; i < Column::kCount; ++i) {
    SCOPED_TRACE(keywords[i]);
    const auto column = Column::from_name(keywords[i]);
    ASSERT_TRUE(column.has_value());
    EXPECT_EQ(column->number(), i);
    EXPECT_EQ(column->name(), names[i]);
    EXPECT_EQ(column->is_numeric(), numeric[i] == '1');
  }
}

// Lookup ignores case and accepts tempfactor as a second word for BFactor. It matches whole words
// only: a longer word, a prefix, a trailing blank and the empty string all give no column.
TEST(Vocabulary, ColumnFromName) {
  const struct {
    const char* word;
    std::optional<Column> column;
  } cases[] = {
      {"tempfactor", Column::BFactor}, {"TempFactor", Column::BFactor},
      {"BFACTOR", Column::BFactor},    {"Label_Chain", Column::LabelChain},
      {"", std::nullopt},              {"names", std::nullopt},
      {"nam", std::nullopt},           {"resname ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Column::from_name(c.word), c.column) << c.word;
}

// A category word on its own compiles to a Category node at the root, and each operator is placed
// in "x … 1" to get a Comparison node. std::get throws if the root holds another alternative, so a
// changed parse fails here too.
TEST(Vocabulary, CategoriesAndComparisonsInDeclarationOrder) {
  const char* categories[] = {
      "protein", "backbone", "sidechain", "nucleic", "nucleicbackbone", "nucleicbase",
      "nucleicsugar", "water", "ion", "lipid", "saccharide", "hetero", "hydrogen", "heavy",
      "polymer", "ligand", "aromatic",
  };
  for (std::size_t i = 0; i < std::size(categories); ++i) {
    auto q = Query::compile(categories[i]);
    ASSERT_TRUE(q.ok()) << categories[i];
    EXPECT_EQ(static_cast<std::size_t>(std::get<Expr::Category>(q->expression().node).category), i);
  }
  const char* ops[] = {"<", "<=", ">", ">=", "==", "!="};
  for (std::size_t i = 0; i < std::size(ops); ++i) {
    auto q = Query::compile(std::string("x ") + ops[i] + " 1");
    ASSERT_TRUE(q.ok()) << ops[i];
    EXPECT_EQ(static_cast<std::size_t>(std::get<Expr::Comparison>(q->expression().node).op), i);
  }
}

// Each text is chosen so that its outermost node has the tag equal to its position; "not all" is
// at index 4, so Not must be 4 whatever its operand is. "group g" compiles although no group is
// defined here.
TEST(Vocabulary, ExpressionTagsFollowDeclarationOrder) {
  const char* texts[] = {
      "all", "none", "all and all", "all or all", "not all", "global all", "byres all",
      "same residue as all", "bonded all", "point 0 0 0 1", "x < 1", "name CA", "group g",
      "atom A 1 CA", "water", "chirality R", "smarts C",
  };
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    auto q = Query::compile(texts[i]);
    ASSERT_TRUE(q.ok()) << texts[i];
    EXPECT_EQ(static_cast<std::size_t>(q->expression().kind()), i) << texts[i];
  }
}

}  // namespace
}  // namespace trevanix::query
