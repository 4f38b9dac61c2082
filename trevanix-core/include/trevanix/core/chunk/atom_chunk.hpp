// A block of about 4096 atoms: per-atom columns in their encodings, with
// validity masks and a summary. Rows are chunk-local (0 = atoms.start).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "trevanix/core/chunk/atom_chunk_stats.hpp"
#include "trevanix/core/chunk/parent_mapping.hpp"
#include "trevanix/core/column/encoded_column.hpp"
#include "trevanix/core/column/presence.hpp"
#include "trevanix/core/column/validity_mask.hpp"
#include "trevanix/core/symbol/symbol_id.hpp"

namespace trevanix::core {

// Global atom indices [start, end).
struct AtomRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;

  std::uint32_t size() const { return end > start ? end - start : 0; }
  bool contains(std::uint32_t atom) const { return start <= atom && atom < end; }
  friend bool operator==(const AtomRange&, const AtomRange&) = default;
};

// The highest atomic number; larger stored values read as unknown (0).
inline constexpr std::uint8_t kMaxAtomicNumber = 118;

struct AtomChunk {
  AtomRange atoms;
  std::uint32_t model = 0;
  EncodedColumn<std::uint8_t> element;  // Z, 0 when unknown
  EncodedColumn<SymbolId> atom_name;
  // kAbsentSymbol for an atom without one; only when some atom has one.
  std::optional<EncodedColumn<std::uint32_t>> auth_atom_name;
  // Overrides the residue's component; kAbsentSymbol for none.
  std::optional<EncodedColumn<std::uint32_t>> alternate_component_id;
  // 0 for none, else the label's SymbolId + 1.
  EncodedColumn<std::uint32_t> alt_id;
  ParentMapping residue;
  EncodedColumn<float> occupancy;
  ValidityMask occupancy_validity{ValidityMask::AllPresent{0}};
  EncodedColumn<float> b_factor;
  ValidityMask b_factor_validity{ValidityMask::AllPresent{0}};
  EncodedColumn<std::int8_t> formal_charge;
  ValidityMask formal_charge_validity{ValidityMask::AllPresent{0}};
  std::optional<EncodedColumn<std::uint32_t>> atom_site_id;
  // Present for a known position, Unknown for a missing one.
  ValidityMask coord_validity{ValidityMask::AllPresent{0}};
  AtomChunkStats stats;

  // Accessors by chunk-local row: none past the chunk. Values are given
  // whatever their state; callers decide what a non-present value means.
  std::optional<std::uint8_t> element_at(std::uint32_t row) const;
  std::optional<SymbolId> atom_name_at(std::uint32_t row) const;
  std::optional<std::pair<float, Presence>> occupancy_at(std::uint32_t row) const;
  std::optional<std::pair<float, Presence>> b_factor_at(std::uint32_t row) const;
  std::optional<std::pair<std::int8_t, Presence>> formal_charge_at(std::uint32_t row) const;
  // The residue row of a chunk-local atom (see ParentMapping::resolve);
  // none for a row past the chunk, which the mapping alone cannot tell.
  std::optional<std::uint32_t> residue_at(std::uint32_t row,
                                          std::span<const std::uint32_t> first_atom,
                                          std::span<const std::uint32_t> atom_count,
                                          std::uint32_t residue_rows) const;
  std::optional<std::uint32_t> residue_at(std::uint32_t row, const ResidueTable& residues) const {
    return residue_at(row, residues.first_atom.values(), residues.atom_count.values(),
                      static_cast<std::uint32_t>(residues.len()));
  }
};

// The chunk holding a global atom index: the first whose range ends past it,
// if that range starts at or before it. Chunks must be ascending.
std::optional<std::size_t> chunk_of(std::span<const AtomChunk> chunks, std::uint32_t atom);

}  // namespace trevanix::core
