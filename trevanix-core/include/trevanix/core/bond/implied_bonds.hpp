// The covalent bonds a file implies but does not list: archive files name
// only the links between residues (disulfides, links to ligands), never the
// bonds inside standard residues, so those are judged from distances.
//
// Inferred, with provenance InferredDistance:
// - inside every residue that has no file bond between two of its own
//   atoms: heavy atoms closer than the sum of their covalent radii plus
//   kBondTolerance, and each hydrogen to its one nearest heavy atom within
//   that reach;
// - between consecutive residues of a chain: the peptide link C-N and the
//   nucleic acid link O3'-P, within the same reach.
// Never inferred: a bond between two different alternate locations, a bond
// of an atom without element or position, a bond shorter than kShortestBond
// (one atom placed twice), a bond between two heavy atoms of a water, and
// any bond across residues other than the two links (so a water or an ion
// of its own is never joined to anything). File bonds stay as they are.
#pragma once

#include "trevanix/core/bond/bond_table.hpp"
#include "trevanix/core/structure/structure.hpp"

namespace trevanix::core {

// Added to the sum of the two covalent radii.
inline constexpr float kBondTolerance = 0.4F;
// Two atoms closer than this are the same atom placed twice.
inline constexpr float kShortestBond = 0.4F;

// The structure's bond table with the inferred bonds merged in, judged on
// the structure's own positions (the first frame of a dense ensemble, whose
// frames share one topology). Work and memory grow linearly with the atoms
// and bonds, whatever the residues hold; the residues are shared out over
// the data-parallel pool.
BondTable implied_bonds(const Structure& structure);
// The same from `file` in place of the structure's own table.
BondTable implied_bonds_over(const Structure& structure, const BondTable& file);

// The structure with implied_bonds as its bond table, made on the first
// request for its rows (BondTable::deferred), and each model of a ragged
// ensemble with its own; everything else is shared.
Structure with_implied_bonds(const Structure& structure);

// The structure (each ragged model too) without inferred bonds; the same
// record when it holds none.
Structure without_implied_bonds(const Structure& structure);

}  // namespace trevanix::core
