// Nucleic-acid base slabs: a flat box over each selected nucleotide's base
// rings and a thin stick from the glycosidic nitrogen to the slab.
#pragma once

#include <cstdint>
#include <vector>

#include "trevanix/core/result.hpp"
#include "trevanix/core/structure/structure.hpp"
#include "vexora/core/selection/atom_selection.hpp"
#include "vexora/geometry/cartoon/entity_row_limit.hpp"
#include "vexora/geometry/cartoon/ribbon_records.hpp"
#include "vexora/math/vec3.hpp"

namespace vexora::geometry {

// Appends a box of centre `center` and half-edge vectors a, b, c: six faces
// (c+, c-, a+, a-, b+, b-) of four vertices and six indices, grey, static.
// A face along a zero axis is skipped.
void push_box(math::Vec3 center, math::Vec3 half_a, math::Vec3 half_b, math::Vec3 half_c,
              std::uint32_t entity, std::vector<RibbonVertex>& vertices,
              std::vector<std::uint32_t>& indices);

// Appends slab and stick of every selected nucleotide (entity: its C1'
// atom). Stops at the first C1' row above the entity-row limit; what was
// appended before stays.
trevanix::core::Result<void, EntityRowLimit> append_base_slabs(
    const trevanix::core::Structure& structure, const core::AtomSelection& selection,
    std::vector<RibbonVertex>& vertices, std::vector<std::uint32_t>& indices);

}  // namespace vexora::geometry
