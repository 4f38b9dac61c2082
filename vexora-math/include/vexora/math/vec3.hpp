// Vec3: a point or direction in world space, three 32-bit floats.
#pragma once

namespace vexora::math {

struct Vec3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  // Componentwise IEEE comparison: +0 equals -0, a NaN component never
  // compares equal.
  friend bool operator==(const Vec3&, const Vec3&) = default;
};

}  // namespace vexora::math
