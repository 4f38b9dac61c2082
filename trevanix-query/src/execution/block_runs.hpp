// The atoms of one block [lo, hi) that the topology walk covers, as the
// runs `walk_runs` hands over, filtered by chain and residue and merged
// where they touch. A chain whose residues follow each other without gaps
// (the usual case) is taken as one run after one pass over its residue
// table, so a filter by chain, or none, costs no work per residue or atom.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "execution/run_selection.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/query/language/predicate/scan.hpp"

namespace trevanix::query {

// take_chain(c) decides for a whole chain, take_residue(r) for one residue
// of a chain taken; with `by_residue` false every residue of a taken chain
// is taken without asking.
template <class TakeChain, class TakeResidue>
void block_runs(const core::StructureData& structure, std::uint32_t lo, std::uint32_t hi,
                bool by_residue, TakeChain&& take_chain, TakeResidue&& take_residue,
                RunCollector& out) {
  const auto& chains = structure.topology.chains;
  const auto& residues = structure.topology.residues;
  const auto first_residue = chains.first_residue.values();
  const auto residue_count = chains.residue_count.values();
  const auto first_atom = residues.first_atom.values();
  const auto atom_count = residues.atom_count.values();
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Residues past either column are never visited.
  const std::uint64_t rows = std::min(first_atom.size(), atom_count.size());
  // The walk's position: atoms below it are taken or passed over already.
  std::uint64_t floor = lo;
  const std::size_t chain_count = chains.len();
  for (std::size_t c = 0; c < chain_count; ++c) {
    const auto range = covered(first_residue, residue_count, c);
    if (!range) continue;
    const std::uint64_t r0 = range->first;
    const std::uint64_t r1 = std::min<std::uint64_t>(range->second, rows);
    if (r0 >= r1) continue;
    const bool chain_taken = take_chain(static_cast<core::ChainIndex>(c));
    bool contiguous = std::uint64_t{first_atom[r1 - 1]} + atom_count[r1 - 1] <= kMax;
    // In 32 bits, so that the pass vectorises: a sum that wrapped would
    // land below its start, which the order test rules out.
    std::uint32_t gaps = 0;
    for (std::uint64_t r = r0; r + 1 < r1; ++r) {
      const std::uint32_t start = first_atom[r];
      const std::uint32_t next = first_atom[r + 1];
      gaps |= (start + atom_count[r]) ^ next;
      gaps |= static_cast<std::uint32_t>(next < start);
    }
    contiguous = contiguous && gaps == 0;
    if (contiguous) {
      const std::uint64_t first = std::max<std::uint64_t>(floor, first_atom[r0]);
      if (first >= hi) return;
      const std::uint64_t end =
          std::min<std::uint64_t>(std::uint64_t{first_atom[r1 - 1]} + atom_count[r1 - 1], hi);
      if (first >= end) {
        floor = std::max<std::uint64_t>(first, first_atom[r1 - 1]);
        continue;
      }
      if (chain_taken && !by_residue) {
        out.add(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end));
      } else if (chain_taken) {
        // Consecutive residues taken are consecutive atoms: one run each.
        std::uint64_t r = r0;
        while (r < r1) {
          if (!take_residue(static_cast<std::uint32_t>(r))) {
            ++r;
            continue;
          }
          const std::uint64_t begin = r;
          while (r < r1 && take_residue(static_cast<std::uint32_t>(r))) ++r;
          const std::uint64_t from = std::max<std::uint64_t>(first, first_atom[begin]);
          const std::uint64_t to =
              std::min<std::uint64_t>(std::uint64_t{first_atom[r - 1]} + atom_count[r - 1], hi);
          if (from < to) out.add(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to));
        }
      }
      floor = end;
      continue;
    }
    for (std::uint64_t r = r0; r < r1; ++r) {
      const std::uint64_t start = first_atom[r];
      const std::uint64_t stop = start + atom_count[r];
      if (stop > kMax) continue;
      floor = std::max(floor, start);
      if (floor >= hi) return;
      const std::uint64_t last = std::min<std::uint64_t>(stop, hi);
      if (floor < last) {
        if (chain_taken && (!by_residue || take_residue(static_cast<std::uint32_t>(r)))) {
          out.add(static_cast<std::uint32_t>(floor), static_cast<std::uint32_t>(last));
        }
        floor = last;
      }
    }
  }
}

}  // namespace trevanix::query
