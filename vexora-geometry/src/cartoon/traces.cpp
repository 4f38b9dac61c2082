/*
 * Replaces the trace points as a whole while keeping the per-point lists equally long.
 */
#include "vexora/geometry/cartoon/traces.hpp"

#include <limits>
#include <utility>

namespace vexora::geometry {

void PolymerTraces::rebuild_from(std::vector<math::Vec3> new_positions,
                                 std::vector<std::uint32_t> new_atoms,
                                 std::vector<math::Vec3> new_guides,
                                 std::vector<TraceRange> new_ranges) {
  positions = std::move(new_positions);
  atoms = std::move(new_atoms);
  guides = std::move(new_guides);
  ranges = std::move(new_ranges);
  const std::size_t n = positions.size();
  // The caller supplies no codes or B-factors, so both lists are refilled to n entries, with NaN
  // marking an absent B-factor.
  secondary.assign(n, SecondaryStructure::None);
  b_factors.assign(n, std::numeric_limits<float>::quiet_NaN());
}

}  // namespace vexora::geometry
