// Bond-graph traversal: a breadth-first expansion from seed atoms over the
// structure's bond adjacency, level by level, with visited atoms in a bit
// set. Shared by «bonded» (a hop limit) and «same fragment as» (none).
#pragma once

#include <cstdint>
#include <vector>

#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/core/selection/atom_selection.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace trevanix::query::connectivity {

struct TraversalState {
  std::vector<std::uint64_t> seen;  // bit i of word i / 64 for atom i
  std::uint32_t atom_count = 0;
  std::uint64_t seen_count = 0;
  std::vector<std::uint32_t> frontier;  // in the order first reached, seeds first

  bool is_seen(std::uint32_t atom) const {
    return atom < atom_count && ((seen[atom / 64] >> (atom % 64)) & 1u) != 0;
  }
  // Marks an atom below the atom count that is not yet seen; false otherwise.
  bool mark(std::uint32_t atom);
};

// The seeds below the atom count, marked and queued. Never fails; the result
// type leaves room for a finding.
core::Result<TraversalState, core::Diagnostic> traversal_state(std::uint32_t atom_count,
                                                               const core::AtomSelection& seeds);

// Runs at most `hops` levels (no limit when `hops` is none); stops as soon as
// a level adds nothing.
void expand(TraversalState& state, const core::BondAdjacency& adjacency,
            std::optional<std::uint32_t> hops);

// The domain atoms whose bit is set.
core::AtomSelection selection_from_seen(const core::AtomSelection& domain,
                                        const TraversalState& state);

}  // namespace trevanix::query::connectivity
