/*
 * Decides whether a bound density grid fits its descriptor and whether its numbers are usable. The
 * full check runs from cheap tests on the grid's shape to one pass over the values, then derives
 * the value range, the brick counts and the per-brick bounds that volume lowering takes over.
 */
#include "vexora/api/science/density_check.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <span>
#include <string_view>
#include <utility>

#include "vexora/core/volume/empty_space_bounds.hpp"

namespace vexora::api {

using trevanix::core::err;

bool matches_descriptor(const DensityBinding& binding, const VolumeSpec& volume) {
  // Comparing bit patterns makes the match exact: 0.0 and -0.0 differ here, while two NaNs with
  // the same bits match.
  const auto same_bits = [](const std::array<float, 3>& a, const std::array<float, 3>& b) {
    for (std::size_t i = 0; i < 3; ++i) {
      if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
    }
    return true;
  };
  return binding.dimensions == volume.dimensions && same_bits(binding.spacing, volume.spacing) &&
         same_bits(binding.origin, volume.origin);
}

trevanix::core::Result<CheckedDensity, Error> check_density(const DensityBinding& binding) {
  const auto volume_error = [](std::string_view reason) {
    return Error(core::CoreError::invalid_density_volume(reason));
  };
  const auto& s = binding.spacing;
  const auto& o = binding.origin;
  const auto& d = binding.dimensions;
  if (!std::isfinite(o[0]) || !std::isfinite(o[1]) || !std::isfinite(o[2]) ||
      !std::isfinite(s[0]) || !std::isfinite(s[1]) || !std::isfinite(s[2]) ||
      !(std::min({s[0], s[1], s[2]}) > 0.0f)) {
    return err(volume_error("origin and positive spacing must be finite"));
  }
  for (const std::uint32_t n : d) {
    if (n < 2 || n > 65535) return err(volume_error("dimensions must be between 2 and 65535"));
  }
  const std::span<const float> values =
      binding.values ? std::span<const float>(*binding.values) : std::span<const float>();
  // Widening the first factor keeps the product in 64 bits; the largest grid, 65535 cubed, is
  // about 2.8e14 and would overflow 32 bits. A null value list counts as zero values and fails
  // here, as the smallest grid needs 8.
  if (values.size() != std::uint64_t{d[0]} * d[1] * d[2]) {
    return err(volume_error("value count does not match dimensions"));
  }
  const float determinant = s[0] * s[1] * s[2];
  // Positive spacings can still multiply to almost nothing: 0.001 on each axis gives about 1e-9
  // and is refused.
  if (!std::isfinite(determinant) || !(std::fabs(determinant) > 1e-8f)) {
    return err(volume_error("voxel transform must be finite and invertible"));
  }
  CheckedDensity checked;
  checked.minimum = std::numeric_limits<float>::infinity();
  checked.maximum = -std::numeric_limits<float>::infinity();
  for (const float v : values) {
    if (!std::isfinite(v)) return err(volume_error("density values must be finite"));
    checked.minimum = std::min(checked.minimum, v);
    checked.maximum = std::max(checked.maximum, v);
  }
  // Rounds up to bricks of 8 voxels per axis, so 8 voxels need one brick and 9 need two.
  checked.bricks = {(d[0] + 7) / 8, (d[1] + 7) / 8, (d[2] + 7) / 8};
  auto bounds = core::build_empty_space_bounds(d, checked.bricks, values);
  if (!bounds) return err(Error(std::move(bounds).error()));
  checked.brick_bounds = std::make_shared<const std::vector<float>>(std::move(bounds).value());
  return checked;
}

}  // namespace vexora::api
