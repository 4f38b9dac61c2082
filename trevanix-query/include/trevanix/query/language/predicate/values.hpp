// Per-atom values of the selection columns: the number of a numeric column,
// the text of a text column, and the column a namespace setting makes of the
// unqualified chain, residue-name and atom-name columns. Missing data is "no
// value", never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/query/language/column.hpp"
#include "trevanix/query/language/predicate/atom_row.hpp"

namespace trevanix::query {

namespace values {
// The atom's number in a numeric column; none for text and residue-number
// columns and for atoms without the value. 32-bit values are widened.
std::optional<double> numeric(const core::StructureData& structure, const AtomRow& row,
                              Column column, std::uint8_t radius_model);

// Mass by atomic number (1 to 118), and radius by atomic number in one of the
// four radius sets; none outside the tables.
std::optional<double> mass(std::uint8_t z);
std::optional<double> radius(std::uint8_t z, std::uint8_t radius_model);
}  // namespace values

// Namespace 0 gives label forms, 1 author forms, 2 leaves the unqualified
// columns as they are (and the readers give them no value).
Column resolved_column(Column column, std::uint8_t namespace_mode);

// The column's text for one atom; borrowed from the structure or static.
// Without a stored author atom name, AuthAtomName reads the label atom name:
// the file formats store none equal to the label name.
std::optional<std::string_view> text_resolved(const core::StructureData& structure,
                                              const AtomRow& row, Column column);

// The annotation number of a named Integer or Real annotation at an atom:
// integers only within ±2^53. None for other types and missing values.
std::optional<double> annotation_number(const core::StructureData& structure, std::string_view name,
                                        core::AtomIndex atom);

}  // namespace trevanix::query
