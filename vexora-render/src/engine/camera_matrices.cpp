/*
 * Builds view and projection matrices and supplies the 4x4 algebra to combine, invert and apply
 * them. Matrices are column-major in a flat array, with element (row, col) at c[col * 4 + row],
 * and vectors are columns, so multiply(a, b) applies b first. Both projections reverse depth: the
 * near plane lands on 1 and the far plane on 0. Degenerate input is not reported but shows up as
 * infinities or NaN in the result.
 */
#include "vexora/render/engine/camera_matrices.hpp"

#include <cmath>

namespace vexora::render {

namespace {

using math::Vec3;

Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The length must not be zero: 0 / 0 would make each component NaN.
Vec3 normalise(Vec3 v) {
  const float length = std::sqrt(dot(v, v));
  return {v.x / length, v.y / length, v.z / length};
}

}  // namespace

// World-to-view transform for a right-handed camera that looks down -z, hence the negated f. The
// rows of the rotation are s, u and -f, and the last column moves eye to the origin. Eye and
// target must differ and up must not be parallel to the view direction, or normalise gets a zero
// vector.
math::Mat4 look_at(Vec3 eye, Vec3 target, Vec3 up) {
  const Vec3 f = normalise(sub(target, eye));
  const Vec3 s = normalise(cross(f, up));
  // s and f are perpendicular unit vectors, so u has unit length without another normalise.
  const Vec3 u = cross(s, f);
  math::Mat4 m;
  m.c = {s.x, u.x, -f.x, 0.0f,  //
         s.y, u.y, -f.y, 0.0f,  //
         s.z, u.z, -f.z, 0.0f,  //
         -dot(s, eye), -dot(u, eye), dot(f, eye), 1.0f};
  return m;
}

// fov_y is the full vertical angle in radians. With near 1 and far 101, a point at z = -1 gets
// clip z = -0.01 + 1.01 = 1 and w = 1, so depth 1; at z = -101 clip z is 0.
math::Mat4 reversed_perspective(float fov_y, float aspect, float near, float far) {
  const float half = fov_y / 2.0f;
  const float c = std::cos(half) / std::sin(half);
  const float depth = far - near;
  math::Mat4 m;
  m.c = {c / aspect, 0.0f, 0.0f, 0.0f,          //
         0.0f,       c,    0.0f, 0.0f,          //
         0.0f,       0.0f, near / depth, -1.0f,  //
         0.0f,       0.0f, far * near / depth, 0.0f};
  return m;
}

// Here w stays 1 and depth is linear: with near 1 and far 101 it is (z + 101) / 100, which gives 1
// at z = -1 and 0 at z = -101.
math::Mat4 reversed_orthographic(float half_width, float half_height, float near, float far) {
  const float depth = far - near;
  math::Mat4 m;
  m.c = {1.0f / half_width, 0.0f, 0.0f, 0.0f,  //
         0.0f, 1.0f / half_height, 0.0f, 0.0f,  //
         0.0f, 0.0f, 1.0f / depth, 0.0f,        //
         0.0f, 0.0f, far / depth, 1.0f};
  return m;
}

math::Mat4 multiply(const math::Mat4& a, const math::Mat4& b) {
  math::Mat4 out;
  for (int col = 0; col < 4; ++col) {
    for (int row = 0; row < 4; ++row) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a.c[k * 4 + row] * b.c[col * 4 + k];
      out.c[col * 4 + row] = sum;
    }
  }
  return out;
}

// Fills inv with the adjugate (the transposed cofactors), then divides it by the determinant. The
// matrix must be invertible, since a determinant of 0 makes the reciprocal infinite.
math::Mat4 inverse(const math::Mat4& matrix) {
  const auto& m = matrix.c;
  math::Mat4 out;
  auto& inv = out.c;
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] +
           m[9] * m[7] * m[14] + m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] -
           m[8] * m[7] * m[14] - m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] +
           m[8] * m[7] * m[13] + m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] -
            m[8] * m[6] * m[13] - m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] -
           m[9] * m[3] * m[14] - m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] +
           m[8] * m[3] * m[14] + m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] -
           m[8] * m[3] * m[13] - m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] +
            m[8] * m[2] * m[13] + m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] +
           m[5] * m[3] * m[14] + m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] -
           m[4] * m[3] * m[14] - m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] +
            m[4] * m[3] * m[13] + m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] -
            m[4] * m[2] * m[13] - m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] -
           m[5] * m[3] * m[10] - m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] +
           m[4] * m[3] * m[10] + m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] -
            m[4] * m[3] * m[9] - m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] +
            m[4] * m[2] * m[9] + m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  // Row 0 of the adjugate times column 0 of the matrix gives the determinant, so this must run
  // before inv is scaled.
  const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  const float reciprocal = 1.0f / det;
  for (float& v : inv) v *= reciprocal;
  return out;
}

// The result stays homogeneous: a caller that wants a projected point still has to divide by the
// fourth component.
Vec4 transform(const math::Mat4& m, const Vec4& v) {
  Vec4 out{};
  for (int row = 0; row < 4; ++row) {
    out[row] = m.c[row] * v[0] + m.c[4 + row] * v[1] + m.c[8 + row] * v[2] + m.c[12 + row] * v[3];
  }
  return out;
}

}  // namespace vexora::render
