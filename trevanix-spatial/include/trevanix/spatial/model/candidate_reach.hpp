// How far apart two atoms can be and still pass the single-precision test
// s <= r2. Indexes (cells, kd bounds, image searches) look this far for
// candidates, so that the rounding of their own arithmetic never decides a
// pair: the exact test alone does.
#pragma once

#include <cmath>
#include <limits>

namespace trevanix::spatial {

// A bound on |p - c| (exact, per component and in length) over every pair
// whose f32 squared distance is at most r2: each rounded square is at most
// r2, and each rounded difference is within a few ulps of the exact one. The
// absolute term covers squares that underflow to zero. An infinite r2
// accepts every finite pair, however far.
inline double candidate_reach(float r2) {
  if (!(r2 < std::numeric_limits<float>::infinity())) {
    return std::numeric_limits<double>::infinity();
  }
  const double r = std::sqrt(static_cast<double>(r2 > 0.0F ? r2 : 0.0F));
  return r * (1.0 + 1e-5) + 1e-18;
}

// The f32 nearest to v on the side of -infinity (down) or +infinity (up),
// so that every f32 between the two bounds of a double interval is kept.
inline float f32_at_or_below(double v) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  if (v != v || v < -3.4028234663852886e38) {
    return -kInf;
  }
  if (v > 3.4028234663852886e38) {
    return std::numeric_limits<float>::max();
  }
  float f = static_cast<float>(v);
  if (static_cast<double>(f) > v) {
    f = std::nextafter(f, -kInf);
  }
  return f;
}

inline float f32_at_or_above(double v) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  if (v != v || v > 3.4028234663852886e38) {
    return kInf;
  }
  if (v < -3.4028234663852886e38) {
    return -std::numeric_limits<float>::max();
  }
  float f = static_cast<float>(v);
  if (static_cast<double>(f) < v) {
    f = std::nextafter(f, kInf);
  }
  return f;
}

}  // namespace trevanix::spatial
