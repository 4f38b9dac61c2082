// The index cache of one resolver: cell lists and kd-trees built during one
// selection evaluation, keyed by backend, cutoff bits and target list, and
// shared by reference count with the searches using them.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "trevanix/core/selection/atom_selection.hpp"
#include "trevanix/spatial/backends/cell/cell_list.hpp"
#include "trevanix/spatial/backends/kd/kd_tree.hpp"

namespace trevanix::spatial {

// The most indexes one resolver keeps; later misses build for their own use.
inline constexpr std::size_t kMaximumCachedIndexes = 64;

struct IndexKey {
  std::uint8_t backend = 0;       // 1 cell list, 2 kd-tree
  std::uint32_t cutoff_bits = 0;  // f32 bits for a cell list; 0 for a kd-tree
  std::vector<std::uint32_t> targets;  // ascending, exactly sized
  friend bool operator==(const IndexKey&, const IndexKey&) = default;
};

// A keyed 64-bit hash of the backend byte, the cutoff bits, the target count
// (u64) and the target indices, in that order. The key is random per cache,
// so no hash value means anything outside it.
struct IndexKeyHash {
  std::uint64_t seed = 0;
  std::size_t operator()(const IndexKey& key) const;
};

struct CachedIndex {
  std::variant<CellList, KdTree> index;

  const CellList* cell() const { return std::get_if<CellList>(&index); }
  const KdTree* kd() const { return std::get_if<KdTree>(&index); }
};

namespace helpers {
// The selection's atoms in ascending order, whatever its form.
std::vector<std::uint32_t> collect_selection_indices(const core::AtomSelection& selection);
}  // namespace helpers

}  // namespace trevanix::spatial
