// One atom_site row of decoded BinaryCIF columns seen through the row
// interface of the lowering. Text is never parsed as a number and a float is
// never truncated to an integer.
#pragma once

#include <cstdint>

#include "trevanix/bcif/reader/atom_columns.hpp"
#include "trevanix/cif/atom_site/columnar_row.hpp"

namespace trevanix::bcif {

// Each column's values are reached without going through its variants: the
// lowering asks for about twenty values of every row, and unwrapping the
// nested variants each time costs more than reading the value.
class BinaryAtomRow final : public cif::ColumnarAtomRow {
 public:
  // `columns` must outlive the row and stay unchanged while it is used.
  BinaryAtomRow(const AtomColumns& columns, std::uint64_t row);
};

}  // namespace trevanix::bcif
