// SpatialPolicy: the tunable options of geometric searches, their check, and
// the rule that turns the automatic backend into a concrete one.
#pragma once

#include <cstdint>

#include "trevanix/core/result.hpp"
#include "trevanix/spatial/error/spatial_error.hpp"

namespace trevanix::spatial {

enum class SpatialBackend : std::uint8_t {
  BruteForce = 0,       // every query against every target, per call
  CellList = 1,         // cached cell list, cell edge = cutoff
  KdTree = 2,           // cached kd-tree
  SkinnedCellList = 3,  // per-call cell list after the skin test; never cached
  Automatic = 4,        // resolved per search from the query and target counts
};

struct NeighborSkin {
  float cutoff_ratio = 0.2F;
  float minimum = 0.5F;
  friend bool operator==(const NeighborSkin&, const NeighborSkin&) = default;
};

struct CellGrid {
  std::uint64_t maximum_cell_count = 1000000;
  float edge_growth_factor = 2.0F;
  friend bool operator==(const CellGrid&, const CellGrid&) = default;
};

struct KdPeriodic {
  std::uint64_t maximum_image_count = 4096;
  friend bool operator==(const KdPeriodic&, const KdPeriodic&) = default;
};

struct SpatialPolicy {
  std::uint64_t brute_force_pair_limit = 250000;
  std::uint64_t kd_target_minimum = 20000;
  std::uint64_t kd_query_ratio = 8;
  NeighborSkin neighbor_skin;
  CellGrid cell_grid;
  KdPeriodic kd_periodic;
  SpatialBackend backend = SpatialBackend::Automatic;
  friend bool operator==(const SpatialPolicy&, const SpatialPolicy&) = default;
};

// The first invalid option, in declaration order; every option is tested
// whatever the backend. Floats are judged on their bits: -0.0 passes, a
// negative subnormal fails.
core::Result<void, SpatialError> check_policy(const SpatialPolicy& policy);

// An explicit backend unchanged; Automatic from Q query and T target atoms.
// NumericRange when Q x T leaves 64 bits.
core::Result<SpatialBackend, SpatialError> resolve_backend(const SpatialPolicy& policy,
                                                           std::uint64_t queries,
                                                           std::uint64_t targets);

}  // namespace trevanix::spatial
