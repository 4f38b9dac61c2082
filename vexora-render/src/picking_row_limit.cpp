/*
 * Formats the message for an entity row above kPickingRowLimit; the comparison itself is the
 * caller's.
 */
#include "vexora/render/picking_row_limit.hpp"

namespace vexora::render {

std::string picking_row_text(std::uint64_t row) {
  return "entity row " + std::to_string(row) + " exceeds the GPU picking limit " +
         std::to_string(kPickingRowLimit);
}

}  // namespace vexora::render
