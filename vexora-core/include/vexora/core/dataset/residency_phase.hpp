// ResidencyPhase: where a resident payload is in its lifecycle
// Absent -> Requested -> ReadyCpu -> Uploading -> Resident.
#pragma once

#include <cstdint>
#include <string_view>

namespace vexora::core {

// The order is part of the type's meaning (it is the lifecycle order).
enum class ResidencyPhase : std::uint8_t {
  Absent = 0,
  Requested = 1,
  ReadyCpu = 2,
  Uploading = 3,
  Resident = 4,
};

// The variant name, e.g. "ReadyCpu".
std::string_view debug_text(ResidencyPhase phase);

}  // namespace vexora::core
