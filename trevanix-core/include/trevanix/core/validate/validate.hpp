// Structural validation: is a structure record internally consistent?
// Every problem becomes a coded finding; the structure is only read.
#pragma once

#include <cstdint>
#include <span>

#include "trevanix/core/chunk/atom_chunk.hpp"
#include "trevanix/core/coords/coordinate_block.hpp"
#include "trevanix/core/diagnostic/diagnostics.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/core/topology/row_index.hpp"

namespace trevanix::core {

// Runs every check in a fresh collector (ceiling 10,000) and returns its
// finished list: sorted by severity, then code, with the suppression note
// when findings were dropped. Empty for a consistent structure.
Findings validate(const StructureData& structure);

// E3006 when the bond's endpoint is not below the atom count.
void check_bond_endpoint(std::uint64_t bond, AtomIndex atom, std::uint32_t atom_count,
                         Diagnostics& into);

// The atom count of every coordinate block against the atoms: E3401 for a
// single block, E3010 for each dense frame; a ragged store's models are
// checked by check_coordinates.
void check_coordinate_counts(const StructureData& structure, std::uint32_t atom_count,
                             Diagnostics& into);

// Recorded positions must be finite (E3008). A ragged store validates each
// model structure in full and tags its findings with "ragged model".
void check_coordinates(const StructureData& structure, Diagnostics& into);

// One block's recorded positions for the atoms of the chunks, as `model`.
void check_coordinate_block(std::span<const AtomChunk> chunks, const CoordinateBlock& block,
                            std::uint32_t model, Diagnostics& into);

}  // namespace trevanix::core
