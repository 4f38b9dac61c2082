// VolumeParameters: how a representation of kind Volume draws its grid: the
// transfer function, the render mode and the ray-marching settings. The
// renderer sanitises every number (non-finite values take defaults).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "vexora/core/representation/rgba8.hpp"

namespace vexora::core {

inline constexpr std::size_t kMaxTransferPoints = 8;

struct TransferPoint {
  float value = 0.0f;
  Rgba8 color;
  float opacity = 0.0f;

  friend bool operator==(const TransferPoint&, const TransferPoint&) = default;
};

// A voxel box: first voxel and one past the last, per axis.
struct VolumeCrop {
  std::array<std::uint32_t, 3> minimum{};
  std::array<std::uint32_t, 3> maximum{};

  friend bool operator==(const VolumeCrop&, const VolumeCrop&) = default;
};

struct VolumeParameters {
  // 0 direct, 1 isosurface, 2 medium, 3 slice, 4 liquid; other values draw
  // as an isosurface.
  std::uint32_t render_mode = 0;
  float isovalue = std::numeric_limits<float>::quiet_NaN();
  float density_scale = 2.0f;
  float sampling_step = 0.65f;  // in voxels
  std::array<TransferPoint, kMaxTransferPoints> transfer{};
  std::uint8_t transfer_count = 0;  // at most kMaxTransferPoints
  std::optional<VolumeCrop> crop;
  std::optional<std::array<float, 4>> slice_plane;  // world normal xyz, offset w

  friend bool operator==(const VolumeParameters&, const VolumeParameters&) = default;
};

}  // namespace vexora::core
