// The index list of one selection, every index checked against the atom
// count.
#pragma once

#include <cstdint>

#include "trevanix/core/result.hpp"
#include "trevanix/core/selection/atom_selection.hpp"
#include "trevanix/spatial/error/spatial_error.hpp"
#include "trevanix/spatial/workspace/index_list.hpp"

namespace trevanix::spatial {

// A sorted-index-list selection is borrowed (the selection must outlive the
// list); any other form is copied into a list of exactly its size. The first
// index not below atom_count gives AtomOutOfRange with that index.
core::Result<IndexList, SpatialError> checked_indices(const core::AtomSelection& selection,
                                                      std::uint64_t atom_count);

}  // namespace trevanix::spatial
