// Aabb: an axis-aligned box of three f32 per corner. The empty box has
// min +inf and max -inf on every axis, so widening it by anything gives that
// thing; callers test emptiness on the x axis alone (min.x > max.x).
#pragma once

#include <cmath>
#include <initializer_list>
#include <limits>
#include <span>

#include "vexora/math/vec3.hpp"

namespace vexora::math {

inline bool is_finite(const Vec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

struct Aabb {
  Vec3 min{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
           std::numeric_limits<float>::infinity()};
  Vec3 max{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
           -std::numeric_limits<float>::infinity()};

  static Aabb empty() { return Aabb{}; }

  bool is_empty() const { return min.x > max.x; }

  // A hierarchy primitive: only the x axis is tested for order, all six
  // values for finiteness.
  bool is_usable() const { return !(min.x > max.x) && is_finite(min) && is_finite(max); }

  // Componentwise min and max; a NaN coordinate in `p` loses every compare,
  // so callers that must skip non-finite points test first.
  void widen(const Vec3& p) {
    if (p.x < min.x) min.x = p.x;
    if (p.y < min.y) min.y = p.y;
    if (p.z < min.z) min.z = p.z;
    if (p.x > max.x) max.x = p.x;
    if (p.y > max.y) max.y = p.y;
    if (p.z > max.z) max.z = p.z;
  }
  void widen(const Aabb& b) {
    widen(b.min);
    widen(b.max);
  }

  // Half of the longest side; NaN sides lose.
  float half_extent() const {
    float h = 0.0f;
    const float sides[3] = {(max.x - min.x) / 2.0f, (max.y - min.y) / 2.0f, (max.z - min.z) / 2.0f};
    bool first = true;
    for (float s : sides) {
      if (first || s > h) {
        if (!std::isnan(s)) {
          h = s;
          first = false;
        }
      }
    }
    return h;
  }

  // Box of the finite points; the empty box when none is finite.
  static Aabb from_points(std::span<const Vec3> points) {
    Aabb box;
    for (const Vec3& p : points) {
      if (is_finite(p)) box.widen(p);
    }
    return box;
  }

  friend bool operator==(const Aabb&, const Aabb&) = default;
};

}  // namespace vexora::math
