// The camera matrices of the renderer: right-handed look-at views that look
// down -z, reversed-depth projections (near plane at depth 1, far at 0), and
// the plain 4 x 4 product and inverse. Column-major, column vectors.
#pragma once

#include "vexora/math/mat4.hpp"
#include "vexora/math/vec3.hpp"
#include "vexora/render/engine/profile.hpp"

namespace vexora::render {

// f = normalise(target - eye), s = normalise(f x up), u = s x f. Degenerate
// input (eye == target, up parallel to the view) gives non-finite values;
// camera validation keeps it out.
math::Mat4 look_at(math::Vec3 eye, math::Vec3 target, math::Vec3 up);

// cot(fov_y / 2) / aspect and cot(fov_y / 2) on the diagonal; z maps -near
// to depth 1 and -far to depth 0.
math::Mat4 reversed_perspective(float fov_y, float aspect, float near, float far);

// The symmetric box of half width `half_width` and half height
// `half_height`, depth reversed like the perspective.
math::Mat4 reversed_orthographic(float half_width, float half_height, float near, float far);

// a x b: applies b first.
math::Mat4 multiply(const math::Mat4& a, const math::Mat4& b);

// By cofactors and one reciprocal of the determinant. There is no test for
// a singular matrix: its inverse is non-finite, which is what the callers
// expect of the degenerate cameras validation refuses.
math::Mat4 inverse(const math::Mat4& m);

Vec4 transform(const math::Mat4& m, const Vec4& v);

}  // namespace vexora::render
