// The bond hierarchy of a record set, packed for the quality tracing: one
// u32 array holding the hierarchy's nodes, its primitive table, its escape
// links and then the set's bond records, so a shader needs one binding and
// two counts to walk it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vexora/core/scene/atom_packing.hpp"
#include "vexora/math/bounds/bvh.hpp"
#include "vexora/math/vec3.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"
#include "vexora/render/scene_gpu/bond_record.hpp"

namespace vexora::render {

// The box of each bond: the spheres of |radius| around both ends at every
// given frame of coordinates (one frame, or the two resident frames of a
// trajectory). An end beyond a frame or with a non-finite position adds
// nothing there; a radius beyond the largest finite float leaves it empty.
void bond_boxes(std::span<const core::AtomGpu> atoms, std::span<const BondGpu> bonds,
                std::span<const std::span<const math::Vec3>> frames, std::vector<math::Aabb>& out);

struct PackedBondHierarchy {
  std::uint32_t nodes = 0;    // N
  std::uint32_t indices = 0;  // K primitive words + N escapes
  std::vector<std::uint32_t> words;  // empty without a node
};

// Builds the hierarchy over `boxes` (bounds and keys on the pool from
// 65,536 boxes) and packs it with the bond records.
RenderResult<void> pack_bond_hierarchy(std::span<const math::Aabb> boxes,
                                       std::span<const BondGpu> bonds,
                                       math::BvhBuildScratch& scratch, PackedBondHierarchy& out);

}  // namespace vexora::render
