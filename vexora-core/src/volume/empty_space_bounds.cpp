/*
 * Computes the lowest and highest sample of each brick in a volume, stored as pairs with x running
 * fastest, so that a reader can tell which value range a brick covers.
 */
#include "vexora/core/volume/empty_space_bounds.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace vexora::core {

namespace {

constexpr std::uint32_t kBrick = 8;

bool multiply(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  return !__builtin_mul_overflow(a, b, &out);
}

}  // namespace

trevanix::core::Result<std::vector<float>, CoreError> build_empty_space_bounds(
    std::array<std::uint32_t, 3> dims, std::array<std::uint32_t, 3> bricks,
    std::span<const float> samples) {
  using trevanix::core::err;
  const auto overflow = [] {
    return CoreError::invalid_density_volume("brick bounds exceed the 64-bit index space");
  };
  std::uint64_t voxels = 0;
  std::uint64_t plane = 0;
  std::uint64_t values = 0;
  std::uint64_t brick_plane = 0;
  std::uint64_t brick_count = 0;
  // Checking the voxel product too means the row offsets computed below can't wrap around.
  if (!multiply(dims[0], dims[1], plane) || !multiply(plane, dims[2], voxels) ||
      !multiply(bricks[0], bricks[1], brick_plane) ||
      !multiply(brick_plane, bricks[2], brick_count) || !multiply(brick_count, 2, values)) {
    return err(overflow());
  }
  std::vector<float> out;
  if (values > out.max_size()) return err(overflow());
  try {
    out.reserve(static_cast<std::size_t>(values));
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported as the same error instead of escaping as an exception.
    return err(overflow());
  }
  if (values == 0) return out;

  constexpr float kInf = std::numeric_limits<float>::infinity();
  const std::uint64_t nx = dims[0], ny = dims[1], nz = dims[2];
  auto span_of = [](std::uint64_t brick, std::uint64_t n) {
    const std::uint64_t lo = brick * kBrick;
    // The extra sample makes neighbours share a border layer, so values interpolated between
    // bricks are covered. With n = 20, brick 1 reads 8 to 16 and brick 2 reads 16 to 19.
    return std::pair<std::uint64_t, std::uint64_t>{lo, std::min(n, lo + kBrick + 1)};
  };
  for (std::uint64_t k = 0; k < bricks[2]; ++k) {
    const auto [z0, z1] = span_of(k, nz);
    for (std::uint64_t j = 0; j < bricks[1]; ++j) {
      const auto [y0, y1] = span_of(j, ny);
      for (std::uint64_t i = 0; i < bricks[0]; ++i) {
        const auto [x0, x1] = span_of(i, nx);
        float lo = kInf;
        float hi = -kInf;
        if (x0 < x1 && y0 < y1 && z0 < z1) {
          for (std::uint64_t z = z0; z < z1; ++z) {
            for (std::uint64_t y = y0; y < y1; ++y) {
              const std::uint64_t row = (z * ny + y) * nx;
              // The sample list may be shorter than the dimensions say; rows past its end are
              // skipped, and a partial row is cut off below.
              if (row >= samples.size()) break;
              const std::uint64_t end = std::min<std::uint64_t>(row + x1, samples.size());
              for (std::uint64_t p = row + x0; p < end; ++p) {
                const float v = samples[p];
                if (v < lo) lo = v;  // NaN fails both compares
                if (v > hi) hi = v;
              }
            }
          }
        }
        // A brick that saw no usable sample keeps +infinity and -infinity, a low above its high,
        // which marks it as empty.
        out.push_back(lo);
        out.push_back(hi);
      }
    }
  }
  return out;
}

}  // namespace vexora::core
