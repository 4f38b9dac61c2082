/*
 * Builds the uniform record for one model: its current and previous transforms, the inverse of the
 * current one, and its pick tokens packed in groups of four. model_uniforms copies its inputs into
 * place and calls inverse_matrix for the one derived part. Both depend on nothing but their
 * arguments, and matrices are 16 floats in column-major order.
 */
#include "vexora/render/scene_gpu/structure.hpp"

namespace vexora::render {

std::array<float, 16> inverse_matrix(const std::array<float, 16>& m) {
  // Cofactor expansion over 2 x 2 sub-determinants. Indexing the
  // column-major entries as rows inverts the transpose, whose inverse is the
  // transpose of the inverse, so writing back the same way is exact. Double
  // keeps the cancellation in the determinant small; rounded to f32 last.
  auto a = [&](int column, int row) { return static_cast<double>(m[column * 4 + row]); };
  // The s terms are the 2 x 2 minors of columns 0 and 1, the c terms those of columns 2 and 3. The
  // determinant and all sixteen entries reuse these twelve values, so a changed sign or index here
  // spreads through the whole result.
  const double s0 = a(0, 0) * a(1, 1) - a(1, 0) * a(0, 1);
  const double s1 = a(0, 0) * a(1, 2) - a(1, 0) * a(0, 2);
  const double s2 = a(0, 0) * a(1, 3) - a(1, 0) * a(0, 3);
  const double s3 = a(0, 1) * a(1, 2) - a(1, 1) * a(0, 2);
  const double s4 = a(0, 1) * a(1, 3) - a(1, 1) * a(0, 3);
  const double s5 = a(0, 2) * a(1, 3) - a(1, 2) * a(0, 3);
  const double c5 = a(2, 2) * a(3, 3) - a(3, 2) * a(2, 3);
  const double c4 = a(2, 1) * a(3, 3) - a(3, 1) * a(2, 3);
  const double c3 = a(2, 1) * a(3, 2) - a(3, 1) * a(2, 2);
  const double c2 = a(2, 0) * a(3, 3) - a(3, 0) * a(2, 3);
  const double c1 = a(2, 0) * a(3, 2) - a(3, 0) * a(2, 2);
  const double c0 = a(2, 0) * a(3, 1) - a(3, 0) * a(2, 1);
  const double det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
  // The matrix must be invertible, since det is a divisor and is not tested. For a scale with
  // diagonal 2, 2, 2, 1: s0 = 4, c5 = 2, det = 8, and b[0][0] = 2 * 2 / 8 = 0.5.
  const double r = 1.0 / det;
  // b[row][column] of the inverse, written back column-major.
  double b[4][4];
  b[0][0] = (a(1, 1) * c5 - a(1, 2) * c4 + a(1, 3) * c3) * r;
  b[0][1] = (-a(0, 1) * c5 + a(0, 2) * c4 - a(0, 3) * c3) * r;
  b[0][2] = (a(3, 1) * s5 - a(3, 2) * s4 + a(3, 3) * s3) * r;
  b[0][3] = (-a(2, 1) * s5 + a(2, 2) * s4 - a(2, 3) * s3) * r;
  b[1][0] = (-a(1, 0) * c5 + a(1, 2) * c2 - a(1, 3) * c1) * r;
  b[1][1] = (a(0, 0) * c5 - a(0, 2) * c2 + a(0, 3) * c1) * r;
  b[1][2] = (-a(3, 0) * s5 + a(3, 2) * s2 - a(3, 3) * s1) * r;
  b[1][3] = (a(2, 0) * s5 - a(2, 2) * s2 + a(2, 3) * s1) * r;
  b[2][0] = (a(1, 0) * c4 - a(1, 1) * c2 + a(1, 3) * c0) * r;
  b[2][1] = (-a(0, 0) * c4 + a(0, 1) * c2 - a(0, 3) * c0) * r;
  b[2][2] = (a(3, 0) * s4 - a(3, 1) * s2 + a(3, 3) * s0) * r;
  b[2][3] = (-a(2, 0) * s4 + a(2, 1) * s2 - a(2, 3) * s0) * r;
  b[3][0] = (-a(1, 0) * c3 + a(1, 1) * c1 - a(1, 2) * c0) * r;
  b[3][1] = (a(0, 0) * c3 - a(0, 1) * c1 + a(0, 2) * c0) * r;
  b[3][2] = (-a(3, 0) * s3 + a(3, 1) * s1 - a(3, 2) * s0) * r;
  b[3][3] = (a(2, 0) * s3 - a(2, 1) * s1 + a(2, 2) * s0) * r;
  std::array<float, 16> out{};
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 4; ++row) {
      out[column * 4 + row] = static_cast<float>(b[column][row]);
    }
  }
  return out;
}

ModelUniforms model_uniforms(const std::array<float, 16>& current,
                             const std::array<float, 16>& previous,
                             const PickPages::EntityTokens& tokens) {
  ModelUniforms record;
  record.model_to_world = current;
  record.world_to_model = inverse_matrix(current);
  record.previous_model_to_world = previous;
  record.pick_pages_a = {tokens[0], tokens[1], tokens[2], tokens[3]};
  record.pick_pages_b = {tokens[4], tokens[5], tokens[6], tokens[7]};
  // Nine tokens fill two groups and one lane of the third; the spare lanes must read as empty, not
  // as tokens.
  record.pick_pages_c = {tokens[8], kEmptyPickToken, kEmptyPickToken, kEmptyPickToken};
  return record;
}

}  // namespace vexora::render
