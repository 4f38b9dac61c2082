// «same <column> as X»: the domain atoms whose value in a column equals the
// value of some atom of X. Numbers are equal by their 64-bit pattern (no
// tolerance: 0.0 and -0.0 differ), texts by their bytes, residue numbers by
// number and insertion code.
#pragma once

#include <cstdint>

#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/core/selection/atom_selection.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/query/language/column.hpp"

namespace trevanix::query {

// E6001 first (unqualified column under the explicit namespace), then the
// annotation check, then the grouping.
core::Result<core::AtomSelection, core::Diagnostic> same_column(
    const core::StructureData& structure, const core::AtomSelection& domain,
    const core::AtomSelection& inner, Column column, std::uint8_t namespace_mode,
    std::uint8_t radius_model);

// Grouping by the text `text_resolved` gives for the key column; atoms
// without text are skipped.
core::AtomSelection same_by_key(const core::StructureData& structure,
                                const core::AtomSelection& domain, const core::AtomSelection& inner,
                                Column key);

}  // namespace trevanix::query
