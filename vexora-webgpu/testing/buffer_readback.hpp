// Reading back buffers that cannot be copied from: a small compute shader
// copies them (bound as read-only storage or as a uniform block) into a
// buffer that can, which is then read back. Most GPU-scene buffers carry
// no COPY_SRC usage, and tests must still see what the GPU holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "test_device.hpp"

namespace vexora::webgpu::testing {

// The first `size` bytes (a multiple of 4) of a buffer with STORAGE usage.
std::vector<std::byte> read_storage_buffer(gpu::OpenedDevice<WebGpuDevice>& opened,
                                           const WebGpuBuffer& buffer, std::uint64_t size);

// The first `size` bytes (a multiple of 16, at most 65,536) of a buffer with
// UNIFORM usage.
std::vector<std::byte> read_uniform_buffer(gpu::OpenedDevice<WebGpuDevice>& opened,
                                           const WebGpuBuffer& buffer, std::uint64_t size);

}  // namespace vexora::webgpu::testing
