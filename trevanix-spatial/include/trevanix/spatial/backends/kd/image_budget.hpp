// How many periodic images a kd search visits per query, and the check of
// that number against the policy's budget.
#pragma once

#include <array>
#include <cstdint>

#include "trevanix/core/result.hpp"
#include "trevanix/spatial/error/spatial_error.hpp"
#include "trevanix/spatial/periodic/periodic_box.hpp"

namespace trevanix::spatial {

using ImageReach = std::array<std::int64_t, 3>;

// reach_k = ceil(cutoff * |row k of inverse| + 1) in f64: the whole cells
// within the cutoff across axis k, plus one for the wrapped query's offset.
// InvalidCell when a reach is not finite or leaves [-2^63, 2^63).
core::Result<ImageReach, SpatialError> image_reach(const PeriodicBox& box, float cutoff);

// (2 reach_0 + 1)(2 reach_1 + 1)(2 reach_2 + 1) images must not exceed
// `maximum`: NumericRange for a negative reach or an overflowing product,
// ImageBudget{required, maximum} for too many images.
core::Result<void, SpatialError> validate_image_budget(const ImageReach& reach,
                                                       std::uint64_t maximum);

// The reach of `cutoff` in `box`, refused as `image_reach` or
// `validate_image_budget` refuse it: what every periodic search starts from.
core::Result<ImageReach, SpatialError> budgeted_image_reach(const PeriodicBox& box, float cutoff,
                                                            std::uint64_t maximum);

}  // namespace trevanix::spatial
