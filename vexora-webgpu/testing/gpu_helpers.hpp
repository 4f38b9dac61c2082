// Small steps that GPU tests share: making what a test needs or failing it,
// and reading buffers and textures back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "test_device.hpp"

namespace vexora::webgpu::testing {

inline WebGpuBuffer make_buffer(const WebGpuDevice& device, std::uint64_t size, std::uint32_t usage,
                                std::string label = "test buffer") {
  auto buffer = device.create_buffer(BufferDesc{std::move(label), size, usage});
  if (!buffer.ok()) {
    ADD_FAILURE() << buffer.error().text();
    std::abort();
  }
  return std::move(buffer).value();
}

inline WebGpuTexture make_texture(const WebGpuDevice& device, TextureDesc desc) {
  auto texture = device.create_texture(desc);
  if (!texture.ok()) {
    ADD_FAILURE() << texture.error().text();
    std::abort();
  }
  return std::move(texture).value();
}

inline WebGpuShaderModule make_module(const WebGpuDevice& device, const std::string& wgsl) {
  auto module = device.create_shader_module(ShaderModuleDesc{"test module", wgsl});
  if (!module.ok()) {
    ADD_FAILURE() << module.error().text();
    std::abort();
  }
  return std::move(module).value();
}

inline std::span<const std::byte> bytes_of(const void* data, std::size_t size) {
  return {static_cast<const std::byte*>(data), size};
}

template <class T>
std::vector<T> as(const std::vector<std::byte>& bytes) {
  std::vector<T> out(bytes.size() / sizeof(T));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

// Copies the first `size` bytes of `buffer` into a fresh readback buffer,
// submits and reads them.
inline std::vector<std::byte> read_back(gpu::OpenedDevice<WebGpuDevice>& opened,
                                        const WebGpuBuffer& buffer, std::uint64_t size) {
  WebGpuBuffer staging =
      make_buffer(opened.device, size, BufferUsage::MAP_READ | BufferUsage::COPY_DST, "readback");
  WebGpuCommandEncoder encoder = opened.device.create_command_encoder();
  encoder.copy_buffer_to_buffer(buffer, staging, size);
  opened.queue.submit(std::move(encoder));
  auto bytes = opened.queue.read_buffer_blocking(opened.device, staging, size);
  if (!bytes.ok()) {
    ADD_FAILURE() << bytes.error().text();
    return {};
  }
  return std::move(bytes).value();
}

// The whole of a small 2-D texture, `texel` bytes each, as tight rows.
inline std::vector<std::byte> read_texture(gpu::OpenedDevice<WebGpuDevice>& opened,
                                           const WebGpuTexture& texture, std::uint32_t texel) {
  const std::uint32_t width = texture.size().width;
  const std::uint32_t height = texture.size().height;
  WebGpuBuffer staging = make_buffer(opened.device, 256ull * height,
                                     BufferUsage::MAP_READ | BufferUsage::COPY_DST, "texels");
  WebGpuCommandEncoder encoder = opened.device.create_command_encoder();
  encoder.copy_texture_to_buffer(texture, 0, 0, width, height, 256, 0, staging);
  opened.queue.submit(std::move(encoder));
  auto bytes = opened.queue.read_buffer_blocking(opened.device, staging, 256ull * height);
  if (!bytes.ok()) {
    ADD_FAILURE() << bytes.error().text();
    return {};
  }
  std::vector<std::byte> tight;
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::byte* start = bytes.value().data() + 256ull * row;
    tight.insert(tight.end(), start, start + std::size_t{width} * texel);
  }
  return tight;
}

// The device's error state, as text ("ok" when clean), after the
// implementation has run what it had pending.
inline std::string check_text(const WebGpuDevice& device) {
  device.library().wgpuDevicePoll(device.raw(), 1, nullptr);
  auto result = device.errors()->check();
  return result.ok() ? std::string("ok") : result.error().text();
}

}  // namespace vexora::webgpu::testing
