// WebGpuBuffer and its descriptor. The program's usage bits are its own; they
// are translated to WebGPU's by table.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "vexora/webgpu/backend/handle.hpp"
#include "vexora/webgpu/backend/memory_charge.hpp"

namespace vexora::webgpu {

// BufferUsage bits. There is no map-write bit: host data reaches buffers
// through the queue.
namespace BufferUsage {
inline constexpr std::uint32_t VERTEX = 1;
inline constexpr std::uint32_t INDEX = 2;
inline constexpr std::uint32_t UNIFORM = 4;
inline constexpr std::uint32_t STORAGE = 8;
inline constexpr std::uint32_t INDIRECT = 16;
inline constexpr std::uint32_t COPY_SRC = 32;
inline constexpr std::uint32_t COPY_DST = 64;
inline constexpr std::uint32_t MAP_READ = 128;
inline constexpr std::uint32_t QUERY_RESOLVE = 256;
// Inputs of an acceleration-structure build. wgpu-native 29 has no usage for
// them (it has no acceleration structures), so the bit sets nothing.
inline constexpr std::uint32_t ACCELERATION_INPUT = 512;
}  // namespace BufferUsage

// The WebGPU usage set of a BufferUsage set; bits above 512 are ignored.
WGPUBufferUsage wgpu_buffer_usage(std::uint32_t usage);

struct BufferDesc {
  std::string label;
  std::uint64_t size = 0;
  std::uint32_t usage = 0;  // BufferUsage bits
};

// Set while a readback has its buffer mapped or a map of it pending. The
// implementation offers no way to ask (its map-state query is unimplemented)
// and aborts the process when a command buffer that copies into such a
// buffer is submitted, so encoders keep this to look before submitting.
using MapBusy = std::shared_ptr<std::atomic<bool>>;

class WebGpuBuffer {
 public:
  // Map-read buffers get a map flag; no other buffer can be mapped.
  WebGpuBuffer(DeviceObject<WGPUBuffer> buffer, std::uint64_t size, WGPUBufferUsage usage,
               MemoryCharge charge)
      : buffer_(std::move(buffer)),
        size_(size),
        usage_(usage),
        charge_(std::move(charge)),
        map_busy_((usage & WGPUBufferUsage_MapRead) != 0
                      ? std::make_shared<std::atomic<bool>>(false)
                      : nullptr) {}

  WGPUBuffer raw() const { return buffer_.raw(); }
  const WgpuLibrary& library() const { return buffer_.library(); }
  std::uint64_t size() const { return size_; }
  WGPUBufferUsage usage() const { return usage_; }
  std::uint64_t charged_bytes() const { return charge_.bytes(); }
  // Null unless the buffer can be mapped.
  const MapBusy& map_busy() const { return map_busy_; }

 private:
  DeviceObject<WGPUBuffer> buffer_;
  std::uint64_t size_;
  WGPUBufferUsage usage_;
  MemoryCharge charge_;
  MapBusy map_busy_;
};

}  // namespace vexora::webgpu
