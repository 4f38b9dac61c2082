// SecondaryStructure: the one-byte per-residue code that structure assets
// carry, the atom packing sends to the GPU and the cartoon builders read.
#pragma once

#include <cstdint>

namespace vexora::core {

// Exactly these five values occur; the byte is a GPU and cartoon format.
enum class SecondaryStructure : std::uint8_t {
  None = 0,
  Coil = 1,
  Helix = 2,
  Strand = 3,
  Turn = 4,
};

}  // namespace vexora::core
