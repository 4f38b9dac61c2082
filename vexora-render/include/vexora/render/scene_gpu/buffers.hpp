// CullCounts: the 40-byte uniform block that parameterises the culling pass
// for one visibility set, the CullCountInput it is made from, and the
// culling mode chosen from a record set's counts.
//
// The block is declared byte for byte in the culling shader (and as the
// geometry shaders' visual cull counts), so its layout is fixed here by
// static_asserts rather than left to the compiler.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vexora/core/representation/kind.hpp"

namespace vexora::render {

// Below this many atoms a set is plainly frustum-culled.
inline constexpr std::uint32_t kTileCullingAtoms = 131072;
// Point sampling stops paying off from this many atoms.
inline constexpr std::uint32_t kPointSamplingAtomLimit = 16777216;
// Atoms per sampling step of the point culling.
inline constexpr std::uint32_t kPointSamplingGroup = 65536;

// Culling modes: 0 frustum culling; 1 one winning atom per 8 x 8-pixel tile
// for atoms of at most 8 pixels radius; 2 sampled point culling.
inline constexpr std::uint32_t kCullFrustum = 0;
inline constexpr std::uint32_t kCullTiles = 1;
inline constexpr std::uint32_t kCullSampledPoints = 2;

inline std::uint32_t culling_mode(std::uint32_t atoms, std::uint32_t bonds,
                                  core::RepresentationKind kind) {
  if (atoms < kTileCullingAtoms) return kCullFrustum;
  if (kind == core::RepresentationKind::Points && bonds == 0 && atoms < kPointSamplingAtomLimit) {
    return kCullSampledPoints;
  }
  return kCullTiles;
}

// The stride of the point sampling in mode 2, max(1, ceil(atoms / 65,536));
// every other mode visits every atom.
inline std::uint32_t point_sampling_stride(std::uint32_t atoms, std::uint32_t mode) {
  if (mode != kCullSampledPoints) return 1;
  const std::uint32_t groups =
      atoms / kPointSamplingGroup + (atoms % kPointSamplingGroup != 0 ? 1u : 0u);
  return groups == 0 ? 1u : groups;
}

// What a visibility set's uniform block must hold.
struct CullCountInput {
  std::uint32_t atoms = 0;
  std::uint32_t bonds = 0;
  std::uint32_t lod = 0;
  float bond_break_length = 0.0f;
  std::uint32_t atom_bvh_nodes = 0;
  std::uint32_t atom_bvh_indices = 0;
  std::uint32_t bond_bvh_nodes = 0;
  std::uint32_t bond_bvh_indices = 0;
  std::uint8_t visual = 0;
};

// Whether the block written from `written` still holds `wanted`. The break
// length is compared as a float on purpose: a NaN never equals itself, so a
// NaN break length is rewritten every call rather than trusted.
inline bool same_cull_input(const CullCountInput& written, const CullCountInput& wanted) {
  return written.atoms == wanted.atoms && written.bonds == wanted.bonds &&
         written.lod == wanted.lod && written.bond_break_length == wanted.bond_break_length &&
         written.atom_bvh_nodes == wanted.atom_bvh_nodes &&
         written.atom_bvh_indices == wanted.atom_bvh_indices &&
         written.bond_bvh_nodes == wanted.bond_bvh_nodes &&
         written.bond_bvh_indices == wanted.bond_bvh_indices && written.visual == wanted.visual;
}

inline constexpr std::size_t kCullCountsBytes = 40;

struct CullCounts {
  std::uint32_t atoms = 0;
  std::uint32_t bonds = 0;
  std::uint32_t lod_enabled = 0;
  std::uint32_t padding_b = 1;
  float bond_break_length = 0.0f;  // <= 0 keeps every bond
  std::uint32_t visual_enabled = 0;
  std::uint32_t atom_bvh_nodes = 0;
  std::uint32_t atom_bvh_indices = 0;  // primitive indices plus escape links
  std::uint32_t bond_bvh_nodes = 0;
  std::uint32_t bond_bvh_indices = 0;

  static CullCounts from(const CullCountInput& input) {
    CullCounts out;
    out.atoms = input.atoms;
    out.bonds = input.bonds;
    out.lod_enabled = input.lod;
    out.padding_b = point_sampling_stride(input.atoms, input.lod);
    out.bond_break_length = input.bond_break_length;
    out.visual_enabled = input.visual != 0 ? 1u : 0u;
    out.atom_bvh_nodes = input.atom_bvh_nodes;
    out.atom_bvh_indices = input.atom_bvh_indices;
    out.bond_bvh_nodes = input.bond_bvh_nodes;
    out.bond_bvh_indices = input.bond_bvh_indices;
    return out;
  }

  // The block as the shader reads it (little-endian words).
  std::array<std::byte, kCullCountsBytes> bytes() const {
    std::array<std::byte, kCullCountsBytes> out{};
    std::memcpy(out.data(), this, kCullCountsBytes);
    return out;
  }
};
static_assert(sizeof(CullCounts) == kCullCountsBytes);
static_assert(offsetof(CullCounts, atoms) == 0);
static_assert(offsetof(CullCounts, bonds) == 4);
static_assert(offsetof(CullCounts, lod_enabled) == 8);
static_assert(offsetof(CullCounts, padding_b) == 12);
static_assert(offsetof(CullCounts, bond_break_length) == 16);
static_assert(offsetof(CullCounts, visual_enabled) == 20);
static_assert(offsetof(CullCounts, atom_bvh_nodes) == 24);
static_assert(offsetof(CullCounts, atom_bvh_indices) == 28);
static_assert(offsetof(CullCounts, bond_bvh_nodes) == 32);
static_assert(offsetof(CullCounts, bond_bvh_indices) == 36);
static_assert(std::endian::native == std::endian::little);

}  // namespace vexora::render
