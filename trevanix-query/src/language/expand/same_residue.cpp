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
  // The residues holding an inner atom, marked per residue row. Residues do
  // not share atoms, so the residue the walk finds an atom in is the one its
  // chunk maps it to.
  std::vector<std::uint8_t> wanted(residues.len(), 0);
  bool any = false;
  walk_runs(structure, inner, [&](const AtomRun& run) {
    if (run.residue < wanted.size()) {
      wanted[run.residue] = 1;
      any = true;
    }
  });
  if (!any) return core::AtomSelection::empty();
  // Whole residues cut to a block domain, in walk order; the general form
  // answers other domains and residues that do not ascend.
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
  bool ascending = true;
  detail::each_residue(
      structure, [&](std::uint32_t start, std::uint32_t end, std::uint32_t r, core::ChainIndex) {
        if (start < previous_end) {
          ascending = false;
          return false;
        }
        previous_end = end;
        if (wanted[r] != 0) selected.add(std::max(start, low), std::min(end, high));
        return true;
      });
  if (!ascending) return same_residue_listed(structure, domain, inner);
  return std::move(selected).finish();
}

}  // namespace trevanix::query
