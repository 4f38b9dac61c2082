// Narrowing a box computation's f64 result back to an f32 coordinate.
#pragma once

namespace trevanix::spatial {

inline constexpr double kLargestF32 = 3.4028234663852886e38;

// NaN stays NaN; a magnitude above the largest finite f32 becomes an
// infinity of its sign (a plain cast would round values just above it down
// to the largest finite f32); anything else rounds to nearest.
inline float narrow_to_f32(double value) {
  if (value != value) {
    return static_cast<float>(value);
  }
  if (value > kLargestF32) {
    return __builtin_inff();
  }
  if (value < -kLargestF32) {
    return -__builtin_inff();
  }
  return static_cast<float>(value);
}

}  // namespace trevanix::spatial
