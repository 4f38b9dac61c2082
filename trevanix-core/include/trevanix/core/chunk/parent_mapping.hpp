// How the atoms of a chunk find their residue rows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "trevanix/core/topology/residue_table.hpp"

namespace trevanix::core {

class ParentMapping {
 public:
  // Search the residues' first_atom column.
  struct OffsetsOnly {
    friend bool operator==(const OffsetsOnly&, const OffsetsOnly&) = default;
  };
  // The residue of every chunk-local atom.
  struct Explicit {
    std::vector<std::uint32_t> parents;
    friend bool operator==(const Explicit&, const Explicit&) = default;
  };
  // parents[b] is the residue of chunk-local atom b * block; others are
  // found by scanning forward from their block's residue.
  struct BlockIndexed {
    std::uint16_t block = 0;
    std::vector<std::uint32_t> parents;
    friend bool operator==(const BlockIndexed&, const BlockIndexed&) = default;
  };
  using Variant = std::variant<OffsetsOnly, Explicit, BlockIndexed>;

  ParentMapping() = default;
  ParentMapping(Variant mapping) : mapping_(std::move(mapping)) {}  // NOLINT: implicit by design

  const Variant& mapping() const { return mapping_; }

  // The residue row of chunk-local atom `local`, given the residue table's
  // first_atom and atom_count columns and its row count; none for an atom
  // the mapping does not place in a residue that contains it.
  std::optional<std::uint32_t> resolve(std::uint32_t local, std::uint32_t chunk_start,
                                       std::span<const std::uint32_t> first_atom,
                                       std::span<const std::uint32_t> atom_count,
                                       std::uint32_t residue_rows) const;
  std::optional<std::uint32_t> resolve(std::uint32_t local, std::uint32_t chunk_start,
                                       const ResidueTable& residues) const {
    return resolve(local, chunk_start, residues.first_atom.values(), residues.atom_count.values(),
                   static_cast<std::uint32_t>(residues.len()));
  }

  friend bool operator==(const ParentMapping&, const ParentMapping&) = default;

 private:
  Variant mapping_;
};

}  // namespace trevanix::core
