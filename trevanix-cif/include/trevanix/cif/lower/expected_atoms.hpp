// ExpectedAtoms: the atoms of an earlier model that a separately lowered
// model is compared with, to decide whether both share one topology.
#pragma once

#include <cstddef>
#include <optional>

#include "trevanix/core/chunk/atom_chunk.hpp"
#include "trevanix/core/column/shared_column.hpp"
#include "trevanix/core/symbol/interner.hpp"
#include "trevanix/core/topology/topology.hpp"

namespace trevanix::cif {

struct ExpectedAtoms {
  core::Topology topology;
  core::SharedColumn<core::AtomChunk> chunks;
  // The earlier model's dictionary. When given, local symbols are compared
  // by their texts: two builders that intern different new texts in the
  // same order hand out the same ids for them.
  std::optional<core::Interner> dictionary;
  // Index of the chunk holding the next expected atom.
  std::size_t cursor = 0;
  // False for good once any atom differs.
  bool matches = true;
};

}  // namespace trevanix::cif
