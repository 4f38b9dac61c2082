// Atom row: the atom, residue and chain a topology walk is visiting, handed to
// per-atom tests and value readers so that none of them searches for the
// residue or chain again. A walk also knows the atom's chunk; readers look the
// chunk up themselves when it is not given.
#pragma once

#include <cstdint>
#include <optional>

#include "trevanix/core/structure/structure_data.hpp"

namespace trevanix::query {

struct AtomRow {
  core::AtomIndex atom = 0;
  std::uint32_t residue = 0;
  core::ChainIndex chain = 0;
  const core::AtomChunk* chunk = nullptr;  // the chunk holding `atom`, when known
};

// The chunk holding a row's atom and the atom's row in it.
struct ChunkRow {
  const core::AtomChunk* chunk;
  std::uint32_t row;
};
std::optional<ChunkRow> chunk_row(const core::StructureData& structure, const AtomRow& row);

// The atom count: the end of the last chunk, 0 without chunks.
inline std::uint32_t atom_count(const core::StructureData& structure) {
  return structure.atom_count();
}

}  // namespace trevanix::query
