// Secondary structure of protein residues from backbone hydrogen-bond
// energies (the electrostatic model of Kabsch and Sander, 1983): n-turns,
// helices from two consecutive n-turns, bridges and ladders joined across
// bulges, with priority H > E > G > I > T. H, G and I become Helix, E
// Strand, T Turn, every other residue with a full backbone Coil; residues
// without N, CA, C and O keep None.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "trevanix/core/structure/structure.hpp"
#include "vexora/math/bounds/aabb.hpp"
#include "vexora/math/vec3.hpp"

namespace vexora::core {

// `structure` names the atoms (N, CA, C, O by name) and residue components;
// positions come from `coordinates`, indexed by atom. Writes one code per
// residue into `codes` (its length is the residue count); residues beyond
// the structure's residue table stay as they are.
void assign_secondary_structure(const trevanix::core::Structure& structure,
                                std::span<const math::Vec3> coordinates,
                                std::vector<std::uint8_t>& codes);

}  // namespace vexora::core
