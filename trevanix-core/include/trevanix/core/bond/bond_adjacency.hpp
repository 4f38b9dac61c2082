// For each atom, its bonded neighbours, in compressed rows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "trevanix/core/topology/row_index.hpp"

namespace trevanix::core {

class BondTable;

class BondAdjacency {
 public:
  BondAdjacency() : offsets_{0} {}

  // The neighbours of atom k are neighbours()[offsets()[k] .. offsets()[k + 1]).
  std::span<const std::uint32_t> offsets() const { return offsets_; }
  std::span<const AtomIndex> neighbours() const { return neighbours_; }

  // Ascending; empty for an atom the adjacency does not cover.
  std::span<const AtomIndex> neighbours(std::uint32_t atom) const;

  // Bonds with an endpoint at or past atom_count are left out; a self-bond
  // lists its atom twice among its own neighbours.
  static BondAdjacency build(std::span<const AtomIndex> atom_a,
                             std::span<const AtomIndex> atom_b, std::uint32_t atom_count);

 private:
  std::vector<std::uint32_t> offsets_;
  std::vector<AtomIndex> neighbours_;
};

}  // namespace trevanix::core
