// The checks a bound density grid must pass before it is placed in a store,
// and what they establish: the value range and the brick bounds. The live
// scene runs them once when a grid is bound and keeps the result with the
// binding, so a resolution places the grid without reading its values again.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/science/bindings.hpp"
#include "vexora/api/science/specs.hpp"

namespace vexora::api {

// The largest grid a binding may hold, in voxels: 4 GiB of 32-bit values.
// Each axis is also limited to 2 to 65535 points by the grid checks.
inline constexpr std::uint64_t kMaxDensityValues = std::uint64_t{1} << 30;

struct CheckedDensity {
  float minimum = 0;
  float maximum = 0;
  std::array<std::uint32_t, 3> bricks{};  // per axis, (n + 7) / 8
  std::shared_ptr<const std::vector<float>> brick_bounds;  // (min, max) per 8^3 brick
};

// Whether the binding's dimensions, spacing and origin equal the volume's
// bit for bit (0.0 and -0.0 differ).
bool matches_descriptor(const DensityBinding& binding, const VolumeSpec& volume);

// The grid's own checks, in order, each failing with the core error
// "invalid density volume: {}": finite origin and positive finite spacing,
// every dimension 2 to 65535, one value per voxel, an invertible voxel
// transform, finite values. Reads every value once.
trevanix::core::Result<CheckedDensity, Error> check_density(const DensityBinding& binding);

}  // namespace vexora::api
