// VisualParameterTable: the scene-wide "visual parameter arena", one
// 256-byte block (16 parameter vectors) per consumer: the representation
// slots first, in slot order, then the row visual descriptors in key order.
// The arena only grows; its consumers write their own blocks. Generic over
// the device type D.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "trevanix/core/result.hpp"
#include "vexora/gpu/error.hpp"
#include "vexora/render/error.hpp"

namespace vexora::render {

inline constexpr std::uint64_t kVisualParameterBlockBytes = 256;

template <class D>
struct VisualParameterTable {
  std::optional<typename D::Buffer> parameters;  // "visual parameter arena"
  std::uint64_t capacity = 0;                    // bytes
  std::uint64_t generation = 0;

  // Room for `blocks` blocks (at least one); true when the arena was
  // recreated, which drops its contents.
  trevanix::core::Result<bool, RenderError> reserve(const D& device, std::uint64_t blocks) {
    using trevanix::core::err;
    constexpr std::uint64_t kMostBlocks = (std::uint64_t{1} << 56) - 1;
    const std::uint64_t bytes = blocks > kMostBlocks ? std::numeric_limits<std::uint64_t>::max()
                                                     : std::max<std::uint64_t>(blocks, 1) *
                                                           kVisualParameterBlockBytes;
    if (parameters && capacity >= bytes) return false;
    const std::uint64_t limit = device.max_storage_buffer_binding_size();
    constexpr std::string_view kLabel = "visual parameter arena";
    if (limit < bytes) {
      return err(RenderError::gpu(gpu::GpuError::resource_limit(std::string(kLabel), limit)));
    }
    const std::uint64_t size = std::min(limit, std::max<std::uint64_t>(256, std::bit_ceil(bytes)));
    auto made = device.create_buffer(typename D::BufferDesc{
        std::string(kLabel), size, D::Values::usage_storage | D::Values::usage_copy_dst});
    if (!made.ok()) return err(RenderError::gpu(std::move(made).error()));
    parameters.emplace(std::move(made).value());
    capacity = size;
    ++generation;
    return true;
  }
};

}  // namespace vexora::render
