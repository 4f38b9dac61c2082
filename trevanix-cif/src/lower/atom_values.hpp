// The per-atom values of one atom_site row that every lowering sets alike:
// the position, occupancy, B factor, formal charge and atom_site id, from
// the values read from the row (none where the row has none). Always
// inlined, as they are set once per atom.
#pragma once

#include <cstdint>
#include <optional>

#include "trevanix/core/chunk/atom_input.hpp"

namespace trevanix::cif::lower_detail {

// False, with no position set, when a coordinate is missing.
[[gnu::always_inline]] inline bool set_position(core::AtomInput& atom, std::optional<double> x,
                                                std::optional<double> y, std::optional<double> z) {
  if (!x || !y || !z) return false;
  atom.position =
      core::Point3{static_cast<float>(*x), static_cast<float>(*y), static_cast<float>(*z)};
  return true;
}

// A missing occupancy stands as 1 of unknown presence.
[[gnu::always_inline]] inline void set_occupancy(core::AtomInput& atom,
                                                 std::optional<double> occupancy) {
  if (occupancy) {
    atom.occupancy = static_cast<float>(*occupancy);
    atom.occupancy_presence = core::Presence::Present;
  } else {
    atom.occupancy = 1.0f;
    atom.occupancy_presence = core::Presence::Unknown;
  }
}

// A missing B factor stands as 0 of unknown presence.
[[gnu::always_inline]] inline void set_b_factor(core::AtomInput& atom, std::optional<double> b) {
  if (b) {
    atom.b_factor = static_cast<float>(*b);
    atom.b_factor_presence = core::Presence::Present;
  } else {
    atom.b_factor = 0.0f;
    atom.b_factor_presence = core::Presence::Unknown;
  }
}

// A charge past a signed byte is unknown; none is absent.
[[gnu::always_inline]] inline void set_formal_charge(core::AtomInput& atom,
                                                     std::optional<std::int64_t> charge) {
  if (charge) {
    if (*charge >= -128 && *charge <= 127) {
      atom.formal_charge = static_cast<std::int8_t>(*charge);
      atom.formal_charge_presence = core::Presence::Present;
    } else {
      atom.formal_charge = 0;
      atom.formal_charge_presence = core::Presence::Unknown;
    }
  } else {
    atom.formal_charge = 0;
    atom.formal_charge_presence = core::Presence::Absent;
  }
}

// An id outside 32 bits is left at 0.
[[gnu::always_inline]] inline void set_atom_site_id(core::AtomInput& atom,
                                                    std::optional<std::int64_t> id) {
  if (id && *id >= 0 && *id <= 0xFFFF'FFFFLL) atom.atom_site_id = static_cast<std::uint32_t>(*id);
}

}  // namespace trevanix::cif::lower_detail
