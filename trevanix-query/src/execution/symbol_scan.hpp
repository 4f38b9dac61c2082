// The scan of a plan's symbol-set node: the domain's atoms whose value in a
// symbol column is in the set. Values fixed per residue or chain are decided
// once per run of atoms; chunk columns are decoded once per chunk.
#pragma once

#include <cstdint>
#include <vector>

#include "trevanix/core/selection/atom_selection.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/query/language/column.hpp"

namespace trevanix::query {

// `symbols` ascending; for Element they are element codes.
core::AtomSelection symbol_scan(const core::StructureData& structure,
                                const core::AtomSelection& domain, Column column,
                                const std::vector<std::uint32_t>& symbols);

}  // namespace trevanix::query
