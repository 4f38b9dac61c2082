// BrickWorkingSet: the sparse-volume bricks resident in the brick atlas, keyed
// by logical brick address, and the atlas slots that are free. The GPU scene
// looks bricks up and evicts them; the atlas decides how they enter.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/gpu/residency/brick_page_table_error.hpp"

namespace vexora::gpu {

using AtlasSlot = std::uint32_t;

// The atlas's description of a stored brick; opaque to the working set.
struct BrickDescriptor {
  std::array<std::uint64_t, 3> logical_origin{};
  std::uint16_t mip_level = 0;
  std::array<std::uint16_t, 3> stored_shape{};
  std::uint16_t halo_width = 0;

  friend bool operator==(const BrickDescriptor&, const BrickDescriptor&) = default;
};

struct ResidentBrick {
  std::uint64_t key = 0;  // logical brick address
  std::uint64_t generation = 0;
  BrickDescriptor descriptor;
  std::uint8_t state = 0;  // fewer than 255 values; 0xFF marks an empty atlas entry
  AtlasSlot slot = 0;

  friend bool operator==(const ResidentBrick&, const ResidentBrick&) = default;
};

struct BrickWorkingSet {
  std::vector<ResidentBrick> entries;  // sorted by key, one entry per key
  std::vector<AtlasSlot> free_slots;   // a stack: evicted slots go last

  const ResidentBrick* find(std::uint64_t key) const;
  trevanix::core::Result<ResidentBrick, BrickPageTableError> evict(std::uint64_t key);
};

}  // namespace vexora::gpu
