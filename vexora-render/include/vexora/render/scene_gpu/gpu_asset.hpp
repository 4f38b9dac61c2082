// GpuAsset: one immutable upload of a placed structure's geometry (its
// coordinates and its atom hierarchy) into the asset arena. It is shared by
// reference count between the GPU scene's asset list and every GpuStructure
// that draws it, and named by (dataset, coordinate revision, content hash):
// two placements of the same content share one upload.
#pragma once

#include <cstdint>
#include <span>

#include "vexora/core/dataset/asset.hpp"
#include "vexora/gpu/residency/paged_arena.hpp"
#include "vexora/math/vec3.hpp"

namespace vexora::render {

struct GpuAsset {
  std::uint64_t dataset = 0;
  std::uint64_t coordinate_revision = 0;
  std::uint64_t content_hash = 0;
  gpu::ArenaAllocation coordinates;  // 12 bytes per atom
  gpu::ArenaAllocation bvh_nodes;    // 32 bytes per node
  gpu::ArenaAllocation bvh_indices;  // primitive table, then escape links
  std::uint64_t bytes = 0;           // pages of the three allocations x 256
};

inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

// FNV-1a 64, byte-wise, continuing from `state`.
std::uint64_t fnv1a64(std::uint64_t state, std::span<const std::byte> bytes);

// The content hash of a placement: FNV-1a 64 over the coordinate bytes (12
// per atom, as the provider returns them) followed by the six topology
// arrays of the asset, in this order: the element column (u16 per atom), the
// residue column (u32 per atom), the provider's bonds (atom a u32, atom b
// u32, aromatic u8 per bond, packed without padding), then the hierarchy's
// residue-atom, chain-residue and model-chain offsets (u32 each).
std::uint64_t asset_content_hash(std::span<const math::Vec3> coordinates,
                                 const core::StructureAsset& asset);

}  // namespace vexora::render
