// NeighborPair: two distinct atoms within a cutoff of each other.
#pragma once

#include <cstdint>

namespace trevanix::spatial {

struct NeighborPair {
  std::uint32_t first = 0;   // always below second
  std::uint32_t second = 0;
  // Squared distance in f32; the squared minimum-image distance when periodic.
  float distance_squared = 0.0F;
  friend bool operator==(const NeighborPair&, const NeighborPair&) = default;
};

}  // namespace trevanix::spatial
