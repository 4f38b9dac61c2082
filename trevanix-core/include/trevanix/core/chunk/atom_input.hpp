// One atom as a reader hands it to the chunk builder.
#pragma once

#include <cstdint>
#include <optional>

#include "trevanix/core/column/presence.hpp"
#include "trevanix/core/coords/coordinate_block.hpp"
#include "trevanix/core/symbol/symbol_id.hpp"

namespace trevanix::core {

struct AtomInput {
  std::optional<Point3> position;  // none when the file gives none
  std::uint8_t element = 0;          // Z, 0 when unknown
  SymbolId atom_name = 0;
  std::uint32_t auth_atom_name = kAbsentSymbol;
  std::uint32_t alternate_component_id = kAbsentSymbol;
  std::uint32_t alt_id = 0;   // 0 for none, else the label's SymbolId + 1
  std::uint32_t residue = 0;  // row of the residue table
  float occupancy = 0.0f;
  Presence occupancy_presence = Presence::Present;
  float b_factor = 0.0f;
  Presence b_factor_presence = Presence::Present;
  std::int8_t formal_charge = 0;
  Presence formal_charge_presence = Presence::Present;
  std::uint32_t atom_site_id = 0;
};

}  // namespace trevanix::core
