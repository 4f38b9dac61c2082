#include "vexora/core/representation/scalar_ramp.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vexora::core {

namespace {

std::uint8_t mix_channel(std::uint8_t low, std::uint8_t high, float t) {
  const float a = static_cast<float>(low);
  const float b = static_cast<float>(high);
  const float x = (b - a) * t + a;
  // A NaN t (equal stop values) lands here and gives 0, as the GPU does.
  if (!std::isfinite(x)) return 0;
  return static_cast<std::uint8_t>(std::min(std::max(x, 0.0f), 255.0f) + 0.5f);
}

}  // namespace

Rgba8 ScalarRamp::sample(const ScalarRamp& ramp, Rgba8 missing, float value) {
  if (std::isnan(value)) return missing;
  const bool upper = value > ramp.values[1];
  const std::size_t lo = upper ? 1 : 0;
  const float start = ramp.values[lo];
  const float end = ramp.values[lo + 1];
  // The ends are decided by comparison, not division: an infinite value
  // takes the colour of its end, and a zero-length segment takes its left
  // stop at or below its start and its right one above, dividing by nothing.
  float t = 0.0f;
  if (value <= start) {
    t = 0.0f;
  } else if (value >= end) {
    t = 1.0f;
  } else {
    t = std::min((value - start) / (end - start), 1.0f);
  }
  const Rgba8 a = ramp.colors[lo];
  const Rgba8 b = ramp.colors[lo + 1];
  return Rgba8{mix_channel(a.r, b.r, t), mix_channel(a.g, b.g, t), mix_channel(a.b, b.b, t),
               mix_channel(a.a, b.a, t)};
}

}  // namespace vexora::core
