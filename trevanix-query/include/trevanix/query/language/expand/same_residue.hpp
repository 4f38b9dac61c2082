// «byres X» and «same residue as X»: every domain atom of every residue that
// holds an atom of X.
#pragma once

#include "trevanix/core/selection/atom_selection.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace trevanix::query {

core::AtomSelection same_residue(const core::StructureData& structure,
                                 const core::AtomSelection& domain,
                                 const core::AtomSelection& inner);

}  // namespace trevanix::query
