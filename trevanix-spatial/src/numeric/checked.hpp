// Checked conversions and count arithmetic of the grid sizing: every failure
// is a NumericRange error, never a wrapped count.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace trevanix::spatial::numeric {

inline constexpr double kTwo64 = 18446744073709551616.0;

// floor(t) as u64 when it is finite, above -1 and below 2^64.
inline std::optional<std::uint64_t> floor_to_u64(double t) {
  const double f = std::floor(t);
  if (!std::isfinite(f) || !(f > -1.0) || !(f < kTwo64)) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(f);
}

inline std::optional<std::uint64_t> mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) {
    return std::nullopt;
  }
  return r;
}

inline std::optional<std::uint64_t> add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) {
    return std::nullopt;
  }
  return r;
}

}  // namespace trevanix::spatial::numeric
