// Paper chain: every selected ring of sugars and nucleotides as a thin slab
// that follows the ring's atoms, coloured by how puckered the ring is.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "trevanix/core/result.hpp"
#include "trevanix/core/structure/structure.hpp"
#include "vexora/core/representation/rgba8.hpp"
#include "vexora/core/selection/atom_selection.hpp"
#include "vexora/geometry/cartoon/entity_row_limit.hpp"
#include "vexora/geometry/cartoon/ribbon_records.hpp"
#include "vexora/math/vec3.hpp"

namespace vexora::geometry {

// Appends the rings of every residue in residue order (pyranose, furanose,
// nucleotide sugar, purine six- and five-ring, pyrimidine ring, each when
// the residue's atom names call for it). Stops at the first ring atom row
// above the entity-row limit; the rings appended before stay.
trevanix::core::Result<void, EntityRowLimit> append_paper_chain(
    const trevanix::core::Structure& structure, const core::AtomSelection& selection,
    std::vector<RibbonVertex>& vertices, std::vector<std::uint32_t>& indices);

// The slab of one ring named by 5 or 6 atom names, 12 vertices and indices
// per ring atom. A ring with a missing, unselected or unpositioned atom, or
// a degenerate one, is dropped without error.
trevanix::core::Result<void, EntityRowLimit> append_named_ring(
    const trevanix::core::Structure& structure, std::uint32_t residue,
    std::span<const std::string_view> names, const core::AtomSelection& selection,
    std::vector<RibbonVertex>& vertices, std::vector<std::uint32_t>& indices);

// One flat-shaded triangle: three vertices, indices v, v+1, v+2. Does
// nothing once the vertex list holds more than 2^32 - 1 vertices.
void push_face(const math::Vec3 (&corners)[3], math::Vec3 normal, std::uint32_t entity,
               core::Rgba8 color, std::vector<RibbonVertex>& vertices,
               std::vector<std::uint32_t>& indices);

// The pucker ramp at k = truncate(100 Q), in integer arithmetic.
core::Rgba8 pucker_color(std::uint32_t k);

}  // namespace vexora::geometry
