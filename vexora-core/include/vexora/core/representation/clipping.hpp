// ClipPlaneSet: up to four world-space planes that cut geometry away, and
// whether the cut faces are closed by caps.
#pragma once

#include <array>
#include <cstdint>

namespace vexora::core {

inline constexpr std::uint8_t kMaxClipPlanes = 4;

struct ClipPlaneSet {
  // Non-zero: solid cuts show caps. A representation calls this its cap
  // flag; a caller mesh its enabled word (caps are built only when it is on).
  std::uint32_t enabled = 0;
  // (normal x, y, z, offset d); the kept side is n·p + d >= 0.
  std::array<std::array<float, 4>, kMaxClipPlanes> planes{};
  // The first `count` planes are active. More than four cannot be held, so
  // whatever fills the set refuses them first.
  std::uint8_t count = 0;

  std::uint8_t active_count() const { return count < kMaxClipPlanes ? count : kMaxClipPlanes; }

  // Floats as values (NaN equals nothing).
  friend bool operator==(const ClipPlaneSet&, const ClipPlaneSet&) = default;
};

}  // namespace vexora::core
