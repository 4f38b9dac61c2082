// The tunable options of spatial search, as findings name them.
#pragma once

#include <cstdint>
#include <string_view>

namespace trevanix::spatial {

// The numeric values are the option codes; findings quote the names.
enum class SpatialOption : std::uint8_t {
  BruteForcePairLimit = 0,
  KdTargetMinimum = 1,
  KdQueryRatio = 2,
  UnresolvedBackend = 3,
  NeighborSkinCutoffRatio = 4,
  NeighborSkinMinimum = 5,
  CellGridMaximumCellCount = 6,
  CellGridEdgeGrowthFactor = 7,
  KdPeriodicMaximumImageCount = 8,
};

// "brute_force_pair_limit" ... "kd_periodic.maximum_image_count"; a value
// outside the enumeration gives "unknown_option".
std::string_view option_name(SpatialOption option);

}  // namespace trevanix::spatial
