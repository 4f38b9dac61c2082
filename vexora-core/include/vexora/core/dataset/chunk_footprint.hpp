// ChunkFootprint: the bytes one chunk payload costs at each stage of its way
// to the GPU.
#pragma once

#include <cstdint>
#include <string>

namespace vexora::core {

struct ChunkFootprint {
  std::uint64_t source_bytes = 0;
  std::uint64_t host_bytes = 0;
  std::uint64_t staging_bytes = 0;
  std::uint64_t gpu_bytes = 0;

  friend bool operator==(const ChunkFootprint&, const ChunkFootprint&) = default;
};

// "ChunkFootprint { source_bytes: 1, host_bytes: 2, staging_bytes: 3,
// gpu_bytes: 4 }".
std::string debug_text(const ChunkFootprint& footprint);

}  // namespace vexora::core
