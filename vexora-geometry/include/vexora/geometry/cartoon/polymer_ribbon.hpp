// append_ribbon: sweeps one run of trace points into a RibbonMesh along a
// uniform Catmull-Rom spline with adaptive subdivision, parallel-transported
// frames and a per-profile, per-code cross-section of eight vertices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "vexora/geometry/cartoon/ribbon_mesh.hpp"

namespace vexora::geometry {

// Appends to the mesh's vertex, index and deformation lists (the scratch
// lists are cleared first). `radius_base` is the run's first point in the
// mesh's trace list, `point_count` bounds the radius-source indices; without
// a base every vertex gets no radius source. Only the Twister profile reads
// `guides`. Never fails: degenerate input gives less geometry.
void append_ribbon(std::span<const math::Vec3> positions, std::span<const std::uint32_t> atoms,
                   std::span<const SecondaryStructure> secondary,
                   std::optional<std::uint32_t> radius_base, std::size_t point_count,
                   std::span<const math::Vec3> guides, RibbonMesh& mesh, const RibbonStyle& style);

// Steps of one span for a subdivision need: doubles from 1 while the need
// exceeds it, capped at max(max_subdivisions, 1).
std::uint32_t subdivision_steps(float need, std::uint8_t max_subdivisions);

}  // namespace vexora::geometry
