// Every pair of one list of atoms within a cutoff, in ascending order: the
// self-join of the candidate visit with its pairs sorted by (first, second).
// Where the visit would walk a bounded cell list, the pairs are found atom
// by atom in ascending order on a grid of columns sorted along z, so that
// they come out in order without a sort of all pairs, on up to the
// context's threads with the same result on any number of them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "trevanix/core/result.hpp"
#include "trevanix/spatial/error/spatial_error.hpp"
#include "trevanix/spatial/queries/visit.hpp"

namespace trevanix::spatial::queries {

using IndexPair = std::array<std::uint32_t, 2>;

// The pairs `visit_indices(request, atoms, atoms, handler)` hands over, each
// once as (smaller, larger), sorted; its failures in the same order. `atoms`
// must be ascending without repeats. Memory for the column grid is reserved
// from the request's context; the returned list is not.
core::Result<std::vector<IndexPair>, SpatialError> sorted_self_pairs(
    const visit::VisitRequest& request, std::span<const std::uint32_t> atoms);

}  // namespace trevanix::spatial::queries
