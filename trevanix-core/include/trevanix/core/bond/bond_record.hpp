// One covalent bond as readers collect it: two atoms, order and provenance.
#pragma once

#include <cstdint>

#include "trevanix/core/topology/row_index.hpp"

namespace trevanix::core {

enum class BondOrder : std::uint8_t {
  Single = 0,
  Double = 1,
  Triple = 2,
  Quadruple = 3,
  Aromatic = 4,
  Polymeric = 5,
  Unknown = 6,
};

// Where a bond came from.
enum class BondProvenance : std::uint8_t {
  File = 0,
  ChemicalComponentDictionary = 1,
  InferredDistance = 2,
  User = 3,
};

struct BondRecord {
  AtomIndex atom_a = 0;
  AtomIndex atom_b = 0;
  BondOrder order = BondOrder::Single;
  BondProvenance provenance = BondProvenance::File;
  friend bool operator==(const BondRecord&, const BondRecord&) = default;
};

}  // namespace trevanix::core
