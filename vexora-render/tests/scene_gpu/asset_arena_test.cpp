/*
 * Checks the asset arena against a real device: uploads take whole pages, a full arena grows and
 * keeps its old bytes, and a refused upload leaves the pages as they were. Each test builds an
 * arena from a buffer and a page allocator of equal size, uploads patterned bytes through a
 * recording queue and, where contents matter, reads the buffer back. The recorder keeps writes
 * apart from submissions, because growth submits a copy while a plain upload only writes.
 */
#include "vexora/render/scene_gpu/asset_arena.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gpu_test_support.hpp"

namespace vexora::render::asset_arena_test {
namespace {

using webgpu::WebGpuBuffer;
using webgpu::WebGpuCommandEncoder;
using webgpu::WebGpuDevice;
using webgpu::WebGpuQueue;
using webgpu::testing::check_text;
using webgpu::testing::device;
using webgpu::testing::read_storage_buffer;

// Records the size of every writeBuffer and counts submissions.
struct RecordingQueue {
  // Held by reference, so the wrapped queue must outlive the recorder. Calls are recorded and then
  // passed on, and the bytes do reach the device.
  WebGpuQueue& queue;
  std::vector<std::size_t> writes;
  int submits = 0;
  void write_buffer(const WebGpuBuffer& buffer, std::uint64_t offset,
                    std::span<const std::byte> bytes) {
    writes.push_back(bytes.size());
    queue.write_buffer(buffer, offset, bytes);
  }
  void submit(WebGpuCommandEncoder&& encoder) {
    ++submits;
    queue.submit(std::move(encoder));
  }
};

// The buffer and the page allocator must describe the same number of pages, since page offsets are
// used as buffer offsets. EXPECT stands here because ASSERT cannot be used in a function that
// returns a value.
AssetArena<WebGpuDevice> make_arena(std::uint32_t pages, std::uint64_t limit) {
  auto& opened = device();
  auto buffer = opened.device.create_buffer(
      {"immutable asset arena", pages * kAssetArenaPageBytes, AssetArena<WebGpuDevice>::usage()});
  EXPECT_TRUE(buffer.ok());
  auto arena = gpu::PagedArena::create(kAssetArenaPageBytes, pages);
  EXPECT_TRUE(arena.ok());
  return AssetArena<WebGpuDevice>(std::move(arena).value(), std::move(buffer).value(), limit);
}

// 31 is odd, so 256 consecutive bytes are all different, and the seed shifts the sequence: bytes
// written to a wrong place or from another upload show up in the comparison.
std::vector<std::byte> pattern(std::size_t size, unsigned seed) {
  std::vector<std::byte> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = std::byte((i * 31 + seed) & 0xFF);
  return out;
}

TEST(AssetArena, SmallAndEmptyUploadsTakeOnePage) {
  auto& opened = device();
  RecordingQueue queue{opened.queue};
  auto arena = make_arena(16, 16 * kAssetArenaPageBytes);
  const auto three = pattern(3, 1);
  auto first = arena.upload(opened.device, queue, three);
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(first.value().pages, 1u);
  EXPECT_EQ(first.value().offset, 0u);
  // An empty upload still takes a page, so it has an offset of its own, but it adds no entry to
  // the writes.
  auto empty = arena.upload(opened.device, queue, {});
  ASSERT_TRUE(empty.ok()) << empty.error().text();
  EXPECT_EQ(empty.value().pages, 1u);
  EXPECT_EQ(empty.value().offset, kAssetArenaPageBytes);
  // One zero-padded word: writeBuffer refuses sizes that are not whole words.
  EXPECT_EQ(queue.writes, (std::vector<std::size_t>{4}));
  EXPECT_EQ(arena.stats().uploads, 2u);
  // Counts the 3 bytes of payload, not the 4 bytes written with padding.
  EXPECT_EQ(arena.stats().bytes_written, 3u);
  EXPECT_EQ(arena.stats().bytes_in_use, arena.pages().bytes_in_use());
  EXPECT_EQ(arena.stats().growths, 0u);
  EXPECT_EQ(queue.submits, 0);
  const auto back = read_storage_buffer(opened, arena.buffer(), 8);
  EXPECT_TRUE(std::equal(three.begin(), three.end(), back.begin()));
  EXPECT_EQ(back[3], std::byte{0});
  EXPECT_EQ(check_text(opened.device), "ok");
}

TEST(AssetArena, RaggedUploadWritesWholeWordsThenTail) {
  auto& opened = device();
  RecordingQueue queue{opened.queue};
  auto arena = make_arena(4, 4 * kAssetArenaPageBytes);
  const auto data = pattern(10, 5);
  ASSERT_TRUE(arena.upload(opened.device, queue, data).ok());
  // Ten bytes split into 8 that form whole words and a tail of 2, padded to one word of 4.
  EXPECT_EQ(queue.writes, (std::vector<std::size_t>{8, 4}));
  const auto back = read_storage_buffer(opened, arena.buffer(), 12);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
  EXPECT_EQ(check_text(opened.device), "ok");
}

TEST(AssetArena, FullArenaGrowsByItsSizeAndKeepsOldBytes) {
  auto& opened = device();
  RecordingQueue queue{opened.queue};
  constexpr std::uint64_t kMiB = 1 << 20;
  // A page is 256 bytes, so 4096 pages make 1 MiB and the first upload fills them exactly. The
  // limit of 2 MiB leaves room for one doubling.
  auto arena = make_arena(4096, 2 * kMiB);
  const auto old = pattern(kMiB, 7);
  ASSERT_TRUE(arena.upload(opened.device, queue, old).ok());
  const auto small = pattern(100, 3);
  auto grown = arena.upload(opened.device, queue, small);
  ASSERT_TRUE(grown.ok()) << grown.error().text();
  EXPECT_EQ(arena.pages().page_count(), 8192u);
  EXPECT_EQ(arena.buffer().size(), 2 * kMiB);
  EXPECT_EQ(arena.buffer_generation(), 1u);
  EXPECT_EQ(arena.stats().growths, 1u);
  // The single submission is the copy of the old buffer into the larger one; the new data then
  // lands right behind it, at 1 MiB.
  EXPECT_EQ(queue.submits, 1);
  EXPECT_EQ(grown.value().offset, kMiB);
  const auto back = read_storage_buffer(opened, arena.buffer(), kMiB + 256);
  EXPECT_TRUE(std::equal(old.begin(), old.end(), back.begin()));
  EXPECT_TRUE(std::equal(small.begin(), small.end(), back.begin() + kMiB));

  // At its limit: refused, nothing but the failed-fit count moves.
  const auto pages_before = arena.pages().pages();
  const auto stats_before = arena.stats();
  // The 100 bytes took one page of the new half, so this size fills the other 4095 pages and
  // leaves none free.
  const auto filler = pattern(kMiB - 256, 9);
  ASSERT_TRUE(arena.upload(opened.device, queue, filler).ok());
  const auto full_pages = arena.pages().pages();
  auto refused = arena.upload(opened.device, queue, small);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), AssetArenaError::Kind::CannotFit);
  EXPECT_EQ(refused.error().text(),
            "immutable GPU arena cannot fit 100 bytes within 2097152 bytes");
  EXPECT_EQ(arena.pages().pages(), full_pages);
  EXPECT_EQ(arena.stats().failed_fits, 1u);
  // The one extra upload is the filler; the refused one is not counted.
  EXPECT_EQ(arena.stats().uploads, stats_before.uploads + 1);
  EXPECT_EQ(arena.buffer().size(), 2 * kMiB);
  EXPECT_NE(pages_before, full_pages);
  EXPECT_EQ(check_text(opened.device), "ok");
}

TEST(AssetArena, OversizedRequestOrLimitIsSizeOverflow) {
  auto& opened = device();
  RecordingQueue queue{opened.queue};
  // A limit whose page count no longer fits in 32 bits.
  auto arena = make_arena(1, kAssetArenaOverflowBytes);
  // Fills the only page. The limit comes into play once the arena has to grow, so this upload
  // succeeds and the next one is refused.
  ASSERT_TRUE(arena.upload(opened.device, queue, pattern(256, 1)).ok());
  auto refused = arena.upload(opened.device, queue, pattern(4, 1));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), AssetArenaError::Kind::SizeOverflow);
  EXPECT_EQ(arena.pages().page_count(), 1u);
  // An overflow is a different error from a failed fit and does not raise that count.
  EXPECT_EQ(arena.stats().failed_fits, 0u);
  EXPECT_EQ(queue.submits, 0);
}

}  // namespace
}  // namespace vexora::render::asset_arena_test
