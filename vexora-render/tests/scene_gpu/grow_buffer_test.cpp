/*
 * Checks how storage buffers are sized, replaced and refilled on a real device. The sizing rule is
 * tested alone first, then through GrowBuffer, whose upload keeps a buffer that is large enough
 * while allocate makes a new one, and last through the free functions that work on a buffer owned
 * by the caller. Raw buffer handles show whether a buffer was replaced, the counting queue shows
 * how many writes were made, and readback shows the contents. The tests share one device, so a
 * narrowed limit must be restored before the next test runs.
 */
#include "vexora/render/scene_gpu/grow_buffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "gpu_test_support.hpp"

namespace vexora::render::grow_buffer_test {
namespace {

using testing::CountingQueue;
using testing::StorageLimitGuard;
using testing::words;
using webgpu::WebGpuBuffer;
using webgpu::testing::device;
using webgpu::testing::read_storage_buffer;

// Word i holds 7 * i + 1, so the list starts 1, 8, 15 and a misplaced word shows up. The byte
// count should be a multiple of 4, since a remainder is dropped.
std::vector<std::uint32_t> pattern(std::size_t bytes) {
  std::vector<std::uint32_t> values(bytes / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<std::uint32_t>(i * 7 + 1);
  }
  return values;
}

TEST(GrownSize, PowerOfTwoFloorAndCap) {
  struct Case {
    std::uint64_t bytes;
    std::uint64_t limit;
    std::optional<std::uint64_t> size;
  };
  // Sizes round up to a power of two, at least 256, and are then capped at the limit: 513 would
  // become 1024, so it gets 1000, and even the floor gives way to a limit of 200. A request above
  // the limit, or a limit of zero, yields no size. For 2^63 + 1 the next power does not fit in 64
  // bits, so the result must be the limit and not a wrapped zero.
  const Case cases[] = {
      {0, 1000, 256},
      {1, 1000, 256},
      {256, 1000, 256},
      {257, 1000, 512},
      {513, 1000, 1000},
      {1000, 1000, 1000},
      {1001, 1000, std::nullopt},
      {0, 0, std::nullopt},
      {100, 200, 200},
      {1ull << 63, ~0ull, 1ull << 63},
      {(1ull << 63) + 1, ~0ull, ~0ull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grown_size(c.bytes, c.limit), c.size) << c.bytes << " within " << c.limit;
  }
}

TEST(GrowBuffer, GrowsByPowersOfTwoAndReportsRecreation) {
  auto& opened = device();
  CountingQueue queue{opened.queue};
  GrowBuffer<webgpu::WebGpuDevice> table;
  struct Step {
    std::size_t bytes;
    bool recreated;
    std::uint64_t capacity;
  };
  // 257 bytes cannot be a list of word records; 260 crosses the same line.
  const Step steps[] = {{4, true, 256}, {256, false, 256}, {260, true, 512}, {12, false, 512}};
  for (const Step& step : steps) {
    const auto data = pattern(step.bytes);
    auto result = table.upload(opened.device, queue, "visual program instructions",
                               std::span<const std::uint32_t>(data));
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(result.value(), step.recreated) << step.bytes;
    EXPECT_EQ(table.capacity(), step.capacity) << step.bytes;
    ASSERT_TRUE(table.buffer().has_value());
    EXPECT_EQ(table.buffer()->size(), step.capacity);
  }
  // The last upload overwrote only its own 12 bytes; the 260-byte upload's
  // tail stays behind it.
  auto expected = pattern(260);
  expected[0] = 1;
  expected[1] = 8;
  expected[2] = 15;
  EXPECT_EQ(words(read_storage_buffer(opened, *table.buffer(), 260)), expected);
  // One write for each upload, whether or not the buffer was recreated.
  EXPECT_EQ(queue.writes, 4);

  // A byte count that is no word list follows the same rule.
  auto allocated = table.allocate(opened.device, "visible relation rows", 257);
  ASSERT_TRUE(allocated.ok());
  EXPECT_EQ(table.capacity(), 512u);
}

TEST(GrowBuffer, LimitIsCheckedBeforeAllocation) {
  auto& opened = device();
  // Narrows the binding size alone; the per-stage count is passed back unchanged.
  StorageLimitGuard guard(opened.device, 100000,
                          opened.device.max_storage_buffers_per_shader_stage());
  CountingQueue queue{opened.queue};
  GrowBuffer<webgpu::WebGpuDevice> table;
  // 25000 words are exactly 100000 bytes, the largest request that still fits. The next power of
  // two, 131072, would be over the limit.
  const std::vector<std::uint32_t> exact(25000, 3);
  auto first = table.upload(opened.device, queue, "visual program instructions",
                            std::span<const std::uint32_t>(exact));
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_TRUE(first.value());
  EXPECT_EQ(table.capacity(), 100000u);  // not the next power of two
  const WGPUBuffer before = table.buffer()->raw();
  // Taken before the failing upload, to show that a refused request charges no memory.
  const std::uint64_t charged = opened.device.memory()->buffer_bytes.load();

  // One word more makes 100004 bytes. The refusal must leave the old buffer, its capacity, the
  // memory count and the write count as they were.
  const std::vector<std::uint32_t> over(25001, 4);
  auto second = table.upload(opened.device, queue, "visual program instructions",
                             std::span<const std::uint32_t>(over));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind(), RenderError::Kind::Gpu);
  EXPECT_EQ(second.error().text(),
            "resource \"visual program instructions\" exceeds device limit 100000");
  EXPECT_EQ(table.buffer()->raw(), before);
  EXPECT_EQ(table.capacity(), 100000u);
  EXPECT_EQ(opened.device.memory()->buffer_bytes.load(), charged);
  EXPECT_EQ(queue.writes, 1);

