// Mat4: a 4x4 f32 matrix, column-major (c[12..14] is the translation), the
// placement and voxel-to-space form of the scene store.
#pragma once

#include <array>

#include "vexora/math/bounds/aabb.hpp"
#include "vexora/math/vec3.hpp"

namespace vexora::math {

struct Mat4 {
  std::array<float, 16> c{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  static Mat4 identity() { return Mat4{}; }
  static Mat4 translation(Vec3 t) {
    Mat4 m;
    m.c[12] = t.x;
    m.c[13] = t.y;
    m.c[14] = t.z;
    return m;
  }

  // x·c0 + y·c1 + z·c2 + c3 over the first three components of each column.
  Vec3 transform_point(Vec3 p) const {
    return {p.x * c[0] + p.y * c[4] + p.z * c[8] + c[12],
            p.x * c[1] + p.y * c[5] + p.z * c[9] + c[13],
            p.x * c[2] + p.y * c[6] + p.z * c[10] + c[14]};
  }

  // The box of the eight mapped corners, skipping corners that map to a
  // non-finite point; an empty box stays empty.
  Aabb transform_box(const Aabb& box) const {
    if (box.is_empty()) return Aabb::empty();
    std::array<Vec3, 8> corners;
    for (int k = 0; k < 8; ++k) {
      corners[k] =
          transform_point({(k & 1) ? box.max.x : box.min.x, (k & 2) ? box.max.y : box.min.y,
                           (k & 4) ? box.max.z : box.min.z});
    }
    return Aabb::from_points(corners);
  }

  friend bool operator==(const Mat4&, const Mat4&) = default;
};

}  // namespace vexora::math
