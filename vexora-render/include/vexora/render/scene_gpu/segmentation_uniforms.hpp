// SegmentationUniforms: the 320-byte uniform record (group 2, binding 1) of
// one categorical segmentation representation: its grid placement,
// sampling, style-table description, clipping, crop, slice plane and
// material. Byte-exact with the WGSL struct of
// "segmentation/segmentation.wgsl".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "vexora/core/representation/representation.hpp"
#include "vexora/core/scene/records.hpp"
#include "vexora/render/scene_gpu/segment_lookup.hpp"

namespace vexora::render {

struct alignas(16) SegmentationUniforms {
  std::array<float, 16> voxel_to_world{};
  std::array<float, 16> world_to_voxel{};
  std::array<std::uint32_t, 4> dimensions{};  // nx, ny, nz, 0
  // opacity scale, step in voxels, voxel size, 1 with a slice plane
  std::array<float, 4> sampling{};
  // hashed, entry count, largest label, source id
  std::array<std::uint32_t, 4> lookup{};
  std::array<std::array<float, 4>, 4> clip_planes{};
  std::array<std::uint32_t, 4> clip_meta{};  // plane count, cap flag, 0, 0
  std::array<std::uint32_t, 4> crop_minimum{};
  std::array<std::uint32_t, 4> crop_maximum{};
  std::array<float, 4> slice_plane{};
  std::array<float, 4> material{};  // roughness, specular, model code, strength

  static SegmentationUniforms from(const core::StoredSegmentation& segmentation,
                                   const core::Representation& representation,
                                   std::uint32_t source_id, const SegmentLookup& lookup);

  std::array<std::byte, 320> bytes() const;
};

static_assert(sizeof(SegmentationUniforms) == 320);
static_assert(offsetof(SegmentationUniforms, world_to_voxel) == 64);
static_assert(offsetof(SegmentationUniforms, dimensions) == 128);
static_assert(offsetof(SegmentationUniforms, sampling) == 144);
static_assert(offsetof(SegmentationUniforms, lookup) == 160);
static_assert(offsetof(SegmentationUniforms, clip_planes) == 176);
static_assert(offsetof(SegmentationUniforms, clip_meta) == 240);
static_assert(offsetof(SegmentationUniforms, crop_minimum) == 256);
static_assert(offsetof(SegmentationUniforms, crop_maximum) == 272);
static_assert(offsetof(SegmentationUniforms, slice_plane) == 288);
static_assert(offsetof(SegmentationUniforms, material) == 304);

}  // namespace vexora::render
