// Statistics of the residency helpers saturate instead of wrapping, so that
// reporting can never fail or run backwards.
#pragma once

#include <cstdint>
#include <limits>

namespace vexora::gpu::detail {

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

inline std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace vexora::gpu::detail
