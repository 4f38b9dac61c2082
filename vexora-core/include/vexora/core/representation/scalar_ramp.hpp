// ScalarRamp: a three-stop colour ramp over a scalar domain, the host-side
// twin of the GPU's property ramp.
#pragma once

#include <array>

#include "vexora/core/representation/rgba8.hpp"

namespace vexora::core {

struct ScalarRamp {
  std::array<float, 3> values{};  // increasing
  std::array<Rgba8, 3> colors{};  // colours[i] belongs to values[i]

  // The colour for `value`: `missing` when it is NaN; values outside the
  // domain, infinities included, take the colour of the nearer end. A value
  // equal to the middle stop takes the lower segment; a zero-length segment
  // gives its left colour at or below its stop and its right one above.
  // Never fails. The GPU's colour ramp follows the same rules.
  static Rgba8 sample(const ScalarRamp& ramp, Rgba8 missing, float value);
  Rgba8 sample(Rgba8 missing, float value) const { return sample(*this, missing, value); }

  // Values compare as numbers (NaN equals nothing, -0 equals 0), colours
  // channel by channel.
  friend bool operator==(const ScalarRamp&, const ScalarRamp&) = default;
};

}  // namespace vexora::core
