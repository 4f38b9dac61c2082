// Superposition by the quaternion method: the best rotation is the unit
// quaternion that maximises q^T K q, where K is a symmetric 4 x 4 matrix
// built from the cross-covariance of the centred sets, so it is the
// eigenvector of K's largest eigenvalue. A unit quaternion is always a
// proper rotation, so no reflection fix-up is needed, and the symmetric
// eigenproblem is solved robustly by Jacobi rotations even when K has
// repeated eigenvalues (planar, linear or single-point sets).
#include "trevanix/geometry/superposition.hpp"

#include <cmath>
#include <cstddef>
#include <vector>

#include "trevanix/geometry/measures.hpp"

namespace trevanix::geometry {

using core::err;

namespace {

using Matrix4 = std::array<std::array<double, 4>, 4>;

// Eigenvalues (the diagonal of `a` on return) and eigenvectors (columns of
// the returned matrix) of a symmetric matrix by cyclic Jacobi sweeps.
Matrix4 jacobi_eigen(Matrix4& a) {
  Matrix4 v{};
  for (int i = 0; i < 4; ++i) {
    v[i][i] = 1.0;
  }
  // Convergence is quadratic; 4 x 4 matrices need well under ten sweeps.
  for (int sweep = 0; sweep < 64; ++sweep) {
    double off = 0.0;
    double total = 0.0;
    for (int p = 0; p < 4; ++p) {
      for (int q = 0; q < 4; ++q) {
        total += a[p][q] * a[p][q];
        if (p != q) {
          off += a[p][q] * a[p][q];
        }
      }
    }
    if (off == 0.0 || off <= 1e-36 * total) {
      break;
    }
    for (int p = 0; p < 3; ++p) {
      for (int q = p + 1; q < 4; ++q) {
        if (a[p][q] == 0.0) {
          continue;
        }
        // The rotation that zeroes a[p][q]; hypot keeps a huge tau finite.
        const double tau = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        const double t = (tau >= 0.0 ? 1.0 : -1.0) / (std::fabs(tau) + std::hypot(1.0, tau));
        const double c = 1.0 / std::hypot(1.0, t);
        const double s = t * c;
        for (int k = 0; k < 4; ++k) {  // a <- a J
          const double kp = a[k][p];
          const double kq = a[k][q];
          a[k][p] = c * kp - s * kq;
          a[k][q] = s * kp + c * kq;
        }
        for (int k = 0; k < 4; ++k) {  // a <- J^T a
          const double pk = a[p][k];
          const double qk = a[q][k];
          a[p][k] = c * pk - s * qk;
          a[q][k] = s * pk + c * qk;
        }
        for (int k = 0; k < 4; ++k) {  // v <- v J
          const double kp = v[k][p];
          const double kq = v[k][q];
          v[k][p] = c * kp - s * kq;
          v[k][q] = s * kp + c * kq;
        }
      }
    }
  }
  return v;
}

// The rotation matrix of a unit quaternion (w, x, y, z).
std::array<double, 9> rotation_of(double w, double x, double y, double z) {
  return {
      w * w + x * x - y * y - z * z, 2.0 * (x * y - w * z),         2.0 * (x * z + w * y),
      2.0 * (x * y + w * z),         w * w - x * x + y * y - z * z, 2.0 * (y * z - w * x),
      2.0 * (x * z - w * y),         2.0 * (y * z + w * x),         w * w - x * x - y * y + z * z,
  };
}

}  // namespace

core::Result<Superposition, GeometryError> superpose(PointSet moving, PointSet reference) {
  if (moving.size() != reference.size()) {
    return err(GeometryError::LengthMismatch{moving.size(), reference.size()});
  }
  auto moving_centre = centroid(moving);
  if (!moving_centre) {
    return err(std::move(moving_centre).error());
  }
  auto reference_centre = centroid(reference);
  if (!reference_centre) {
    return err(std::move(reference_centre).error());
  }
  const Point3 cm = *moving_centre;
  const Point3 cr = *reference_centre;

  // Cross-covariance s[i][j] = sum of (moving_i) (reference_j), centred.
  double s[3][3] = {};
  for (std::size_t n = 0; n < moving.size(); ++n) {
    const double m[3] = {moving[n][0] - cm[0], moving[n][1] - cm[1], moving[n][2] - cm[2]};
    const double r[3] = {reference[n][0] - cr[0], reference[n][1] - cr[1], reference[n][2] - cr[2]};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        s[i][j] += m[i] * r[j];
      }
    }
  }
  const double xx = s[0][0], xy = s[0][1], xz = s[0][2];
  const double yx = s[1][0], yy = s[1][1], yz = s[1][2];
  const double zx = s[2][0], zy = s[2][1], zz = s[2][2];
  Matrix4 k = {{
      {xx + yy + zz, yz - zy, zx - xz, xy - yx},
      {yz - zy, xx - yy - zz, xy + yx, zx + xz},
      {zx - xz, xy + yx, -xx + yy - zz, yz + zy},
      {xy - yx, zx + xz, yz + zy, -xx - yy + zz},
  }};
  const Matrix4 vectors = jacobi_eigen(k);
  int best = 0;
  for (int i = 1; i < 4; ++i) {
    if (k[i][i] > k[best][best]) {
      best = i;
    }
  }
  double q[4] = {vectors[0][best], vectors[1][best], vectors[2][best], vectors[3][best]};
  const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (double& component : q) {
    component /= norm;
  }

  Superposition result;
  result.rotation = rotation_of(q[0], q[1], q[2], q[3]);
  result.moving_centroid = cm;
  result.reference_centroid = cr;

  // The deviation from the residuals themselves, not from the eigenvalue:
  // the eigenvalue form subtracts two large sums and loses the small
  // deviations of nearly identical sets to cancellation.
  const std::array<double, 9>& r = result.rotation;
  double squares = 0.0;
  for (std::size_t n = 0; n < moving.size(); ++n) {
    const double m[3] = {moving[n][0] - cm[0], moving[n][1] - cm[1], moving[n][2] - cm[2]};
    for (int i = 0; i < 3; ++i) {
      const double rotated = r[3 * i] * m[0] + r[3 * i + 1] * m[1] + r[3 * i + 2] * m[2];
      const double d = rotated - (reference[n][i] - cr[i]);
      squares += d * d;
    }
  }
  result.rmsd = std::sqrt(squares / static_cast<double>(moving.size()));
  return result;
}

core::Result<double, GeometryError> superposed_rmsd(PointSet moving, PointSet reference) {
  auto fitted = superpose(moving, reference);
  if (!fitted) {
    return err(std::move(fitted).error());
  }
  return fitted->rmsd;
}

}  // namespace trevanix::geometry
