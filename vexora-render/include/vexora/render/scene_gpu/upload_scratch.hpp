// Host vectors the record step fills before each upload. They keep their
// capacity from frame to frame so steady frames allocate nothing, up to a
// limit per vector past which one large frame would otherwise pin its peak
// memory for good.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "vexora/core/scene/atom_packing.hpp"
#include "vexora/render/scene_gpu/bond_record.hpp"

namespace vexora::render {

inline constexpr std::uint64_t kAtomScratchByteLimit = 8388608;
inline constexpr std::uint64_t kBondScratchLimit = 524288;
inline constexpr std::uint64_t kIndexScratchLimit = 2097152;

struct UploadScratch {
  std::vector<core::AtomGpu> atom_records;                 // 20 bytes each
  std::vector<BondGpu> bond_records;                       // 16 bytes each
  std::vector<std::uint32_t> indices;                      // atom to record

  // Empties every vector; one whose capacity is above its limit is freed.
  void release();
};

}  // namespace vexora::render
