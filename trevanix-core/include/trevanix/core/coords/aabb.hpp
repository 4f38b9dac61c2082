// Axis-aligned bounds of a set of positions.
#pragma once

#include <array>
#include <limits>

namespace trevanix::core {

struct Aabb {
  // Empty bounds: every finite coordinate lowers min and raises max.
  std::array<float, 3> min{std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::infinity()};
  std::array<float, 3> max{-std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};

  bool empty() const { return min[0] > max[0] || min[1] > max[1] || min[2] > max[2]; }
  friend bool operator==(const Aabb&, const Aabb&) = default;
};

}  // namespace trevanix::core
