// Atom coordinates as spatial search reads them: three f32 per atom,
// indexed by atom index, borrowed from the structure.
#pragma once

#include <array>
#include <cmath>
#include <span>

namespace trevanix::spatial {

using Point = std::array<float, 3>;
using Positions = std::span<const Point>;

inline bool is_finite(const Point& p) {
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Squared distance in f32, the x and y terms added first.
inline float distance_squared(const Point& a, const Point& b) {
  const float dx = a[0] - b[0];
  const float dy = a[1] - b[1];
  const float dz = a[2] - b[2];
  return (dx * dx + dy * dy) + dz * dz;
}

}  // namespace trevanix::spatial
