#include "trevanix/core/bond/bond_adjacency.hpp"

#include <algorithm>
#include <cstddef>

namespace trevanix::core {

std::span<const std::uint32_t> BondAdjacency::neighbours(std::uint32_t atom) const {
  // Widened so that the last u32 atom cannot wrap to 0.
  if (std::uint64_t{atom} + 1 >= offsets_.size()) {
    return {};
  }
  const std::uint32_t begin = offsets_[atom];
  const std::uint32_t end = offsets_[atom + 1];
  if (begin > end || end > neighbours_.size()) {
    return {};
  }
  return std::span<const std::uint32_t>(neighbours_).subspan(begin, end - begin);
}

BondAdjacency BondAdjacency::build(std::span<const std::uint32_t> atom_a,
                                   std::span<const std::uint32_t> atom_b,
                                   std::uint32_t atom_count) {
  const std::size_t m = std::min(atom_a.size(), atom_b.size());
  const std::uint32_t n = atom_count;
  BondAdjacency adjacency;
  // One array serves as degree counter, fill cursor and finally offsets:
  // counted up to each run's end, then filled backwards down to its start.
  std::vector<std::uint32_t>& offsets = adjacency.offsets_;
  offsets.assign(std::size_t{n} + 1, 0);
  for (std::size_t i = 0; i < m; ++i) {
    if (atom_a[i] < n && atom_b[i] < n) {
      ++offsets[atom_a[i]];
      ++offsets[atom_b[i]];
    }
  }
  std::uint32_t total = 0;
  for (std::uint32_t k = 0; k < n; ++k) {
    total += offsets[k];
    offsets[k] = total;
  }
  offsets[n] = total;
  std::vector<std::uint32_t>& neighbours = adjacency.neighbours_;
  neighbours.assign(total, 0);
  for (std::size_t i = 0; i < m; ++i) {
    const std::uint32_t a = atom_a[i];
    const std::uint32_t b = atom_b[i];
    if (a < n && b < n) {
      neighbours[--offsets[a]] = b;
      neighbours[--offsets[b]] = a;
    }
  }
  for (std::uint32_t k = 0; k < n; ++k) {
    std::sort(neighbours.begin() + offsets[k], neighbours.begin() + offsets[k + 1]);
  }
  return adjacency;
}

}  // namespace trevanix::core
