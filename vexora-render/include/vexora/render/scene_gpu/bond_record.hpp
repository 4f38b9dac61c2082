// BondGpu: the 16-byte GPU record of one drawn bond, declared identically
// by the shaders' BondRecord.
#pragma once

#include <cstdint>

namespace vexora::render {

// Entity ids of bonds: kind 1 (provider topology) or kind 8 (the placed
// structure's own list) in the top four bits, the bond number below.
inline constexpr std::uint32_t kTopologyBondEntity = 0x10000000;
inline constexpr std::uint32_t kOwnBondEntity = 0x80000000;
// Where an atom has no record in the source-to-record table.
inline constexpr std::uint32_t kNoAtomRecord = 0xFFFFFFFF;

struct BondGpu {
  std::uint32_t atom_a = 0;  // record positions in the same set's atom array
  std::uint32_t atom_b = 0;
  float radius = 0.0f;  // negative for a flagged (aromatic) bond; use |radius|
  std::uint32_t entity_id = 0;

  friend bool operator==(const BondGpu&, const BondGpu&) = default;
};
static_assert(sizeof(BondGpu) == 16);

}  // namespace vexora::render
