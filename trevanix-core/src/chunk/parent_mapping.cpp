/*
 * Finds the residue that owns an atom of a chunk through one of three stored mappings: a parent
 * per row, a binary search in the residue table, or a starting residue per block of rows with a
 * forward walk. The latter two first turn the local row into a global atom and then check it
 * against the residue's run of atoms. An atom that they find in no run gives no residue.
 */
#include "trevanix/core/chunk/parent_mapping.hpp"

#include <algorithm>
#include <cstddef>

namespace trevanix::core {
namespace {

std::optional<std::uint32_t> global_atom(std::uint32_t local, std::uint32_t chunk_start) {
  std::uint32_t atom = 0;
  if (__builtin_add_overflow(chunk_start, local, &atom)) {
    return std::nullopt;
  }
  return atom;
}

// End of residue r's atom run; none when it does not fit 32 bits.
std::optional<std::uint32_t> run_end(std::uint32_t first, std::uint32_t count) {
  std::uint32_t end = 0;
  if (__builtin_add_overflow(first, count, &end)) {
    return std::nullopt;
  }
  return end;
}

}  // namespace

std::optional<std::uint32_t> ParentMapping::resolve(std::uint32_t local, std::uint32_t chunk_start,
                                                    std::span<const std::uint32_t> first_atom,
                                                    std::span<const std::uint32_t> atom_count,
                                                    std::uint32_t residue_rows) const {
  if (const auto* list = std::get_if<Explicit>(&mapping_)) {
    if (local >= list->parents.size()) {
      return std::nullopt;
    }
    return list->parents[local];
  }
  if (std::holds_alternative<OffsetsOnly>(mapping_)) {
    const auto atom = global_atom(local, chunk_start);
    if (!atom) {
      return std::nullopt;
    }
    // first_atom must ascend. With {0, 5, 9} and atom 6, upper_bound stops at index 2, so residue
    // 1 is the candidate.
    const auto p = static_cast<std::size_t>(
        std::upper_bound(first_atom.begin(), first_atom.end(), *atom) - first_atom.begin());
    if (p == 0 || p - 1 >= atom_count.size()) {
      return std::nullopt;
    }
    const std::size_t r = p - 1;
    const auto end = run_end(first_atom[r], atom_count[r]);
    if (!end || *atom >= *end) {
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(r);
  }
  const auto& blocks = std::get<BlockIndexed>(mapping_);
  // A block size of 0 is read as 1 to avoid dividing by zero.
  const std::uint32_t b = local / std::max<std::uint32_t>(blocks.block, 1);
  if (b >= blocks.parents.size()) {
    return std::nullopt;
  }
  const auto atom = global_atom(local, chunk_start);
  if (!atom) {
    return std::nullopt;
  }
  const std::size_t rows =
      std::min<std::size_t>({residue_rows, first_atom.size(), atom_count.size()});
  for (std::size_t r = blocks.parents[b]; r < rows; ++r) {
    const auto end = run_end(first_atom[r], atom_count[r]);
    // The runs are taken to ascend, so an atom below this start lies in a gap that no later run
    // covers.
    if (!end || *atom < first_atom[r]) {
      return std::nullopt;
    }
    if (*atom < *end) {
      return static_cast<std::uint32_t>(r);
    }
  }
  return std::nullopt;
}

}  // namespace trevanix::core
