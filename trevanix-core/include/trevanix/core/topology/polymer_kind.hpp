// PolymerKind: the polymer type of a chain.
#pragma once

#include <cstdint>

namespace trevanix::core {

enum class PolymerKind : std::uint8_t {
  None = 0,
  Protein = 1,
  Dna = 2,
  Rna = 3,
  NucleicHybrid = 4,
  Saccharide = 5,
  Other = 6,
};

}  // namespace trevanix::core
