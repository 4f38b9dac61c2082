// GpuMemoryCounters: the device-wide accounting of live buffer and texture
// bytes, shared by the device and every resource charged to it (a resource
// that outlives its device still holds the record). Updated only atomically.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace vexora::webgpu {

struct GpuMemoryCounters {
  explicit GpuMemoryCounters(std::optional<std::uint64_t> byte_limit) : limit(byte_limit) {}
  GpuMemoryCounters(const GpuMemoryCounters&) = delete;
  GpuMemoryCounters& operator=(const GpuMemoryCounters&) = delete;

  // Fixed at opening; absent = no limit. Only total_bytes is held against it.
  const std::optional<std::uint64_t> limit;
  std::atomic<std::uint64_t> buffer_bytes{0};
  std::atomic<std::uint64_t> texture_bytes{0};
  std::atomic<std::uint64_t> total_bytes{0};
  std::atomic<std::uint64_t> peak_bytes{0};  // never lowered
};

}  // namespace vexora::webgpu
