// TubeRadiusMapping: how a tube's radius follows a per-residue value. Only
// the shape is fixed here: code 0 carries nothing, any other code four
// 32-bit floats.
#pragma once

#include <array>
#include <cstdint>

namespace vexora::core {

struct TubeRadiusMapping {
  std::uint32_t code = 0;
  std::array<float, 4> values{};  // meaningful for a non-zero code only

  // Same code and, for a non-zero code, the four floats as numbers.
  friend bool operator==(const TubeRadiusMapping& a, const TubeRadiusMapping& b) {
    return a.code == b.code && (a.code == 0 || a.values == b.values);
  }
};

}  // namespace vexora::core
