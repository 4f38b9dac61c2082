// The dispatch of every compute program that runs over n items: 64
// invocations per workgroup, the workgroups split into rows of at most
// 65,535 so that no dimension passes the device maximum. A program so
// dispatched takes x + y * columns * 64 as its item index and returns at
// once for indices at or beyond n.
#pragma once

#include <cstdint>

namespace vexora::render {

inline constexpr std::uint32_t kComputeWorkgroupSize = 64;
inline constexpr std::uint64_t kMaxWorkgroupsPerRow = 65535;

struct ComputeDispatch {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t z = 1;

  // Zero items: (0, 0, 1), which steps that test for it skip.
  constexpr bool empty() const { return x == 0 || y == 0; }
  friend constexpr bool operator==(const ComputeDispatch&, const ComputeDispatch&) = default;
};

// The group count is taken without adding to n first, so that no count
// wraps; every count of 32 bits gives at most 1,025 rows.
constexpr ComputeDispatch compute_dispatch(std::uint64_t n) {
  const std::uint64_t groups = n / kComputeWorkgroupSize + (n % kComputeWorkgroupSize != 0);
  if (groups == 0) return {0, 0, 1};
  const std::uint64_t rows = groups / kMaxWorkgroupsPerRow + (groups % kMaxWorkgroupsPerRow != 0);
  const std::uint64_t columns = groups / rows + (groups % rows != 0);
  return {static_cast<std::uint32_t>(columns), static_cast<std::uint32_t>(rows), 1};
}

}  // namespace vexora::render
