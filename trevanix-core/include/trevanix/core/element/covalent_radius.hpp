// Single-bond covalent radii of the elements, for judging from a distance
// whether two atoms are bonded.
#pragma once

#include <cstdint>

namespace trevanix::core {

// In ångström; 0 for atomic number 0 (unknown) and anything past 118.
float covalent_radius(std::uint8_t z);

}  // namespace trevanix::core
