// Keywords of columns, categories, same keys and comparison operators.
#include <array>

#include "language/ascii.hpp"
#include "trevanix/query/language/category.hpp"
#include "trevanix/query/language/column.hpp"
#include "trevanix/query/language/compare_op.hpp"
#include "trevanix/query/language/same_key.hpp"

namespace trevanix::query {
namespace {

// A row ties the word typed in a selection to the display name and to whether the column holds
// numbers. The row's place in the table is the column's value, so moving a row renames columns
// without a compile error.
struct ColumnRow {
  std::string_view keyword;
  std::string_view name;
  bool numeric;
};

// Indexed by the column's number.
constexpr std::array<ColumnRow, Column::kCount> kColumns = {{
    {"index", "Index", true},
    {"bynum", "ByNumber", true},
    {"id", "AtomSiteId", true},
    {"resindex", "ResidueIndex", true},
    {"chainindex", "ChainIndex", true},
    {"modelindex", "ModelIndex", true},
    {"chain", "Chain", false},
    {"label_chain", "LabelChain", false},
    {"auth_chain", "AuthChain", false},
    {"resid", "ResidueId", false},
    {"label_resid", "LabelResidueId", false},
    {"auth_resid", "AuthResidueId", false},
    {"resname", "ResidueName", false},
    {"label_resname", "LabelResidueName", false},
    {"auth_resname", "AuthResidueName", false},
    {"name", "AtomName", false},
    {"label_name", "LabelAtomName", false},
    {"auth_name", "AuthAtomName", false},
    {"altloc", "AlternateLocation", false},
    {"model", "Model", true},
    {"entity", "Entity", false},
    {"entity_type", "EntityType", false},
    {"element", "Element", false},
    {"segid", "SegmentId", false},
    {"icode", "InsertionCode", false},
    {"record_type", "RecordType", false},
    {"x", "X", true},
    {"y", "Y", true},
    {"z", "Z", true},
    {"mass", "Mass", true},
    {"charge", "Charge", true},
    {"formalcharge", "FormalCharge", true},
    {"radius", "Radius", true},
    {"bfactor", "BFactor", true},
    {"occupancy", "Occupancy", true},
    {"plddt", "Plddt", true},
    {"pae", "Pae", true},
}};

// The order must follow the Category enumerators, because both directions cast between position
// and enumerator.
constexpr std::array<std::string_view, kCategoryCount> kCategories = {
    "protein",    "backbone", "sidechain", "nucleic", "nucleicbackbone", "nucleicbase",
    "nucleicsugar", "water",  "ion",       "lipid",   "saccharide",      "hetero",
    "hydrogen",   "heavy",    "polymer",   "ligand",  "aromatic",
};

// Same contract with CompareOp: position 1 is "<=", so that text casts to the enumerator with
// value 1.
constexpr std::array<std::string_view, 6> kCompareOps = {"<", "<=", ">", ">=", "==", "!="};

}  // namespace

// Scans the table in order and turns the matching position into the column, so a word at position
// 6, "chain", gives the column numbered 6. An empty word is turned away before any comparison.
std::optional<Column> Column::from_name(std::string_view word) {
  if (word.empty()) return std::nullopt;
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    if (ascii::is_keyword(word, kColumns[i].keyword)) return Column(static_cast<Value>(i));
  }
  // An alias accepted on input alone. The column it yields reports "bfactor" as its keyword, so
  // text written back from it does not keep the alias.
  if (ascii::is_keyword(word, "tempfactor")) return Column(BFactor);
  return std::nullopt;
}

// These three index the table without a bounds check, so value_ has to stay below kCount.
std::string_view Column::name() const { return kColumns[value_].name; }
std::string_view Column::keyword() const { return kColumns[value_].keyword; }
bool Column::is_numeric() const { return kColumns[value_].numeric; }

std::optional<Category> category_from_keyword(std::string_view word) {
  for (std::size_t i = 0; i < kCategories.size(); ++i) {
    if (ascii::is_keyword(word, kCategories[i])) return static_cast<Category>(i);
  }
  return std::nullopt;
}

std::string_view category_keyword(Category category) {
  return kCategories[static_cast<std::size_t>(category)];
}

// Matches the whole text exactly, with no keyword comparison as for words: "<=" gives the second
// operator and "=" gives nothing.
std::optional<CompareOp> compare_op_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kCompareOps.size(); ++i) {
    if (text == kCompareOps[i]) return static_cast<CompareOp>(i);
  }
  return std::nullopt;
}

std::string_view compare_op_text(CompareOp op) {
  return kCompareOps[static_cast<std::size_t>(op)];
}

// The structural words go first because "chain", "model" and "entity" are column keywords too.
// Tested after the columns, "chain" would become a key on the column's value instead of the chain
// itself. Other words, such as "resname", fall through to the columns.
std::optional<SameKey> SameKey::from_word(std::string_view word) {
  if (ascii::is_keyword(word, "residue")) return residue();
  if (ascii::is_keyword(word, "chain")) return chain();
  if (ascii::is_keyword(word, "model")) return model();
  if (ascii::is_keyword(word, "entity")) return entity();
  if (ascii::is_keyword(word, "fragment")) return fragment();
  if (ascii::is_keyword(word, "segment")) return segment();
  if (auto c = Column::from_name(word)) return column(*c);
  return std::nullopt;
}

}  // namespace trevanix::query
