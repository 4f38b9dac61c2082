// The 21 atom_site items the lowering understands, by a small fixed id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace trevanix::cif {

struct Field {
  enum Id : std::uint8_t {
    GroupPdb = 0,
    AtomId = 1,  // item "id"
    TypeSymbol = 2,
    LabelAtomId = 3,
    AuthAtomId = 4,
    LabelAltId = 5,
    LabelCompId = 6,
    AuthCompId = 7,
    LabelAsymId = 8,
    AuthAsymId = 9,
    LabelEntityId = 10,
    LabelSeqId = 11,
    AuthSeqId = 12,
    PdbxPdbInsCode = 13,
    CartnX = 14,
    CartnY = 15,
    CartnZ = 16,
    Occupancy = 17,
    BIsoOrEquiv = 18,
    PdbxFormalCharge = 19,
    PdbxPdbModelNum = 20,
    None = 255,
  };
  static constexpr std::size_t kCount = 21;

  Id id = None;

  constexpr Field() = default;
  constexpr Field(Id i) : id(i) {}  // NOLINT: a field is its id

  // The field of an item name (the part after "atom_site."), compared exactly
  // and case-sensitively; none for any other name.
  static std::optional<Field> from_item(std::string_view name);

  // The item name; empty for None.
  std::string_view item_name() const;
  constexpr std::uint8_t index() const { return id; }

  friend constexpr bool operator==(Field a, Field b) { return a.id == b.id; }
};

}  // namespace trevanix::cif
