// MemoryCharge: the bytes one live buffer or texture holds in the device's
// GpuMemoryCounters; dropping it gives them back (peak_bytes stays).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "vexora/webgpu/backend/memory_counters.hpp"

namespace vexora::webgpu {

class MemoryCharge {
 public:
  enum class Kind : std::uint8_t { Buffer, Texture };

  MemoryCharge() = default;
  // Takes over a charge already made on `counters`.
  MemoryCharge(std::shared_ptr<GpuMemoryCounters> counters, Kind kind, std::uint64_t bytes)
      : counters_(std::move(counters)), bytes_(bytes), kind_(kind) {}
  MemoryCharge(MemoryCharge&& other) noexcept
      : counters_(std::move(other.counters_)),
        bytes_(std::exchange(other.bytes_, 0)),
        kind_(other.kind_) {}
  MemoryCharge& operator=(MemoryCharge&& other) noexcept {
    if (this != &other) {
      release();
      counters_ = std::move(other.counters_);
      bytes_ = std::exchange(other.bytes_, 0);
      kind_ = other.kind_;
    }
    return *this;
  }
  MemoryCharge(const MemoryCharge&) = delete;
  MemoryCharge& operator=(const MemoryCharge&) = delete;
  ~MemoryCharge() { release(); }

  std::uint64_t bytes() const { return bytes_; }

 private:
  void release() {
    if (!counters_) return;
    if (kind_ == Kind::Buffer) {
      counters_->release_buffer(bytes_);
    } else {
      counters_->release_texture(bytes_);
    }
    counters_.reset();
    bytes_ = 0;
  }

  std::shared_ptr<GpuMemoryCounters> counters_;
  std::uint64_t bytes_ = 0;
  Kind kind_ = Kind::Buffer;
};

}  // namespace vexora::webgpu
