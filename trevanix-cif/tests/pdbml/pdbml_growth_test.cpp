// Hostile PDBML shapes at two sizes: twice the input costs at most about
// twice the time and allocated bytes, and the document is the one the
// reader has always built.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "support/growth.hpp"
#include "trevanix/cif/pdbml/parse_pdbml.hpp"

namespace trevanix::cif {
namespace {

constexpr std::string_view kPdbmlGrowthOpen =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<PDBx:datablock datablockName=\"HOST\" "
    "xmlns:PDBx=\"http://pdbml.pdb.org/schema/pdbx-v50.xsd\">\n<atom_siteCategory>\n";
constexpr std::string_view kPdbmlGrowthClose = "</atom_siteCategory>\n</PDBx:datablock>\n";

std::string item_row(std::size_t items) {
  std::string row = "<atom_site>";
  for (std::size_t k = 0; k < items; ++k) {
    const std::string name = "i" + std::to_string(k);
    row += "<" + name + ">1</" + name + ">";
  }
  return row + "</atom_site>\n";
}

// One row of n items, then n empty rows: every column is padded n times.
std::string padded_rows(std::size_t n) {
  std::string text(kPdbmlGrowthOpen);
  text += item_row(n);
  for (std::size_t k = 0; k < n; ++k) text += "<atom_site/>\n";
  return text + std::string(kPdbmlGrowthClose);
}

// Two rows naming the same n items: each of the second row's values is
// matched to its column.
std::string wide_rows(std::size_t n) {
  return std::string(kPdbmlGrowthOpen) + item_row(n) + item_row(n) + std::string(kPdbmlGrowthClose);
}

struct Shape {
  const char* name;
  std::function<std::string(std::size_t)> make;
  std::size_t bytes_per_unit;
  std::size_t rows;  // in the document, for n units: rows + n * rows_per_unit
  std::size_t rows_per_unit;
};

TEST(PdbmlGrowth, HostileShapesCostInProportionToTheirSize) {
  const Shape shapes[] = {
      {"one row of n items and n empty rows", padded_rows, 30, 1, 1},
      {"two rows of n items", wide_rows, 36, 2, 0},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::string texts[2];
    for (int doubled = 0; doubled < 2; ++doubled) {
      const std::size_t n = (100'000 << doubled) / shape.bytes_per_unit;
      const std::string& text = texts[doubled] = shape.make(n);
      const auto doc = parse_pdbml_document(text);
      ASSERT_TRUE(doc.ok()) << doc.error().text();
      const Category* atom_site = doc->blocks.front().category("atom_site");
      ASSERT_NE(atom_site, nullptr);
      const std::size_t rows = shape.rows + n * shape.rows_per_unit;
      EXPECT_EQ(atom_site->row_count(), rows);
      EXPECT_EQ(atom_site->columns.size(), n);
      const std::string last = "i" + std::to_string(n - 1);
      // Every column has every row: the given values, and Unknown where a
      // row did not name the item.
      for (const std::string& item : {std::string("i0"), last}) {
        const model::Column* column = atom_site->column(item);
        ASSERT_NE(column, nullptr);
        EXPECT_EQ(column->size(), rows);
        EXPECT_EQ(column->at(0)->as_integer(), 1);
        ASSERT_NE(column->at(rows - 1), nullptr);
        EXPECT_EQ(column->at(rows - 1)->kind(),
                  shape.rows_per_unit == 0 ? ValueKind::Integer : ValueKind::Unknown);
        EXPECT_EQ(column->at(rows), nullptr);
      }
    }
    test_support::expect_proportional([&] { (void)parse_pdbml_document(texts[0]); },
                                      [&] { (void)parse_pdbml_document(texts[1]); });
  }
}

// Rows that name items in different orders and leave different items out:
// each value lands in its own column and row, missing ones read Unknown.
TEST(PdbmlGrowth, SparseRowsKeepEveryValueInItsRow) {
  const std::string text = std::string(kPdbmlGrowthOpen) +
                           "<atom_site><a>1</a><b>2</b></atom_site>\n"
                           "<atom_site/>\n"
                           "<atom_site><c>3</c><a>4</a><a>5</a></atom_site>\n"
                           "<atom_site><b>6</b></atom_site>\n" +
                           std::string(kPdbmlGrowthClose);
  const auto doc = parse_pdbml_document(text);
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  const Category& c = *doc->blocks.front().category("atom_site");
  ASSERT_EQ(c.row_count(), 4u);
  struct Cell {
    const char* item;
    std::uint64_t row;
    std::optional<std::int64_t> value;  // none: Unknown
  };
  const Cell cells[] = {{"a", 0, 1}, {"a", 1, {}}, {"a", 2, 4}, {"a", 3, {}},
                        {"b", 0, 2}, {"b", 1, {}}, {"b", 2, {}}, {"b", 3, 6},
                        {"c", 0, {}}, {"c", 1, {}}, {"c", 2, 3}, {"c", 3, {}}};
  for (const Cell& cell : cells) {
    SCOPED_TRACE(std::string(cell.item) + " row " + std::to_string(cell.row));
    const CifValue* v = c.value(cell.item, cell.row);
    ASSERT_NE(v, nullptr);
    if (cell.value) {
      EXPECT_EQ(v->as_integer(), *cell.value);
    } else {
      EXPECT_EQ(v->kind(), ValueKind::Unknown);
    }
  }
  for (const auto& entry : c.columns) EXPECT_EQ(entry.value.size(), 4u) << entry.key;
}

}  // namespace
}  // namespace trevanix::cif
