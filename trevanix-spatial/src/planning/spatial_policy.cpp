#include "trevanix/spatial/planning/spatial_policy.hpp"

#include <bit>
#include <cmath>

namespace trevanix::spatial {

using core::err;

namespace {

// Finite and without the sign bit, except that -0.0 counts as zero: a
// comparison `x < 0` would let a negative subnormal through on a target that
// flushes denormals, so the sign is read from the bits.
bool finite_not_negative(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  if (!std::isfinite(value)) {
    return false;
  }
  return (bits & 0x80000000U) == 0 || bits == 0x80000000U;
}

}  // namespace

core::Result<void, SpatialError> check_policy(const SpatialPolicy& policy) {
  const auto invalid = [](SpatialOption option) { return err(SpatialError::InvalidOption{option}); };
  if (policy.brute_force_pair_limit == 0) {
    return invalid(SpatialOption::BruteForcePairLimit);
  }
  if (policy.kd_target_minimum == 0) {
    return invalid(SpatialOption::KdTargetMinimum);
  }
  if (policy.kd_query_ratio == 0) {
    return invalid(SpatialOption::KdQueryRatio);
  }
  if (!finite_not_negative(policy.neighbor_skin.cutoff_ratio)) {
    return invalid(SpatialOption::NeighborSkinCutoffRatio);
  }
  if (!finite_not_negative(policy.neighbor_skin.minimum)) {
    return invalid(SpatialOption::NeighborSkinMinimum);
  }
  if (policy.cell_grid.maximum_cell_count == 0) {
    return invalid(SpatialOption::CellGridMaximumCellCount);
  }
  const float growth = policy.cell_grid.edge_growth_factor;
  if (!std::isfinite(growth) || !(growth > 1.0F)) {
    return invalid(SpatialOption::CellGridEdgeGrowthFactor);
  }
  if (policy.kd_periodic.maximum_image_count == 0) {
    return invalid(SpatialOption::KdPeriodicMaximumImageCount);
  }
  return {};
}

core::Result<SpatialBackend, SpatialError> resolve_backend(const SpatialPolicy& policy,
                                                           std::uint64_t queries,
                                                           std::uint64_t targets) {
  if (policy.backend != SpatialBackend::Automatic) {
    return policy.backend;
  }
  std::uint64_t pairs = 0;
  if (__builtin_mul_overflow(queries, targets, &pairs)) {
    return err(SpatialError::NumericRange{});
  }
  if (pairs <= policy.brute_force_pair_limit) {
    return SpatialBackend::BruteForce;
  }
  if (targets < policy.kd_target_minimum) {
    return SpatialBackend::CellList;
  }
  // A zero ratio never gets here in a checked policy; treat it as no kd-tree
  // rather than divide by zero.
  if (policy.kd_query_ratio != 0 && queries < targets / policy.kd_query_ratio) {
    return SpatialBackend::KdTree;
  }
  return SpatialBackend::CellList;
}

}  // namespace trevanix::spatial
