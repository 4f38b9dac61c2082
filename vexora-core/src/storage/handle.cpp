/*
 * Formats a raw handle's index and generation as text, for example "RawHandle { index: 3,
 * generation: 1 }".
 */
#include "vexora/core/storage/handle.hpp"

namespace vexora::core {

std::string debug_text(const RawHandle& handle) {
  return "RawHandle { index: " + std::to_string(handle.index) +
         ", generation: " + std::to_string(handle.generation) + " }";
}

}  // namespace vexora::core
