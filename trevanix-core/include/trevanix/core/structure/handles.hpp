// Atom, residue and chain handles: a borrowed structure record and an index.
// No accessor fails; an index that does not resolve gives none.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "trevanix/core/structure/structure_data.hpp"

namespace trevanix::core {

class ResidueRef;

class AtomRef {
 public:
  AtomRef(const StructureData& data, AtomIndex atom) : data_(&data), atom_(atom) {}
  AtomRef(const Structure& structure, AtomIndex atom) : AtomRef(structure.data(), atom) {}

  AtomIndex index() const { return atom_; }
  const StructureData& data() const { return *data_; }

  // The atom's name, resolved.
  std::optional<std::string_view> name() const;
  // The author's atom name when the chunk records one; never the name.
  std::optional<std::string_view> auth_name() const;
  // The alternate-location label; none for an atom without one.
  std::optional<std::string_view> alt_label() const;
  std::optional<ResidueRef> residue() const;
  // The atom's own alternate component when it has one, else its residue's.
  std::optional<SymbolId> component_id() const;
  std::optional<std::string_view> component_name() const;
  // None for an atom whose position is not recorded, even though a NaN is
  // stored for it, and for a ragged store.
  std::optional<Point3> position() const;
  std::optional<float> b_factor() const;
  std::optional<float> occupancy() const;

  friend bool operator==(const AtomRef& a, const AtomRef& b) {
    return a.data_ == b.data_ && a.atom_ == b.atom_;
  }

 private:
  const StructureData* data_;
  AtomIndex atom_;
};

class ResidueRef {
 public:
  ResidueRef(const StructureData& data, std::uint32_t residue) : data_(&data), residue_(residue) {}
  ResidueRef(const Structure& structure, std::uint32_t residue)
      : ResidueRef(structure.data(), residue) {}

  std::uint32_t index() const { return residue_; }
  const StructureData& data() const { return *data_; }

  // The first atom of the residue, in atom order, with this name. Never adds
  // the name to the dictionary: a name it has never seen gives none.
  std::optional<AtomRef> atom(std::string_view name) const;
  // The insertion code; none when absent.
  std::optional<std::string_view> ins_code() const;

  friend bool operator==(const ResidueRef& a, const ResidueRef& b) {
    return a.data_ == b.data_ && a.residue_ == b.residue_;
  }

 private:
  const StructureData* data_;
  std::uint32_t residue_;
};

class ChainRef {
 public:
  ChainRef(const StructureData& data, ChainIndex chain) : data_(&data), chain_(chain) {}
  ChainRef(const Structure& structure, ChainIndex chain) : ChainRef(structure.data(), chain) {}

  ChainIndex index() const { return chain_; }
  const StructureData& data() const { return *data_; }

  // label_asym_id, resolved.
  std::optional<std::string_view> label() const;
  // auth_asym_id, resolved; none when absent.
  std::optional<std::string_view> auth_label() const;

  friend bool operator==(const ChainRef& a, const ChainRef& b) {
    return a.data_ == b.data_ && a.chain_ == b.chain_;
  }

 private:
  const StructureData* data_;
  ChainIndex chain_;
};

// Whether a chunk's validity mask marks a chunk-local row present: a mask of
// all-present rows covers the rows below its count, a mixed one its set bits.
inline bool marks_present(const ValidityMask& mask, std::uint32_t row) {
  return mask.get(row) == Presence::Present;
}

}  // namespace trevanix::core
