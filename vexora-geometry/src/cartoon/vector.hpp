// Vector arithmetic of the cartoon builders, in 32-bit floats with the
// operand order written out, so results match the GPU's re-evaluation.
#pragma once

#include <cmath>
#include <optional>

#include "vexora/math/vec3.hpp"

namespace vexora::geometry::detail {

using math::Vec3;

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(float s, Vec3 a) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator/(Vec3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length_squared(Vec3 a) { return dot(a, a); }
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }

// Fails when 1/|v| is not a finite positive number (zero, tiny, infinite or
// NaN vectors).
inline std::optional<Vec3> normalize(Vec3 v) {
  const float inv = 1.0f / length(v);
  if (!std::isfinite(inv) || !(inv > 0.0f)) return std::nullopt;
  return v * inv;
}
inline Vec3 normalize_or(Vec3 v, Vec3 fallback) {
  const auto n = normalize(v);
  return n ? *n : fallback;
}

}  // namespace vexora::geometry::detail
