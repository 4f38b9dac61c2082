// SurfaceScalarOverlay: a scalar field coloured onto a molecular surface
// through a three-stop ramp. Only the shape and equality are fixed here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "vexora/core/representation/scalar_ramp.hpp"

namespace vexora::core {

struct SurfaceScalarOverlay {
  float value = 0.0f;
  std::uint32_t index = 0;       // the source handle's index
  std::uint32_t generation = 0;  // the source handle's generation
  ScalarRamp ramp;
  std::optional<std::array<float, 2>> range;

  // Floats as numbers (NaN equals nothing), handle and colours exactly;
  // both ranges absent or both present and equal.
  friend bool operator==(const SurfaceScalarOverlay&, const SurfaceScalarOverlay&) = default;
};

}  // namespace vexora::core
