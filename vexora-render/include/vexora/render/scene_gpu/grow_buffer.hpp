// GrowBuffer: a storage buffer replaced by a larger one when an upload no
// longer fits, with the power-of-two growth rule capped by the device's
// storage-binding limit; `upload_grow` applies the same rule to a u32 list
// whose buffer and capacity live in two fields of the caller, and
// `write_draw_args` writes one 16-byte draw-argument record.
//
// Generic over the device type D (the GPU scene is instantiated once, with
// the WebGPU backend).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "trevanix/core/result.hpp"
#include "vexora/gpu/error.hpp"
#include "vexora/render/error.hpp"

namespace vexora::render {

template <class T>
using RenderResult = trevanix::core::Result<T, RenderError>;

// The record drawIndirect reads (WGSL `DrawArgs`).
struct DrawIndirectArgs {
  std::uint32_t vertex_count = 0;
  std::uint32_t instance_count = 0;
  std::uint32_t first_vertex = 0;
  std::uint32_t first_instance = 0;

  friend bool operator==(const DrawIndirectArgs&, const DrawIndirectArgs&) = default;
};
static_assert(sizeof(DrawIndirectArgs) == 16);

// One quad of two triangles per instance.
inline constexpr std::uint32_t kQuadVertices = 6;

// The size a growable table gets for `bytes` bytes under a device limit:
// max(256, next power of two), capped at the limit; absent when the request
// exceeds the limit or the limit is 0. Checked before anything is allocated.
inline std::optional<std::uint64_t> grown_size(std::uint64_t bytes, std::uint64_t limit) {
  if (limit == 0 || limit < bytes) return std::nullopt;
  // bytes <= limit < 2^64, so bit_ceil cannot overflow unless bytes > 2^63;
  // then the cap below is what applies.
  const std::uint64_t power =
      bytes > (std::uint64_t{1} << 63) ? limit : std::bit_ceil(std::max<std::uint64_t>(bytes, 1));
  return std::min(limit, std::max<std::uint64_t>(256, power));
}

namespace grow_detail {

template <class D>
RenderResult<typename D::Buffer> create(const D& device, std::string_view label,
                                        std::uint64_t bytes, std::uint32_t usage,
                                        std::uint64_t& size_out) {
  const std::uint64_t limit = device.max_storage_buffer_binding_size();
  const auto size = grown_size(bytes, limit);
  if (!size) {
    return trevanix::core::err(
        RenderError::gpu(gpu::GpuError::resource_limit(std::string(label), limit)));
  }
  auto buffer = device.create_buffer(typename D::BufferDesc{std::string(label), *size, usage});
  if (!buffer.ok()) return trevanix::core::err(RenderError::gpu(std::move(buffer).error()));
  size_out = *size;
  return std::move(buffer).value();
}

inline std::span<const std::byte> bytes_of(const void* data, std::size_t size) {
  return {static_cast<const std::byte*>(data), size};
}

}  // namespace grow_detail

// `upload_grow` for a u32 list held in two fields of the caller.
template <class D, class Q>
RenderResult<void> upload_grow(const D& device, Q& queue, std::string_view label,
                               std::span<const std::uint32_t> values,
                               std::optional<typename D::Buffer>& buffer,
                               std::uint64_t& capacity);

template <class D>
class GrowBuffer {
 public:
  const std::optional<typename D::Buffer>& buffer() const { return buffer_; }
  std::uint64_t capacity() const { return capacity_; }

  // Writes `records` byte-exact at offset 0; true when the buffer was made
  // by this call (bind groups naming it must be rebuilt). Nothing past the
  // records is cleared: shaders read only up to the counts they are given.
  // GPU records are whole 4-byte words, which is also what writeBuffer
  // requires of a copy size.
  template <class Q, class T>
    requires(std::is_trivially_copyable_v<T> && sizeof(T) % 4 == 0)
  RenderResult<bool> upload(const D& device, Q& queue, std::string_view label,
                            std::span<const T> records) {
    return upload_bytes(device, queue, label,
                        grow_detail::bytes_of(records.data(), records.size_bytes()), buffer_,
                        capacity_);
  }

  // A fresh buffer of at least `bytes` bytes, nothing written; always
  // replaces the current one (callers call it only when it is too small).
  RenderResult<bool> allocate(const D& device, std::string_view label, std::uint64_t bytes) {
    std::uint64_t size = 0;
    auto made = grow_detail::create(device, label, bytes, storage_usage(), size);
    if (!made.ok()) return trevanix::core::err(std::move(made).error());
    buffer_.emplace(std::move(made).value());
    capacity_ = size;
    return true;
  }

  static constexpr std::uint32_t storage_usage() {
    return D::Values::usage_storage | D::Values::usage_copy_dst;
  }

  // The rule shared with `upload_grow`. On failure the old buffer and its
  // capacity are untouched.
  template <class Q>
  static RenderResult<bool> upload_bytes(const D& device, Q& queue, std::string_view label,
                                         std::span<const std::byte> bytes,
                                         std::optional<typename D::Buffer>& buffer,
                                         std::uint64_t& capacity) {
    if (buffer && capacity >= bytes.size()) {
      if (!bytes.empty()) queue.write_buffer(*buffer, 0, bytes);
      return false;
    }
    std::uint64_t size = 0;
    auto made = grow_detail::create(device, label, bytes.size(), storage_usage(), size);
    if (!made.ok()) return trevanix::core::err(std::move(made).error());
    buffer.emplace(std::move(made).value());
    capacity = size;
    if (!bytes.empty()) queue.write_buffer(*buffer, 0, bytes);
    return true;
  }

 private:
  std::optional<typename D::Buffer> buffer_;
  std::uint64_t capacity_ = 0;
};

template <class D, class Q>
RenderResult<void> upload_grow(const D& device, Q& queue, std::string_view label,
                               std::span<const std::uint32_t> values,
                               std::optional<typename D::Buffer>& buffer,
                               std::uint64_t& capacity) {
  auto done = GrowBuffer<D>::upload_bytes(
      device, queue, label, grow_detail::bytes_of(values.data(), values.size_bytes()), buffer,
      capacity);
  if (!done.ok()) return trevanix::core::err(std::move(done).error());
  return {};
}

// Usages of every draw-argument buffer.
template <class D>
constexpr std::uint32_t argument_usage() {
  return D::Values::usage_storage | D::Values::usage_indirect | D::Values::usage_copy_dst;
}

// Makes the 16-byte argument buffer when absent, then writes (6, 0, 0, 0);
// the culling pass stores the instance count afterwards.
template <class D, class Q>
RenderResult<void> write_draw_args(const D& device, Q& queue, std::string_view label,
                                   std::optional<typename D::Buffer>& buffer) {
  if (!buffer) {
    auto made = device.create_buffer(
        typename D::BufferDesc{std::string(label), sizeof(DrawIndirectArgs), argument_usage<D>()});
    if (!made.ok()) return trevanix::core::err(RenderError::gpu(std::move(made).error()));
    buffer.emplace(std::move(made).value());
  }
  const DrawIndirectArgs args{kQuadVertices, 0, 0, 0};
  queue.write_buffer(*buffer, 0, grow_detail::bytes_of(&args, sizeof(args)));
  return {};
}

}  // namespace vexora::render
