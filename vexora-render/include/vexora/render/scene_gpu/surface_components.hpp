// Connected components of a surface field: the host side of the GPU
// union-find that removes the pieces of a surface below a threshold (small
// cavities, detached fragments). The state lives beside its field, is built
// with it and computed once, between the erosion and the normals.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "trevanix/core/result.hpp"
#include "vexora/render/error.hpp"

namespace vexora::render {

// The policy the program reads (48 bytes).
struct ComponentConfig {
  std::array<std::uint32_t, 4> dimensions{};  // nx, ny, nz, 0
  // metric kind (0 keep all, 1 area, 2 volume, 3 voxels, 4 keep none),
  // polarity (1: inside is field >= isolevel), minimum voxel count, 0
  std::array<std::uint32_t, 4> metric{};
  std::array<float, 4> values{};  // isolevel, cell size, threshold, 0

  friend bool operator==(const ComponentConfig&, const ComponentConfig&) = default;
};
static_assert(sizeof(ComponentConfig) == 48);

inline constexpr std::uint32_t kComponentMetricKeepNone = 4;
// The outside value a removed voxel takes in a distance field.
inline constexpr float kComponentOutsideDistance = 64.0f;

template <class T>
using ComponentResult = trevanix::core::Result<T, RenderError>;

// nx · ny · nz; fails when the labels, which are u32 voxel indices, cannot
// hold it.
ComponentResult<std::uint32_t> voxel_count(const std::array<std::uint32_t, 3>& grid);

// The f32 a threshold is compared in: the shortest text that reads back as
// the f64, read as f32. Too large for f32 fails; too small rounds to zero.
ComponentResult<float> finite_f32(double value);

// The policy for a threshold of `kind` (1 area, 2 volume, 3 voxel count)
// with its 64-bit payload (the f64's bits for 1 and 2).
ComponentResult<ComponentConfig> component_config(const std::array<std::uint32_t, 3>& grid,
                                                  bool gaussian, std::uint64_t kind,
                                                  std::uint64_t payload, float cell,
                                                  float isolevel);

// Bytes of the parents (4 per voxel) and statistics (8 per voxel) buffers,
// checked against the device's storage-binding limit before anything is
// allocated.
ComponentResult<std::array<std::uint64_t, 2>> component_scratch_bytes(std::uint64_t voxels,
                                                                      std::uint64_t limit);

// The number of pointer-jumping passes that flatten any chain of `voxels`
// links: the bit length of max(voxels, 1).
std::uint32_t component_compress_passes(std::uint32_t voxels);

}  // namespace vexora::render
