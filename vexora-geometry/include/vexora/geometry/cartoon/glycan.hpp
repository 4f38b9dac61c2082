// The linking steps of the glycan cartoon: sugars found from ring atom
// names, a link graph from bonds completed by proximity, and its cut into
// unbranched segments.
#pragma once

#include <cstdint>
#include <vector>

#include "trevanix/core/structure/structure.hpp"
#include "vexora/core/selection/atom_selection.hpp"
#include "vexora/math/vec3.hpp"

namespace vexora::geometry::glycan {

// Two ring centres at most this far apart (inclusive) may be linked by
// proximity.
inline constexpr float kProximityCutoff = 7.5f;
inline constexpr std::size_t kMinRingAtoms = 4;

// One accepted residue.
struct Sugar {
  std::uint32_t first_atom = 0;  // the residue's atoms [first_atom, end_atom),
  std::uint32_t end_atom = 0;    // through which bonds map to the sugar
  std::uint32_t chain = 0;
  math::Vec3 centre;         // mean of the ring atoms found
  math::Vec3 normal;         // Newell normal of the ring, zero when degenerate
  std::uint32_t entity = 0;  // row of the first ring atom found
};

// Neighbour sugar indices per sugar: undirected, no repeats, in insertion
// order.
using Links = std::vector<std::vector<std::uint32_t>>;

// Every residue (chain table order) with at least four selected, positioned
// atoms of its ring (pyranose when it has "O5", else furanose, which also
// needs "O4").
std::vector<Sugar> find_sugars(const trevanix::core::Structure& structure,
                               const core::AtomSelection& selection);

// Adds b to a's neighbours and a to b's unless present, each only when the
// index is within the graph.
void connect(Links& links, std::uint32_t a, std::uint32_t b);

// Links sugars joined by a bond of the structure's bond table, in table
// order. Without bond information the graph stays empty.
Links bond_links(const trevanix::core::Structure& structure, const std::vector<Sugar>& sugars);

// Adds a shortest-link spanning forest between the pieces of each chain:
// candidate pairs of one chain within the cut-off, in order of distance
// (ties in order of the first then the second index), each linked when its
// sugars are still in different components.
void complete_by_proximity(Links& links, const std::vector<Sugar>& sugars);

// The unbranched segments of two or more sugars, in the order the walk
// finds them. Closed rings of two-neighbour sugars give nothing.
std::vector<std::vector<std::uint32_t>> segments(const Links& links);

}  // namespace vexora::geometry::glycan
