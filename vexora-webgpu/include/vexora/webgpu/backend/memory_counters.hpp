// GpuMemoryCounters: the device-wide accounting of live buffer and texture
// bytes, shared by the device and every resource charged to it (a resource
// that outlives its device still holds the record). Updated only atomically.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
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

  // The limit a refused charge names: the memory limit, or the largest value
  // when there is none (only an overflow can refuse then).
  std::uint64_t limit_or_max() const {
    return limit.value_or(std::numeric_limits<std::uint64_t>::max());
  }

  // Adds `bytes` to total_bytes in one compare-and-swap loop, so that two
  // threads creating resources at once cannot pass the limit together, then
  // raises peak_bytes. Refused (false, nothing changed) on overflow or when
  // the new total would pass the limit.
  bool charge_total(std::uint64_t bytes) {
    std::uint64_t old_total = total_bytes.load(std::memory_order_relaxed);
    std::uint64_t new_total = 0;
    do {
      if (__builtin_add_overflow(old_total, bytes, &new_total)) return false;
      if (limit && new_total > *limit) return false;
    } while (!total_bytes.compare_exchange_weak(old_total, new_total, std::memory_order_acq_rel,
                                                std::memory_order_relaxed));
    std::uint64_t peak = peak_bytes.load(std::memory_order_relaxed);
    while (peak < new_total &&
           !peak_bytes.compare_exchange_weak(peak, new_total, std::memory_order_acq_rel,
                                             std::memory_order_relaxed)) {
    }
    return true;
  }

  bool charge_buffer(std::uint64_t bytes) {
    if (!charge_total(bytes)) return false;
    buffer_bytes.fetch_add(bytes, std::memory_order_acq_rel);
    return true;
  }
  bool charge_texture(std::uint64_t bytes) {
    if (!charge_total(bytes)) return false;
    texture_bytes.fetch_add(bytes, std::memory_order_acq_rel);
    return true;
  }
  void release_buffer(std::uint64_t bytes) {
    buffer_bytes.fetch_sub(bytes, std::memory_order_acq_rel);
    total_bytes.fetch_sub(bytes, std::memory_order_acq_rel);
  }
  void release_texture(std::uint64_t bytes) {
    texture_bytes.fetch_sub(bytes, std::memory_order_acq_rel);
    total_bytes.fetch_sub(bytes, std::memory_order_acq_rel);
  }
};

}  // namespace vexora::webgpu
