// One atom of a structure as the values of one canonical atom_site row, for
// writers that emit atom_site column by column.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "trevanix/core/chunk/atom_chunk.hpp"
#include "trevanix/core/coords/coordinate_block.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/core/structure/structure.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/core/topology/chain_table.hpp"
#include "trevanix/core/topology/residue_table.hpp"

namespace trevanix::cif::projection {

// The atom's row. Texts are borrowed from the structure record, the
// canonical table and the caller; the view lives no longer than they do.
struct AtomSiteRowView {
  // Present when coordinates were given and hold the atom.
  std::optional<core::Point3> position;
  const core::Structure* structure = nullptr;
  // The record whose chunks and dictionary were read.
  const core::StructureData* data = nullptr;
  std::uint32_t atom = 0;
  // The chunk holding the atom and the atom's row in it, found once for
  // every value of the row.
  const core::AtomChunk* chunk = nullptr;
  std::uint32_t chunk_row = 0;
  const core::ResidueTable* residues = nullptr;
  std::uint32_t residue = 0;
  const core::ChainTable* chains = nullptr;
  std::uint32_t chain = 0;
  std::string_view atom_name;      // label_atom_id, never empty
  std::string_view component_id;   // label_comp_id, never empty
  std::string_view label_asym_id;  // as the caller resolved it
  std::uint32_t atom_site_id = 0;  // never 0
  std::int32_t model_num = 0;
};

// The atom has no source atom_site id (none recorded, or 0).
struct MissingAtomId {
  std::uint32_t atom = 0;
  friend bool operator==(const MissingAtomId&, const MissingAtomId&) = default;
};

// A required item cannot be given: "label_atom_id" or "label_comp_id".
struct MissingItem {
  std::uint32_t atom = 0;
  std::string_view item;
  friend bool operator==(const MissingItem&, const MissingItem&) = default;
};

using AtomProjectionError = std::variant<MissingAtomId, MissingItem>;

// The atom's row, or why it has no canonical one. Checks run in order: the
// atom's chunk and atom_site id, its name, its component; a position is
// taken from `coordinates` when they hold the atom. Allocates nothing.
core::Result<AtomSiteRowView, AtomProjectionError> atom_row(
    const core::Structure& structure, const core::StructureData& data, std::uint32_t atom,
    const core::ResidueTable& residues, std::uint32_t residue, const core::ChainTable& chains,
    std::uint32_t chain, std::string_view label_asym_id, std::optional<core::Positions> coordinates,
    std::int32_t model_num);

}  // namespace trevanix::cif::projection
