/*
 * Walks the bond graph breadth first from a set of seed atoms. The state must first be built from
 * the seeds, is then grown level by level, and is finally read back as a selection cut to a
 * domain. Its bit set of seen atoms and its frontier list change together, so an atom enters the
 * list once.
 */
#include "trevanix/query/execution/connectivity.hpp"

#include <algorithm>

namespace trevanix::query::connectivity {

// True only the first time an atom in range is marked, which ends the walk on rings. Atom 70 is
// bit 6 of word 1.
bool TraversalState::mark(std::uint32_t atom) {
  if (atom >= atom_count) return false;
  std::uint64_t& word = seen[atom / 64];
  const std::uint64_t bit = std::uint64_t{1} << (atom % 64);
  if ((word & bit) != 0) return false;
  word |= bit;
  ++seen_count;
  return true;
}

core::Result<TraversalState, core::Diagnostic> traversal_state(std::uint32_t atom_count,
                                                               const core::AtomSelection& seeds) {
  TraversalState state;
  state.atom_count = atom_count;
  // Rounds up to whole words: 65 atoms take two.
  state.seen.assign((static_cast<std::size_t>(atom_count) + 63) / 64, 0);
  state.frontier.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(atom_count, seeds.len())));
  for (const std::uint32_t atom : seeds) {
    if (atom >= atom_count) break;  // ascending: every later seed is out of range too
    if (state.mark(atom)) state.frontier.push_back(atom);
  }
  return state;
}

// The frontier keeps earlier levels; [start, end) is the newest one. The limit is tested after a
// level is done, so a limit of 0 still walks one level and callers must handle it themselves.
void expand(TraversalState& state, const core::BondAdjacency& adjacency,
            std::optional<std::uint32_t> hops) {
  std::uint64_t level = 0;
  std::size_t start = 0;
  std::size_t end = state.frontier.size();
  while (true) {
    ++level;
    if (start == end) return;
    for (std::size_t i = start; i < end; ++i) {
      for (const core::AtomIndex b : adjacency.neighbours(state.frontier[i])) {
        if (state.mark(b)) state.frontier.push_back(b);
      }
    }
    start = end;
    end = state.frontier.size();
    if (hops && level >= *hops) return;
  }
}

core::AtomSelection selection_from_seen(const core::AtomSelection& domain,
                                        const TraversalState& state) {
  if (domain.is_empty() || state.seen_count == 0) return core::AtomSelection::empty();
  std::vector<std::uint32_t> kept;
  kept.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(state.seen_count, domain.len())));
  for (const std::uint32_t atom : domain) {
    // The domain ascends, so no later atom can be in range.
    if (atom >= state.atom_count) break;
    if (state.is_seen(atom)) kept.push_back(atom);
  }
  if (kept.empty()) return core::AtomSelection::empty();
  return core::AtomSelection::from_sorted(std::move(kept));
}

}  // namespace trevanix::query::connectivity
