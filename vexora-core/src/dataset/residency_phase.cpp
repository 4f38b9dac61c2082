/*
 * Maps each residency phase to its enumerator name for debug output, with "?" for a value that
 * matches none, such as one cast from an integer.
 */
#include "vexora/core/dataset/residency_phase.hpp"

namespace vexora::core {

std::string_view debug_text(ResidencyPhase phase) {
  switch (phase) {
    case ResidencyPhase::Absent:
      return "Absent";
    case ResidencyPhase::Requested:
      return "Requested";
    case ResidencyPhase::ReadyCpu:
      return "ReadyCpu";
    case ResidencyPhase::Uploading:
      return "Uploading";
    case ResidencyPhase::Resident:
      return "Resident";
  }
  return "?";
}

}  // namespace vexora::core
