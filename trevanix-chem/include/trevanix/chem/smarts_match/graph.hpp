// The molecular graph SMARTS patterns are matched against: one atom record
// per structure atom and compressed adjacency rows sorted by neighbour, then
// bond index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "trevanix/core/bond/bond_record.hpp"
#include "trevanix/core/element/element.hpp"

namespace trevanix::chem::smarts_match {

inline constexpr std::uint8_t kAromaticNo = 0;
inline constexpr std::uint8_t kAromaticYes = 1;
inline constexpr std::uint8_t kAromaticUnknown = 2;
inline constexpr std::uint8_t kChiralityR = 0;
inline constexpr std::uint8_t kChiralityS = 1;
inline constexpr std::uint8_t kChiralityMixed = 2;
inline constexpr std::uint8_t kChiralityUnknown = 255;

struct GraphAtom {
  bool charge_known = false;
  std::int8_t charge = 0;  // 0 when not known
  std::uint8_t aromatic = kAromaticUnknown;
  std::uint8_t chirality = kChiralityUnknown;
  core::Element element;  // 0 when the atom has none
  friend bool operator==(const GraphAtom&, const GraphAtom&) = default;
};

struct GraphBond {
  core::BondOrder order = core::BondOrder::Single;
  friend bool operator==(const GraphBond&, const GraphBond&) = default;
};

// One entry of an adjacency row.
struct GraphEdge {
  std::uint32_t neighbour = 0;
  std::uint32_t bond = 0;
  friend bool operator==(const GraphEdge&, const GraphEdge&) = default;
};

// The weight of a bond order in a valence sum: aromatic, polymeric and
// unknown bonds weigh 1.
std::uint32_t valence_weight(core::BondOrder order);

class Graph {
 public:
  Graph();

  // Bonds are read in step up to the shortest of the three columns; a bond
  // with an end outside `atoms` is skipped, every other bond takes the next
  // bond index.
  static Graph build(std::vector<GraphAtom> atoms, std::span<const std::uint32_t> atom_a,
                     std::span<const std::uint32_t> atom_b,
                     std::span<const core::BondOrder> order);

  std::span<const GraphAtom> atoms() const { return atoms_; }
  std::span<const GraphBond> bonds() const { return bonds_; }
  std::uint32_t atom_count() const { return static_cast<std::uint32_t>(atoms_.size()); }

  // Atom u's entries, ascending by (neighbour, bond); empty past the atoms.
  std::span<const GraphEdge> row(std::uint32_t atom) const;

  // The entry of u's row for neighbour v; of parallel bonds the one with
  // the highest bond index. None when the atoms are not bonded.
  const GraphEdge* bond_between(std::uint32_t u, std::uint32_t v) const;

  // Breadth-first distance from start to target over the rows in row order,
  // never entering `avoid` and never crossing any bond between the two atoms
  // of `edge` (lower index first). None when the target is not reached.
  std::optional<std::uint32_t> path_avoiding(std::uint32_t start, std::uint32_t target,
                                             std::optional<std::uint32_t> avoid,
                                             std::pair<std::uint32_t, std::uint32_t> edge) const;

  // Whether the bond of u's row entry `entry` lies on a path back to u that
  // avoids every bond between the same two atoms (a self bond always does).
  bool is_ring_entry(std::uint32_t u, std::size_t entry) const {
    return ring_entry_[offsets_[u] + entry] != 0;
  }
  // Whether u and v (u != v) are joined by a ring bond.
  bool is_ring_pair(std::uint32_t u, std::uint32_t v) const;
  // Whether two entries of u's row name one neighbour (parallel bonds, or
  // the two ends of a self bond): a ring of size 2 through u.
  bool has_repeated_neighbour(std::uint32_t atom) const;
  // Whether some two entries of u's row are joined by a path avoiding u.
  bool in_ring(std::uint32_t atom) const;
  // The number of ring entries in u's row.
  std::uint32_t ring_bond_count(std::uint32_t atom) const {
    return atom < ring_bond_count_.size() ? ring_bond_count_[atom] : 0;
  }

 private:
  void find_ring_bonds();

  std::vector<GraphAtom> atoms_;
  std::vector<GraphBond> bonds_;
  std::vector<std::uint32_t> offsets_;  // one more than there are atoms
  std::vector<GraphEdge> entries_;
  // Ring answers depend only on the graph, so they are found once here.
  std::vector<std::uint8_t> ring_entry_;  // parallel to entries_
  std::vector<std::uint32_t> ring_bond_count_;
};

}  // namespace trevanix::chem::smarts_match
