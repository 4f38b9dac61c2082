/*
 * Works out how many periodic images a search covers along each axis and checks their total
 * against a maximum. image_reach gives the reach per axis, validate_image_budget counts the block
 * of images it spans, and budgeted_image_reach chains the two.
 */
#include "trevanix/spatial/backends/kd/image_budget.hpp"

#include <cmath>
#include <utility>

namespace trevanix::spatial {

using core::err;

core::Result<ImageReach, SpatialError> image_reach(const PeriodicBox& box, float cutoff) {
  constexpr double kTwo63 = 9223372036854775808.0;
  ImageReach reach{};
  for (int k = 0; k < 3; ++k) {
    // A cutoff of 10 with faces 25 apart gives 0.4 + 1 = 1.4, rounded up to a reach of 2.
    const double span = static_cast<double>(cutoff) * box.inverse_row_length(k) + 1.0;
    if (!std::isfinite(span)) {
      return err(SpatialError::InvalidCell{});
    }
    const double r = std::ceil(span);
    // The upper bound is strict because 2^63 itself does not fit i64, and casting it would be
    // undefined.
    if (!(r >= -kTwo63 && r < kTwo63)) {
      return err(SpatialError::InvalidCell{});
    }
    reach[k] = static_cast<std::int64_t>(r);
  }
  return reach;
}

// A reach of 2 on each axis needs 5 * 5 * 5 = 125 images; a maximum of exactly 125 still passes.
core::Result<void, SpatialError> validate_image_budget(const ImageReach& reach,
                                                       std::uint64_t maximum) {
  std::uint64_t required = 1;
  for (const std::int64_t r : reach) {
    if (r < 0) {
      return err(SpatialError::NumericRange{});
    }
    // 2r + 1 itself fits u64 for any non-negative i64.
    const std::uint64_t side = 2 * static_cast<std::uint64_t>(r) + 1;
    if (__builtin_mul_overflow(required, side, &required)) {
      return err(SpatialError::NumericRange{});
    }
  }
  if (required > maximum) {
    return err(SpatialError::ImageBudget{required, maximum});
  }
  return {};
}

core::Result<ImageReach, SpatialError> budgeted_image_reach(const PeriodicBox& box, float cutoff,
                                                            std::uint64_t maximum) {
  auto reach = image_reach(box, cutoff);
  if (!reach) {
    return reach;
  }
  if (auto budget = validate_image_budget(*reach, maximum); !budget) {
    return err(std::move(budget).error());
  }
  return reach;
}

}  // namespace trevanix::spatial
