// A CIF document's block as a BinaryCIF file with every category and item
// kept, so that a real mmCIF entry can be read from BinaryCIF too: the
// archive's own BinaryCIF of such an entry is not among the test files.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "reader/bcif_file.hpp"
#include "trevanix/cif/document/document.hpp"

namespace bcif_test {

// Whole numbers within 32 bits become an Int32 column, other numbers a
// Float64 column, anything else a text column; "." and "?" are mask values
// 1 and 2.
inline ColumnSpec document_column(const std::string& name,
                                  const trevanix::cif::model::Column& column) {
  using trevanix::cif::ValueKind;
  bool integers = true;
  bool numbers = true;
  bool masked = false;
  std::vector<std::int32_t> mask;
  for (const auto& value : column.values) {
    const ValueKind kind = value.kind();
    mask.push_back(kind == ValueKind::Inapplicable ? 1 : kind == ValueKind::Unknown ? 2 : 0);
    masked = masked || mask.back() != 0;
    if (value.is_null()) continue;
    const auto n = value.as_integer();
    integers = integers && n && *n >= std::numeric_limits<std::int32_t>::min() &&
               *n <= std::numeric_limits<std::int32_t>::max();
    numbers = numbers && (kind == ValueKind::Integer || kind == ValueKind::Float);
  }
  std::optional<std::vector<std::int32_t>> mask_column;
  if (masked) mask_column = mask;
  if (integers) {
    std::vector<std::int32_t> values;
    for (const auto& v : column.values) {
      values.push_back(static_cast<std::int32_t>(v.as_integer().value_or(0)));
    }
    return int_column(name, values, mask_column);
  }
  if (numbers) {
    std::vector<double> values;
    for (const auto& v : column.values) {
      const auto n = v.as_integer();
      values.push_back(n ? static_cast<double>(*n) : v.as_float().value_or(0.0));
    }
    return float_column(name, values, mask_column);
  }
  std::vector<std::string> values;
  for (const auto& v : column.values) values.emplace_back(v.as_identifier().view());
  return text_column(name, values, mask_column);
}

inline Bytes document_as_bcif(const trevanix::cif::DataBlock& block) {
  std::vector<CategorySpec> categories;
  for (const auto& category : block.categories) {
    CategorySpec spec{"_" + category.key, category.value.row_count(), {}};
    for (const auto& column : category.value.columns) {
      spec.columns.push_back(document_column(column.key, column.value));
    }
    categories.push_back(std::move(spec));
  }
  return bcif_file({categories});
}

}  // namespace bcif_test
