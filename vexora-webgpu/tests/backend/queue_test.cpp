// The queue on lavapipe: counters, uploads, and the readback's failure paths.
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <vector>

#include "gpu_helpers.hpp"

namespace vexora::webgpu {
namespace {

using testing::check_text;
using testing::make_buffer;
using testing::make_texture;

// Passing position 0 to rfind lets it match only at the start, so the text is not searched any
// further and an empty prefix matches every string.
bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

TEST(WorkDone, LateCallbacksNeverLowerTheCounterAndDropTheirReference) {
  // The counter is shared because each callback has to keep it alive on its own until it runs. The
  // use count therefore shows whether a callback still holds its reference.
  auto completed = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto second = WebGpuQueue::work_done_callback(completed, 2);
  auto first = WebGpuQueue::work_done_callback(completed, 1);
  EXPECT_EQ(second.mode, WGPUCallbackMode_AllowSpontaneous);
  // Three owners: the local pointer and one reference held by each of the two callbacks that have
  // not run yet.
  EXPECT_EQ(completed.use_count(), 3);
  // The callbacks run in reverse order on purpose. Index 2 completes first and raises the counter
  // from 0 to 2; index 1 then arrives late and must leave it at 2 rather than store its own
  // smaller value.
  second.callback(WGPUQueueWorkDoneStatus_Success, WGPUStringView{}, second.userdata1,
                  second.userdata2);
  EXPECT_EQ(completed->load(), 2u);
  first.callback(WGPUQueueWorkDoneStatus_Success, WGPUStringView{}, first.userdata1,
                 first.userdata2);
  EXPECT_EQ(completed->load(), 2u);
  // Each callback gave up its reference when it ran, so only the local pointer is left. A count
  // above 1 here would mean a leak per submission.
  EXPECT_EQ(completed.use_count(), 1);
  // A cancelled callback still runs once and lets go of the counter.
  auto cancelled = WebGpuQueue::work_done_callback(completed, 7);
  cancelled.callback(WGPUQueueWorkDoneStatus_CallbackCancelled, WGPUStringView{},
                     cancelled.userdata1, cancelled.userdata2);
  EXPECT_EQ(completed.use_count(), 1);
}

TEST(LavapipeQueue, UntrackedSubmissionMovesNoCounter) {
  auto& opened = testing::device();
  const WebGpuDevice& device = opened.device;
  // Both counters are read before the submission, so the test compares against whatever the queue
  // has already counted and does not depend on running first.
  const std::uint64_t next = opened.queue.next_submission();
  const std::uint64_t completed = opened.queue.completed_submission();
  opened.queue.submit(device.create_command_encoder());
  // The second argument makes the poll wait for submitted work, so an unwanted counter change
  // would have had its chance to show before the checks below.
  device.library().wgpuDevicePoll(device.raw(), 1, nullptr);
  device.process_events();
  EXPECT_EQ(opened.queue.next_submission(), next);
  EXPECT_EQ(opened.queue.completed_submission(), completed);
}

TEST(LavapipeQueue, TrackedIndicesCountUpAndCompleteAtPolls) {
  auto& opened = testing::device();
  const WebGpuDevice& device = opened.device;
  const std::uint64_t first = opened.queue.submit_tracked(device.create_command_encoder());
  const std::uint64_t second = opened.queue.submit_tracked(device.create_command_encoder());
  EXPECT_EQ(second, first + 1);
  // This holds whether or not the work has already finished: the completed index can reach at most
  // second, while the next index is already second + 1. Only after the blocking poll can the exact
  // value be checked.
  EXPECT_LT(opened.queue.completed_submission(), opened.queue.next_submission());
  device.library().wgpuDevicePoll(device.raw(), 1, nullptr);
  device.process_events();
  EXPECT_EQ(opened.queue.completed_submission(), second);
  EXPECT_EQ(opened.queue.next_submission(), second + 1);
  // Both retired as completed; 0 and an index not yet handed out never retire.
  for (const std::uint64_t index : {first, second}) {
    auto retired = opened.queue.retirement(index);
    ASSERT_TRUE(retired.ok()) << retired.error().text();
    EXPECT_TRUE(retired.value()) << index;
  }
  // Neither index is an error. The result is ok and carries false, so callers must look at the
  // value and not just at ok().
  for (const std::uint64_t index : {std::uint64_t{0}, second + 1}) {
    auto retired = opened.queue.retirement(index);
    ASSERT_TRUE(retired.ok());
    EXPECT_FALSE(retired.value()) << index;
  }
}

TEST(LavapipeQueue, TightTextureRowsRoundTrip) {
  auto& opened = testing::device();
  const WebGpuDevice& device = opened.device;
  WebGpuTexture texture = make_texture(
      device, TextureDesc{"tight", 3, 2, 1, TextureUsage::COPY_DST | TextureUsage::COPY_SRC,
                          index_of(TextureFormat::Rgba8Unorm), 0});
  // 3 x 2 texels of 4 bytes each make 24 bytes, with no padding between rows.
  std::vector<std::byte> texels(24);
  // The values run from 1 to 23 * 7 + 1 = 162, so they fit a byte, are all different and never
  // zero. A shifted, swapped or unwritten texel would show up.
  for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = std::byte(i * 7 + 1);
  // A row is 3 * 4 = 12 bytes, far below the 256-byte row alignment WebGPU demands for copies
  // between textures and buffers. Queue writes have no such rule, and the read back must return
  // the rows tight again.
  opened.queue.write_texture(texture, TextureWrite{texels, {0, 0, 0}, {3, 2, 1}, 12, 2});
  EXPECT_EQ(testing::read_texture(opened, texture, 4), texels);
  EXPECT_EQ(check_text(device), "ok");
}

TEST(LavapipeQueue, WriteBufferLandsAtItsOffset) {
  auto& opened = testing::device();
  const WebGpuDevice& device = opened.device;
  WebGpuBuffer buffer = make_buffer(device, 16, BufferUsage::COPY_DST | BufferUsage::COPY_SRC);
  const std::array<std::uint32_t, 2> words = {11, 12};
  opened.queue.write_buffer(buffer, 8, testing::bytes_of(words.data(), 8));
  // Byte offset 8 is word 2. The first two words were never written and read as 0 because WebGPU
  // zero-initialises buffers.
  EXPECT_EQ(testing::as<std::uint32_t>(testing::read_back(opened, buffer, 16)),
            (std::vector<std::uint32_t>{0, 0, 11, 12}));
}

TEST(LavapipeQueue, RejectedWriteSurfacesAtTheNextCheck) {
  auto& opened = testing::device();
  const WebGpuDevice& device = opened.device;
  // Starting from a clean check ties the error found below to this test's write.
  ASSERT_EQ(check_text(device), "ok");
  WebGpuBuffer buffer = make_buffer(device, 8, BufferUsage::COPY_DST);
  const std::array<std::uint32_t, 4> words{};
  // 16 bytes do not fit the 8-byte buffer. The call itself reports nothing; the error waits on the
  // device until the next check.
  opened.queue.write_buffer(buffer, 0, testing::bytes_of(words.data(), 16));
  const std::string text = check_text(device);
  EXPECT_TRUE(starts_with(text, "GPU runtime operation failed: ")) << text;
  EXPECT_GT(text.size(), std::string("GPU runtime operation failed: ").size());
  // The check above consumed the error, so it is reported once only.
  EXPECT_EQ(check_text(device), "ok");
}

TEST(LavapipeReadback, PendingErrorIsReturnedWithoutMapping) {
  auto& opened = testing::device();
  const WebGpuDevice& device = opened.device;
  WebGpuBuffer readback = make_buffer(device, 16, 192);
  WebGpuBuffer small = make_buffer(device, 4, BufferUsage::COPY_DST);
  const std::array<std::uint32_t, 2> words{};
  // Writing 8 bytes into a 4-byte buffer leaves an error pending that has nothing to do with the
  // readback buffer.
  opened.queue.write_buffer(small, 0, testing::bytes_of(words.data(), 8));
  device.library().wgpuDevicePoll(device.raw(), 1, nullptr);

  auto refused = opened.queue.read_buffer_blocking(device, readback, 16);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(starts_with(refused.error().text(), "GPU runtime operation failed: "))
      << refused.error().text();
  // Not mapped: the next readback maps it.
  auto next = opened.queue.read_buffer_blocking(device, readback, 16);
  ASSERT_TRUE(next.ok()) << next.error().text();
  EXPECT_EQ(next.value().size(), 16u);
}

TEST(LavapipeReadback, OverflowingRangeIsRefused) {
  auto& opened = testing::device();
  const WebGpuDevice& device = opened.device;
  WebGpuBuffer readback = make_buffer(device, 16, 192);
  // The end of this range wraps: the largest 64-bit value plus 16 is 15, which would seem to fit
  // the 16-byte buffer if only the sum were compared.
  auto refused =
      opened.queue
          .read_buffer_async(device, readback, std::numeric_limits<std::uint64_t>::max(), 16)
          .wait();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(),
            "GPU runtime operation failed: GPU readback range overflows its address space");
  auto fine = opened.queue.read_buffer_blocking(device, readback, 16);
  EXPECT_TRUE(fine.ok());
  // The refusal came back through the result alone and left no error on the device.
  EXPECT_EQ(check_text(device), "ok");
}

TEST(LavapipeReadback, OffsetRangeIsReadAlone) {
  auto& opened = testing::device();
  const WebGpuDevice& device = opened.device;
  WebGpuBuffer source = make_buffer(device, 32, BufferUsage::COPY_DST | BufferUsage::COPY_SRC);
  const std::array<std::uint32_t, 8> words = {1, 2, 3, 4, 5, 6, 7, 8};
  opened.queue.write_buffer(source, 0, testing::bytes_of(words.data(), 32));
  WebGpuBuffer readback = make_buffer(device, 32, 192);
  WebGpuCommandEncoder encoder = device.create_command_encoder();
  encoder.copy_buffer_to_buffer(source, readback, 32);
  // The copy has to be submitted before the readback starts, since a buffer with a pending map
  // cannot be used by a submission.
  opened.queue.submit(std::move(encoder));
  auto tail = opened.queue.read_buffer_async(device, readback, 16, 8).wait();
  ASSERT_TRUE(tail.ok()) << tail.error().text();
  // Offset 16 is word 4, and 8 bytes are two words, hence 5 and 6.
  EXPECT_EQ(testing::as<std::uint32_t>(tail.value()), (std::vector<std::uint32_t>{5, 6}));
}

TEST(LavapipeReadback, MapPendingBufferCannotBeReadAgain) {
  auto& opened = testing::device();
  const WebGpuDevice& device = opened.device;
  WebGpuBuffer readback = make_buffer(device, 16, 192);
  // The future is kept without waiting, so the map is still pending when the second read begins.
  ReadFuture first = opened.queue.read_buffer_async(device, readback, 0, 16);
  auto second = opened.queue.read_buffer_blocking(device, readback, 16);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind(), gpu::GpuError::Kind::Runtime);
  // wgpu-native refuses the second map through its callback and also raises
  // the refusal as an uncaptured validation error. The device check after the
  // wait comes first, so the readback reports the uncaptured message rather
  // than "GPU readback mapping failed: ...".
  const std::string text = second.error().text();
  EXPECT_TRUE(starts_with(text, "GPU runtime operation failed: ")) << text;
  EXPECT_NE(text.find("Buffer map is pending"), std::string::npos) << text;
  EXPECT_EQ(text.find("GPU readback mapping failed"), std::string::npos) << text;
  // The refused second map leaves the first one's claim: a copy into the
  // buffer is still not submitted.
  WebGpuBuffer source = make_buffer(device, 16, BufferUsage::COPY_SRC);
  WebGpuCommandEncoder refused = device.create_command_encoder();
  refused.copy_buffer_to_buffer(source, readback, 16);
  opened.queue.submit(std::move(refused));
  // Reading the error here also clears it, so it is not left for the first readback to pick up.
  EXPECT_NE(check_text(device).find("has a map pending"), std::string::npos);
  // The first readback still completes and unmaps.
  auto done = first.wait();
  ASSERT_TRUE(done.ok()) << done.error().text();
  EXPECT_EQ(done.value().size(), 16u);
  // A buffer that was still mapped could not be mapped again, so this success shows the first
  // readback unmapped it.
  EXPECT_TRUE(opened.queue.read_buffer_blocking(device, readback, 16).ok());
  EXPECT_EQ(check_text(device), "ok");
}

}  // namespace
}  // namespace vexora::webgpu
