// Atom contacts: every pair of distinct atoms, among a chosen set, whose
// distance is at most a cutoff, found through the spatial neighbour search.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "trevanix/core/execution/execution_context.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/geometry/geometry_error.hpp"
#include "trevanix/spatial/model/positions.hpp"
#include "trevanix/spatial/planning/spatial_policy.hpp"

namespace trevanix::geometry {

using AtomPair = std::array<std::uint32_t, 2>;

// Pairs (i, j) of atom indices from `atoms` (ascending, each below
// positions.size()) with i < j and the f32 squared distance at most
// cutoff², sorted. Atoms with a non-finite coordinate have no contacts.
// The policy picks the search backend; its default chooses by size.
core::Result<std::vector<AtomPair>, GeometryError> atom_contacts(
    spatial::Positions positions, std::span<const std::uint32_t> atoms, float cutoff,
    core::ExecutionContext& context, const spatial::SpatialPolicy& policy = {});

}  // namespace trevanix::geometry
