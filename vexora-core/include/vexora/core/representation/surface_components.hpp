// SurfaceComponentThreshold: which connected components of a molecular
// surface are kept. Only the shape is fixed here (the runtime that fills it
// and the GPU side that reads it give the codes their meaning): code 0
// carries nothing, codes 1 and 2 a 64-bit float, code 3 a count.
#pragma once

#include <cstdint>

namespace vexora::core {

struct SurfaceComponentThreshold {
  std::uint32_t code = 0;  // 0 to 3
  double value = 0.0;      // codes 1 and 2
  std::uint64_t count = 0;  // code 3

  // Same code, then only what that code carries: the float as a number
  // (NaN equals nothing), the count exactly.
  friend bool operator==(const SurfaceComponentThreshold& a, const SurfaceComponentThreshold& b) {
    if (a.code != b.code) return false;
    if (a.code == 1 || a.code == 2) return a.value == b.value;
    if (a.code == 3) return a.count == b.count;
    return true;
  }
};

}  // namespace vexora::core
