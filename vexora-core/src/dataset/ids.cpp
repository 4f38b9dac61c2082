/*
 * Prints dataset ids and logical rows with their type name, so equal numbers stay distinguishable
 * in debug output.
 */
#include "vexora/core/dataset/ids.hpp"

namespace vexora::core {

std::string debug_text(DatasetId id) { return "DatasetId(" + std::to_string(id.value) + ")"; }

std::string debug_text(LogicalRow row) {
  return "LogicalRow(" + std::to_string(row.value) + ")";
}

}  // namespace vexora::core
