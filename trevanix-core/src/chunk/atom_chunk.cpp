/*
 * Reads single atoms out of a chunk's columns by row, and finds the chunk that holds a given atom.
 * chunk_of leads from an atom index to its chunk, and the accessors then take the row within that
 * chunk. Occupancy, B factor and formal charge come back with their presence, so a stored number
 * is not mistaken for a known one.
 */
#include "trevanix/core/chunk/atom_chunk.hpp"

#include <algorithm>

namespace trevanix::core {
namespace {

template <class T>
std::optional<std::pair<T, Presence>> with_state(const EncodedColumn<T>& column,
                                                 const ValidityMask& mask, std::uint32_t row) {
  const std::optional<T> value = column.get(row);
  if (!value) {
    return std::nullopt;
  }
  return std::pair{*value, mask.get(row)};
}

}  // namespace

std::optional<std::uint8_t> AtomChunk::element_at(std::uint32_t row) const {
  const auto z = element.get(row);
  if (!z) {
    return std::nullopt;
  }
  // A byte above kMaxAtomicNumber reads as 0 rather than as a missing row.
  return *z > kMaxAtomicNumber ? std::uint8_t{0} : *z;
}

std::optional<SymbolId> AtomChunk::atom_name_at(std::uint32_t row) const {
  return atom_name.get(row);
}

std::optional<std::pair<float, Presence>> AtomChunk::occupancy_at(std::uint32_t row) const {
  return with_state(occupancy, occupancy_validity, row);
}

std::optional<std::pair<float, Presence>> AtomChunk::b_factor_at(std::uint32_t row) const {
  return with_state(b_factor, b_factor_validity, row);
}

std::optional<std::pair<std::int8_t, Presence>> AtomChunk::formal_charge_at(
    std::uint32_t row) const {
  return with_state(formal_charge, formal_charge_validity, row);
}

std::optional<std::uint32_t> AtomChunk::residue_at(std::uint32_t row,
                                                   std::span<const std::uint32_t> first_atom,
                                                   std::span<const std::uint32_t> atom_count,
                                                   std::uint32_t residue_rows) const {
  if (row >= atoms.size()) {
    return std::nullopt;
  }
  return residue.resolve(row, atoms.start, first_atom, atom_count, residue_rows);
}

std::optional<std::size_t> chunk_of(std::span<const AtomChunk> chunks, std::uint32_t atom) {
  // The search needs the chunks in ascending atom order. With [0, 100) and [100, 250), atom 100
  // passes the first chunk, whose end is exclusive, and lands on index 1.
  const auto it = std::partition_point(chunks.begin(), chunks.end(),
                                       [atom](const AtomChunk& c) { return c.atoms.end <= atom; });
  // An atom in a gap stops at the chunk after it, whose start is then too high.
  if (it == chunks.end() || it->atoms.start > atom) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(it - chunks.begin());
}

}  // namespace trevanix::core
