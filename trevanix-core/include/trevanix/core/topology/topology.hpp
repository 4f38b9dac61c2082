// Topology: the hierarchy above the atoms. A model covers a run of chains, a
// chain a run of residues, a residue a run of atoms; a chain names its entity.
#pragma once

#include "trevanix/core/topology/chain_table.hpp"
#include "trevanix/core/topology/entity_table.hpp"
#include "trevanix/core/topology/model_table.hpp"
#include "trevanix/core/topology/residue_table.hpp"

namespace trevanix::core {

struct Topology {
  ModelTable models;
  ChainTable chains;
  ResidueTable residues;
  EntityTable entities;

  // Shares every column of the four tables; nothing is copied until one of
  // the two is pushed to.
  Topology clone() const { return *this; }
};

}  // namespace trevanix::core
