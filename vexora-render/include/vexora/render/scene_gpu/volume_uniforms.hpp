// VolumeUniforms: the 608-byte uniform record (group 2, binding 1) of one
// density-volume representation: its grid placement, value range, sampling,
// transfer function, clipping, crop, slice plane and material.
// Byte-exact with the WGSL struct of "volume/density_volume.wgsl".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "vexora/core/representation/representation.hpp"
#include "vexora/core/scene/state.hpp"
#include "vexora/math/mat4.hpp"

namespace vexora::render {

// Voxels per edge of an empty-space cell.
inline constexpr std::uint32_t kEmptySpaceCell = 8;

struct alignas(16) VolumeUniforms {
  std::array<float, 16> voxel_to_world{};
  std::array<float, 16> world_to_voxel{};
  std::array<std::uint32_t, 4> dimensions{};              // nx, ny, nz, cell edge
  std::array<std::uint32_t, 4> empty_space_dimensions{};  // cells x, y, z, 0
  std::array<float, 4> scalar{};    // range min, range max, level, opacity
  std::array<float, 4> sampling{};  // extinction, step in voxels, voxel size, 0
  std::array<std::array<float, 4>, 8> transfer_values{};  // value, opacity, 0, 0
  std::array<std::array<float, 4>, 8> transfer_colors{};  // RGBA / 255
  std::array<std::uint32_t, 4> transfer_meta{};           // count, render mode, 0, 0
  std::array<std::array<float, 4>, 4> clip_planes{};
  std::array<std::uint32_t, 4> clip_meta{};  // plane count, cap flag, 0, 0
  std::array<std::uint32_t, 4> crop_minimum{};
  std::array<std::uint32_t, 4> crop_maximum{};
  std::array<float, 4> slice_plane{};
  std::array<float, 4> material{};  // roughness, specular, model code, strength

  static VolumeUniforms from_parts(const math::Mat4& voxel_to_world,
                                   const std::array<std::uint32_t, 3>& dimensions,
                                   const std::array<std::uint32_t, 3>& cells, float range_min,
                                   float range_max, const core::Representation& representation);

  // An occupancy grid drawn like a caller grid: placed by the structure's
  // model matrix after the grid's voxel-to-model matrix, over the value
  // range (0, maximum).
  static VolumeUniforms new_occupancy(const core::OccupancySource& grid,
                                      const core::PlacedStructure& structure,
                                      const core::Representation& representation);

  std::array<std::byte, 608> bytes() const;
};

// Empty-space cells along an axis of n voxels, without overflow.
std::uint32_t empty_space_cells(std::uint32_t n);

// The cells of an occupancy grid along an axis of n voxels: ceil(n / 8),
// held at 0x1FFFFFFF for the top seven values, whose grids the build refuses.
std::uint32_t occupancy_cells(std::uint32_t n);

static_assert(sizeof(VolumeUniforms) == 608);
static_assert(offsetof(VolumeUniforms, world_to_voxel) == 64);
static_assert(offsetof(VolumeUniforms, dimensions) == 128);
static_assert(offsetof(VolumeUniforms, empty_space_dimensions) == 144);
static_assert(offsetof(VolumeUniforms, scalar) == 160);
static_assert(offsetof(VolumeUniforms, sampling) == 176);
static_assert(offsetof(VolumeUniforms, transfer_values) == 192);
static_assert(offsetof(VolumeUniforms, transfer_colors) == 320);
static_assert(offsetof(VolumeUniforms, transfer_meta) == 448);
static_assert(offsetof(VolumeUniforms, clip_planes) == 464);
static_assert(offsetof(VolumeUniforms, clip_meta) == 528);
static_assert(offsetof(VolumeUniforms, crop_minimum) == 544);
static_assert(offsetof(VolumeUniforms, crop_maximum) == 560);
static_assert(offsetof(VolumeUniforms, slice_plane) == 576);
static_assert(offsetof(VolumeUniforms, material) == 592);

}  // namespace vexora::render
