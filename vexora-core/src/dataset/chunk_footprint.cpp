/*
 * Formats the four byte counts of a chunk footprint on one line, as plain decimal numbers in a
 * fixed order, for debug output.
 */
#include "vexora/core/dataset/chunk_footprint.hpp"

namespace vexora::core {

std::string debug_text(const ChunkFootprint& footprint) {
  return "ChunkFootprint { source_bytes: " + std::to_string(footprint.source_bytes) +
         ", host_bytes: " + std::to_string(footprint.host_bytes) +
         ", staging_bytes: " + std::to_string(footprint.staging_bytes) +
         ", gpu_bytes: " + std::to_string(footprint.gpu_bytes) + " }";
}

}  // namespace vexora::core
