// AssetArena: the one GPU buffer that holds every immutable structure asset,
// sub-allocated in 256-byte pages. An upload that finds no free run grows the
// buffer geometrically up to its byte limit, copying the old contents on the
// GPU; the buffer only ever grows, and its generation tells bind groups that
// name it to be rebuilt. Generic over the device type D.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "trevanix/core/result.hpp"
#include "vexora/gpu/residency/paged_arena.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/asset_arena_error.hpp"

namespace vexora::render {

inline constexpr std::uint64_t kAssetArenaPageBytes = 256;
// From this many bytes on, ceil(bytes / 256) pages no longer fit in 32 bits.
inline constexpr std::uint64_t kAssetArenaOverflowBytes = 1'099'511'627'521ull;

// Saturating statistics of the arena.
struct AssetArenaStats {
  std::uint64_t bytes_in_use = 0;  // after the last upload
  std::uint64_t peak_bytes_in_use = 0;
  std::uint64_t bytes_written = 0;
  std::uint64_t uploads = 0;
  std::uint64_t growths = 0;
  std::uint64_t failed_fits = 0;
};

namespace asset_arena_detail {
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > ~std::uint64_t{0} - b ? ~std::uint64_t{0} : a + b;
}
inline std::uint64_t pages_for(std::uint64_t bytes) {
  return bytes / kAssetArenaPageBytes + (bytes % kAssetArenaPageBytes != 0);
}
}  // namespace asset_arena_detail

template <class D>
class AssetArena {
 public:
  using Allocation = gpu::ArenaAllocation;
  template <class T>
  using Result = trevanix::core::Result<T, AssetArenaError>;

  // `pages` must describe `buffer` (page count x 256 bytes).
  AssetArena(gpu::PagedArena pages, typename D::Buffer buffer, std::uint64_t byte_limit)
      : pages_(std::move(pages)), buffer_(std::move(buffer)), byte_limit_(byte_limit) {}

  static constexpr std::uint32_t usage() {
    return D::Values::usage_storage | D::Values::usage_copy_src | D::Values::usage_copy_dst;
  }

  // Places `bytes` (at least one page, first fit) and writes them. CannotFit
  // and SizeOverflow leave everything but the failed-fit count as it was.
  template <class Q>
  Result<Allocation> upload(const D& device, Q& queue, std::span<const std::byte> bytes) {
    using trevanix::core::err;
    using namespace asset_arena_detail;
    const std::uint64_t request = std::max<std::uint64_t>(4, bytes.size());
    auto placed = pages_.allocate(request);
    if (!placed.ok()) {
      if (placed.error().kind() != gpu::ArenaError::Kind::NoContiguousRun) {
        return err(AssetArenaError::arena(placed.error()));
      }
      auto grown = grow_for(device, queue, request);
      if (!grown.ok()) return err(std::move(grown).error());
      placed = pages_.allocate(request);
      if (!placed.ok()) return err(AssetArenaError::arena(placed.error()));
    }
    const Allocation allocation = placed.value();
    write_padded(queue, allocation.offset, bytes);
    stats_.uploads = saturating_add(stats_.uploads, 1);
    stats_.bytes_written = saturating_add(stats_.bytes_written, bytes.size());
    stats_.bytes_in_use = pages_.bytes_in_use();
    stats_.peak_bytes_in_use = std::max(stats_.peak_bytes_in_use, stats_.bytes_in_use);
    return allocation;
  }

  // Returns the allocation's pages; the statistics follow the arena (bytes
  // in use, and the peak, which a release never lowers). A stale or foreign
  // allocation leaves everything as it was.
  Result<void> release(const Allocation& allocation) {
    auto released = pages_.release(allocation);
    if (!released.ok()) return trevanix::core::err(AssetArenaError::arena(released.error()));
    stats_.bytes_in_use = pages_.bytes_in_use();
    stats_.peak_bytes_in_use = std::max(stats_.peak_bytes_in_use, stats_.bytes_in_use);
    return {};
  }

  const gpu::PagedArena& pages() const { return pages_; }
  const typename D::Buffer& buffer() const { return buffer_; }
  std::uint64_t byte_limit() const { return byte_limit_; }
  std::uint64_t buffer_generation() const { return buffer_generation_; }
  const AssetArenaStats& stats() const { return stats_; }

 private:
  // writeBuffer takes whole 4-byte words only; a ragged tail goes out as one
  // zero-padded word, which the allocation always has room for (at least 4
  // bytes are requested and pages are whole words).
  template <class Q>
  void write_padded(Q& queue, std::uint64_t offset, std::span<const std::byte> bytes) {
    const std::size_t whole = bytes.size() & ~std::size_t{3};
    if (whole != 0) queue.write_buffer(buffer_, offset, bytes.first(whole));
    if (whole == bytes.size()) return;
    std::array<std::byte, 4> tail{};
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(whole), bytes.end(), tail.begin());
    queue.write_buffer(buffer_, offset + whole, tail);
  }

  template <class Q>
  Result<void> grow_for(const D& device, Q& queue, std::uint64_t request) {
    using trevanix::core::err;
    using namespace asset_arena_detail;
    if (request >= kAssetArenaOverflowBytes || byte_limit_ >= kAssetArenaOverflowBytes) {
      return err(AssetArenaError::size_overflow());
    }
    const std::uint64_t allowed = pages_for(byte_limit_);
    const std::uint64_t current = pages_.page_count();
    const std::uint64_t needed = pages_for(request);
    if (current >= allowed || allowed - current < needed) {
      stats_.failed_fits = saturating_add(stats_.failed_fits, 1);
      return err(AssetArenaError::cannot_fit(request, byte_limit_));
    }
    // At least doubling while the limit allows, so uploads cost amortised
    // constant copying.
    const std::uint64_t growth = std::min(allowed - current, std::max(needed, current));
    if (current + growth > 0xFFFFFFFFull) return err(AssetArenaError::size_overflow());
    auto made = device.create_buffer(typename D::BufferDesc{
        std::string("immutable asset arena"), (current + growth) * kAssetArenaPageBytes, usage()});
    if (!made.ok()) return err(AssetArenaError::gpu(std::move(made).error()));
    auto added = pages_.grow(static_cast<std::uint32_t>(growth));
    if (!added.ok()) return err(AssetArenaError::arena(added.error()));
    auto encoder = device.create_command_encoder();
    encoder.copy_buffer_to_buffer(buffer_, made.value(), current * kAssetArenaPageBytes);
    queue.submit(std::move(encoder));
    buffer_ = std::move(made).value();
    buffer_generation_ = saturating_add(buffer_generation_, 1);
    stats_.growths = saturating_add(stats_.growths, 1);
    return {};
  }

  gpu::PagedArena pages_;
  typename D::Buffer buffer_;
  std::uint64_t byte_limit_;
  std::uint64_t buffer_generation_ = 0;
  AssetArenaStats stats_;
};

}  // namespace vexora::render