  auto allocated = table.allocate(opened.device, "visible relation rows", 100001);
  ASSERT_FALSE(allocated.ok());
  EXPECT_EQ(allocated.error().text(),
            "resource \"visible relation rows\" exceeds device limit 100000");
  EXPECT_EQ(table.buffer()->raw(), before);
}

// Unlike upload, allocate does not reuse a buffer that is large enough: 300 bytes give 512, and a
// later request for 10 bytes goes back down to the 256 floor in a new buffer.
TEST(GrowBuffer, AllocateAlwaysReplaces) {
  auto& opened = device();
  GrowBuffer<webgpu::WebGpuDevice> table;
  auto first = table.allocate(opened.device, "visible relation rows", 300);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(table.capacity(), 512u);
  const WGPUBuffer before = table.buffer()->raw();
  auto second = table.allocate(opened.device, "visible relation rows", 10);
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second.value());
  EXPECT_EQ(table.capacity(), 256u);
  EXPECT_NE(table.buffer()->raw(), before);
}

TEST(UploadGrow, FillsTheCallersFields) {
  auto& opened = device();
  std::optional<WebGpuBuffer> buffer;
  std::uint64_t capacity = 0;
  // 70 words are 280 bytes, just past the 256 floor, so the caller's capacity becomes 512.
  std::vector<std::uint32_t> values(70);
  std::iota(values.begin(), values.end(), 1000u);
  auto result = upload_grow(opened.device, opened.queue, "caller mesh indices",
                            std::span<const std::uint32_t>(values), buffer, capacity);
  ASSERT_TRUE(result.ok()) << result.error().text();
  ASSERT_TRUE(buffer.has_value());
  EXPECT_EQ(capacity, 512u);  // 280 bytes
  EXPECT_EQ(words(read_storage_buffer(opened, *buffer, 280)), values);
}

TEST(WriteDrawArgs, MakesSixteenBytesOnceAndRewritesTheQuad) {
  constexpr const char* kLabel = "interaction glyph indirect arguments";
  auto& opened = device();
  CountingQueue queue{opened.queue};
  std::optional<WebGpuBuffer> args;
  ASSERT_TRUE(write_draw_args(opened.device, queue, kLabel, args).ok());
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(args->size(), 16u);
  const WGPUBuffer made = args->raw();
  // A culling pass would have stored an instance count; the next prepare
  // resets it.
  const std::uint32_t culled[4] = {6, 99, 0, 0};
  // Goes through the plain queue, so this write is not counted and the total below stays at the
  // two made by write_draw_args.
  opened.queue.write_buffer(*args, 0, webgpu::testing::bytes_of(culled, sizeof(culled)));
  ASSERT_TRUE(write_draw_args(opened.device, queue, kLabel, args).ok());
  EXPECT_EQ(args->raw(), made);
  EXPECT_EQ(queue.writes, 2);
  // The words are in WebGPU's indirect draw order: vertex count, instance count, first vertex,
  // first instance. Six vertices draw a quad as two triangles, and the 99 instances are back to
  // zero.
  EXPECT_EQ(words(read_storage_buffer(opened, *args, 16)),
            (std::vector<std::uint32_t>{6, 0, 0, 0}));
}

}  // namespace
}  // namespace vexora::render::grow_buffer_test
