// Symbol readings of the text columns: the interned id of an atom's value, so
// that scans compare ids instead of texts.
#pragma once

#include <optional>

#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/query/language/column.hpp"
#include "trevanix/query/language/predicate/atom_row.hpp"

namespace trevanix::query {

// The column's SymbolId for one atom; none for the absent marker, for
// columns without symbols (EntityType, RecordType, numbers) and for missing
// data. LabelResidueName is the atom's own component (its alternate component
// when it has one), as its text is; AuthAtomName falls back on the label atom
// name when no author name is stored.
std::optional<core::SymbolId> symbol_value(const core::StructureData& structure, const AtomRow& row,
                                           Column column);

}  // namespace trevanix::query
