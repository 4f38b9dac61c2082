// The topology walk merged with a domain: chains in index order, their
// residues, the residues' atoms, visited against the domain's ascending atoms
// with one cursor. Each domain atom a chain and residue range covers is
// handed over once with its residue and chain; atoms no range covers are
// never visited. Relies on chains, residues and atoms following each other in
// ascending atom order.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "trevanix/core/selection/atom_selection.hpp"
#include "trevanix/query/language/predicate/atom_row.hpp"

namespace trevanix::query {

// The range [first, first + count) of row `i` of two columns; none when `i`
// is past either column or the end does not fit in 32 bits.
template <class Column>
std::optional<std::pair<std::uint32_t, std::uint32_t>> covered(const Column& first,
                                                               const Column& count, std::size_t i) {
  if (i >= first.size() || i >= count.size()) return std::nullopt;
  const std::uint64_t start = first[i];
  const std::uint64_t end = start + count[i];
  if (end > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)};
}

namespace detail {

// Ascending members of one block [next, end): the common case of a domain of
// all atoms or one range, walked without the general iterator.
struct BlockCursor {
  std::uint32_t next_atom;
  std::uint32_t end;
  std::optional<std::uint32_t> next() {
    if (next_atom >= end) return std::nullopt;
    return next_atom++;
  }
};

template <class Cursor, class Visit>
void walk_with(const core::StructureData& structure, Cursor it, Visit& visit) {
  const auto& chains = structure.topology.chains;
  const auto& residues = structure.topology.residues;
  const auto chunks = structure.chunk_list();
  std::size_t k = 0;
  std::optional<std::uint32_t> cur = it.next();
  const std::size_t chain_count = chains.len();
  for (std::size_t c = 0; c < chain_count && cur; ++c) {
    const auto chain_range = covered(chains.first_residue, chains.residue_count, c);
    if (!chain_range) continue;
    for (std::uint32_t r = chain_range->first; r < chain_range->second && cur; ++r) {
      const auto atom_range = covered(residues.first_atom, residues.atom_count, r);
      if (!atom_range) continue;
      const auto [start, end] = *atom_range;
      while (cur && *cur < start) cur = it.next();
      while (cur && *cur < end) {
        const std::uint32_t a = *cur;
        while (k < chunks.size() && chunks[k].atoms.end <= a) ++k;
        const core::AtomChunk* chunk =
            k < chunks.size() && chunks[k].atoms.start <= a ? &chunks[k] : nullptr;
        visit(AtomRow{a, r, static_cast<core::ChainIndex>(c), chunk});
        cur = it.next();
      }
    }
  }
}

}  // namespace detail

// Calls visit(row) for every covered atom of `atoms` in walk order.
template <class Visit>
void walk(const core::StructureData& structure, const core::AtomSelection& atoms, Visit&& visit) {
  if (atoms.is_empty()) return;
  if (const auto all = atoms.all_count()) {
    detail::walk_with(structure, detail::BlockCursor{0, *all}, visit);
  } else if (const auto range = atoms.as_range()) {
    detail::walk_with(structure, detail::BlockCursor{range->start, range->end}, visit);
  } else {
    detail::walk_with(structure, atoms.iter(), visit);
  }
}

// The domain atoms whose row passes `test`, as a selection.
template <class Test>
core::AtomSelection scan(const core::StructureData& structure, const core::AtomSelection& domain,
                         Test&& test) {
  const std::uint64_t n = domain.len();
  if (n == 0) return core::AtomSelection::empty();
  std::vector<std::uint32_t> selected;
  selected.reserve(static_cast<std::size_t>(n));
  walk(structure, domain, [&](const AtomRow& row) {
    if (test(row)) selected.push_back(row.atom);
  });
  if (selected.empty()) return core::AtomSelection::empty();
  return core::AtomSelection::from_sorted(std::move(selected));
}

}  // namespace trevanix::query
