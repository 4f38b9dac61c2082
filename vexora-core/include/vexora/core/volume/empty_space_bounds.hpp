// Empty-space bounds of a density grid: the smallest and largest sample of
// every 8 x 8 x 8 brick, so the volume renderer can skip bricks whose value
// range cannot contribute.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/core/storage/error.hpp"

namespace vexora::core {

// One (min, max) pair per brick, bricks x fastest, then y, then z. Each
// brick folds the voxels [8i, min(n, 8i + 9)) per axis (neighbours share one
// layer), skipping positions beyond the sample list and NaN samples; a brick
// without a sample holds (+inf, -inf). Brick counts are not checked against
// the dimensions. Fails, before allocating, when nx·ny·nz or 2·bx·by·bz
// leaves the 64-bit index space or the result cannot be reserved.
trevanix::core::Result<std::vector<float>, CoreError> build_empty_space_bounds(
    std::array<std::uint32_t, 3> dimensions, std::array<std::uint32_t, 3> bricks,
    std::span<const float> samples);

}  // namespace vexora::core
