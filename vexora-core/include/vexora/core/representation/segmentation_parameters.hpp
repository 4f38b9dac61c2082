// SegmentationParameters: how a representation of kind Segmentation draws
// its label grid: a colour and opacity per label (a label without a style
// is not drawn), an optional slice, crop box and the ray-marching settings.
// The renderer sanitises every number (non-finite values take defaults).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "vexora/core/representation/rgba8.hpp"
#include "vexora/core/representation/volume_parameters.hpp"

namespace vexora::core {

struct SegmentStyle {
  std::uint32_t label = 0;
  Rgba8 color;
  float opacity = 1.0f;

  friend bool operator==(const SegmentStyle&, const SegmentStyle&) = default;
};

struct SegmentationParameters {
  // In caller order: a later style of the same label replaces an earlier one.
  std::vector<SegmentStyle> styles;
  std::optional<std::array<float, 4>> slice_plane;  // world normal xyz, offset w
  std::optional<VolumeCrop> crop;
  float opacity_scale = 1.0f;
  float sampling_step = 0.65f;  // in voxels

  friend bool operator==(const SegmentationParameters&, const SegmentationParameters&) = default;
};

}  // namespace vexora::core
