#include "trevanix/query/language/expand/same_residue.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "execution/run_selection.hpp"
#include "trevanix/query/language/predicate/scan.hpp"

namespace trevanix::query {

namespace {

// The general form: any residue order, any domain.
core::AtomSelection same_residue_listed(const core::StructureData& structure,
                                        const core::AtomSelection& domain,
                                        const core::AtomSelection& inner) {
  const auto chunks = structure.chunk_list();
  const auto& residues = structure.topology.residues;
  std::unordered_set<std::uint32_t> wanted;
  std::size_t k = 0;
  for (const std::uint32_t atom : inner) {
    // Inner atoms ascend, so the chunk cursor only moves forward.
    while (k < chunks.size() && chunks[k].atoms.end <= atom) ++k;
    if (k == chunks.size()) break;
    if (chunks[k].atoms.start > atom) continue;
    if (const auto r = chunks[k].residue_at(atom - chunks[k].atoms.start, residues)) {
      wanted.insert(*r);
    }
  }
  if (wanted.empty()) return core::AtomSelection::empty();
  const auto& chains = structure.topology.chains;
  std::vector<std::uint32_t> selected;
  for (std::size_t c = 0; c < chains.len(); ++c) {
    const auto chain_range = covered(chains.first_residue, chains.residue_count, c);
    if (!chain_range) continue;
    for (std::uint32_t r = chain_range->first; r < chain_range->second; ++r) {
      if (!wanted.contains(r)) continue;
      const auto atoms = covered(residues.first_atom, residues.atom_count, r);
      if (!atoms) continue;
      for (std::uint32_t a = atoms->first; a < atoms->second; ++a) {
        if (domain.contains(a)) selected.push_back(a);
      }
    }
  }
  if (selected.empty()) return core::AtomSelection::empty();
  // Chains follow each other in atom order, so the list ascends; a structure
  // that breaks that order is still answered with a valid selection.
  if (!std::is_sorted(selected.begin(), selected.end()) ||
      std::adjacent_find(selected.begin(), selected.end()) != selected.end()) {
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  }
  return core::AtomSelection::from_sorted(std::move(selected));
}

}  // namespace

core::AtomSelection same_residue(const core::StructureData& structure,
                                 const core::AtomSelection& domain,
                                 const core::AtomSelection& inner) {
  if (inner.is_empty()) return core::AtomSelection::empty();
  const auto& residues = structure.topology.residues;
  // The residues holding an inner atom, in walk order, each once: the walk
  // hands over an inner atom's residue as its chunk maps it (residues do not
  // share atoms), and its runs of one residue come together.
  std::vector<std::uint32_t> wanted;
  walk_runs(structure, inner, [&](const AtomRun& run) {
    if (run.residue < residues.len() && (wanted.empty() || wanted.back() != run.residue)) {
      wanted.push_back(run.residue);
    }
  });
  if (wanted.empty()) return core::AtomSelection::empty();
  // Whole residues cut to a block domain, in walk order, read only for the
  // residues wanted; the general form answers other domains and residues
  // whose atoms do not ascend in that order.
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  if (const auto all = domain.all_count()) {
    high = *all;
  } else if (const auto range = domain.as_range()) {
    low = range->start;
    high = range->end;
  } else {
    return same_residue_listed(structure, domain, inner);
  }
  RunCollector selected;
  std::uint32_t previous_end = 0;
  for (const std::uint32_t r : wanted) {
    const auto atoms = covered(residues.first_atom, residues.atom_count, r);
    if (!atoms) continue;
    if (atoms->first < previous_end) return same_residue_listed(structure, domain, inner);
    previous_end = atoms->second;
    selected.add(std::max(atoms->first, low), std::min(atoms->second, high));
  }
  return std::move(selected).finish();
}

}  // namespace trevanix::query
