// The Queue interface of a device type D (operations in interface order).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vexora/gpu/device.hpp"

namespace vexora::gpu {

// Checks at compile time that Q can upload to D's buffers and textures, submit its encoders and
// read buffers back. Both submits take the encoder as an rvalue, so callers must give it up, and
// submit_tracked also yields a 64-bit number. Reads report failure through GpuResult, while writes
// and submits return no error. The blocking read takes no offset.
template <class Q, class D>
concept Queue = requires(Q& queue, const D& device, const typename D::Buffer& buffer,
                         const typename D::Texture& texture,
                         const typename D::TextureWrite& write, std::span<const std::byte> bytes,
                         std::uint64_t offset, std::uint64_t size) {
  { queue.write_buffer(buffer, offset, bytes) } -> std::same_as<void>;
  { queue.write_texture(texture, write) } -> std::same_as<void>;
  { queue.submit_tracked(std::declval<typename D::CommandEncoder&&>()) }
      -> std::same_as<std::uint64_t>;
  { queue.read_buffer_blocking(device, buffer, size) }
      -> std::same_as<GpuResult<std::vector<std::byte>>>;
  { queue.read_buffer_async(device, buffer, offset, size).wait() }
      -> std::same_as<GpuResult<std::vector<std::byte>>>;
  { queue.submit(std::declval<typename D::CommandEncoder&&>()) } -> std::same_as<void>;
};

}  // namespace vexora::gpu
