// Invalid recordings on lavapipe: the implementation aborts the process when
// it is handed an invalid command buffer, so such a buffer must never reach
// the queue. Each case submits (untracked and tracked), the process lives,
// the next check reports the validation error, the tracked index is used up
// and retires as failed with that error, and a valid submission on the same
// device reads back right and retires as completed.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gpu_helpers.hpp"

namespace vexora::webgpu {
namespace {

using testing::check_text;
using testing::make_buffer;
using testing::make_texture;

constexpr std::uint32_t kReadback = BufferUsage::MAP_READ | BufferUsage::COPY_DST;
constexpr const char* kRuntimePrefix = "GPU runtime operation failed: ";

// What the cases record into; made once per case so that no state leaks.
struct Resources {
  WebGpuBuffer source;
  WebGpuBuffer destination;
  WebGpuBuffer mappable;
  WebGpuTexture sampled_only;  // no render-attachment usage
  WebGpuTextureView sampled_only_view;
  WebGpuTexture target;
  WebGpuTextureView target_view;
};

Resources make_resources(const WebGpuDevice& device) {
  const std::uint8_t rgba8 = index_of(TextureFormat::Rgba8Unorm);
  WebGpuTexture sampled_only = make_texture(
      device, TextureDesc{"sampled only", 4, 4, 1,
                          TextureUsage::TEXTURE_BINDING | TextureUsage::COPY_SRC, rgba8, 0});
  WebGpuTextureView sampled_only_view = device.create_texture_view(sampled_only);
  WebGpuTexture target = make_texture(
      device, TextureDesc{"target", 4, 4, 1,
                          TextureUsage::RENDER_ATTACHMENT | TextureUsage::COPY_SRC, rgba8, 0});
  WebGpuTextureView target_view = device.create_texture_view(target);
  return {make_buffer(device, 16, BufferUsage::COPY_SRC | BufferUsage::COPY_DST, "source"),
          make_buffer(device, 1024, BufferUsage::COPY_SRC | BufferUsage::COPY_DST, "destination"),
          make_buffer(device, 16, kReadback, "mappable"),
          std::move(sampled_only),
          std::move(sampled_only_view),
          std::move(target),
          std::move(target_view)};
}

struct InvalidRecording {
  const char* name;
  // A text the implementation's message must contain.
  const char* message_part;
  std::function<void(WebGpuCommandEncoder&, const Resources&)> record;
  bool map_pending = false;  // a readback of `mappable` is pending during the submission
};

const std::vector<InvalidRecording>& invalid_recordings() {
  static const std::vector<InvalidRecording> cases = {
      {"copy past the end of a buffer", "overrunning the bounds",
       [](WebGpuCommandEncoder& encoder, const Resources& r) {
         encoder.copy_buffer_to_buffer(r.source, r.destination, 32);  // source holds 16
       }},
      {"row pitch not a multiple of 256", "COPY_BYTES_PER_ROW_ALIGNMENT",
       [](WebGpuCommandEncoder& encoder, const Resources& r) {
         encoder.copy_texture_to_buffer(r.target, 0, 0, 4, 2, 100, 0, r.destination);
       }},
      {"copy while a pass is open", "Encoder is locked",
       [](WebGpuCommandEncoder& encoder, const Resources& r) {
         WebGpuRenderPass pass = encoder.begin_render_pass(
             {"open pass", {{r.target_view, Clear<Color>{}}}, std::nullopt, std::nullopt});
         encoder.copy_buffer_to_buffer(r.source, r.destination, 16);
       }},
      {"draw with no pipeline", "Pipeline must be set",
       [](WebGpuCommandEncoder& encoder, const Resources& r) {
         WebGpuRenderPass pass = encoder.begin_render_pass(
             {"no pipeline", {{r.target_view, Clear<Color>{}}}, std::nullopt, std::nullopt});
         pass.draw(3, 0, 1);
       }},
      {"copy into a buffer whose map is pending", "mapped or has a map pending",
       [](WebGpuCommandEncoder& encoder, const Resources& r) {
         encoder.copy_buffer_to_buffer(r.source, r.mappable, 16);
       },
       true},
      {"render target without render-attachment usage", "RENDER_ATTACHMENT",
       [](WebGpuCommandEncoder& encoder, const Resources& r) {
         WebGpuRenderPass pass =
             encoder.begin_render_pass({"sampled target",
                                        {{r.sampled_only_view, Clear<Color>{}}},
                                        std::nullopt,
                                        std::nullopt});
       }},
  };
  return cases;
}

// A valid submission after the failure: four words written, copied into
// `readback` (the case's own map-read buffer, unmapped again by now) and read.
void expect_valid_submission_reads_back(gpu::OpenedDevice<WebGpuDevice>& opened,
                                        const WebGpuBuffer& readback, bool tracked) {
  const WebGpuDevice& device = opened.device;
  WebGpuBuffer source = make_buffer(device, 16, BufferUsage::COPY_SRC | BufferUsage::COPY_DST);
  const std::array<std::uint32_t, 4> words = {0xA1, 0xB2, 0xC3, 0xD4};
  opened.queue.write_buffer(source, 0, testing::bytes_of(words.data(), 16));
  WebGpuCommandEncoder encoder = device.create_command_encoder();
  encoder.copy_buffer_to_buffer(source, readback, 16);
  std::uint64_t index = 0;
  if (tracked) {
    index = opened.queue.submit_tracked(std::move(encoder));
    EXPECT_EQ(index + 1, opened.queue.next_submission());
  } else {
    opened.queue.submit(std::move(encoder));
  }
  auto bytes = opened.queue.read_buffer_blocking(device, readback, 16);
  ASSERT_TRUE(bytes.ok()) << bytes.error().text();
  EXPECT_EQ(testing::as<std::uint32_t>(bytes.value()),
            (std::vector<std::uint32_t>{0xA1, 0xB2, 0xC3, 0xD4}));
  EXPECT_EQ(check_text(device), "ok");
  if (tracked) {
    device.library().wgpuDevicePoll(device.raw(), 1, nullptr);
    device.process_events();
    ASSERT_GE(opened.queue.completed_submission(), index);
    auto retired = opened.queue.retirement(index);
    ASSERT_TRUE(retired.ok()) << retired.error().text();
    EXPECT_TRUE(retired.value());
  }
}

TEST(LavapipeInvalidRecording, NeverReachesTheQueueAndSurfacesAtTheNextCheck) {
  auto& opened = testing::device();
  const WebGpuDevice& device = opened.device;
  for (const InvalidRecording& c : invalid_recordings()) {
    for (const bool tracked : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (tracked ? ", tracked" : ", untracked"));
      ASSERT_EQ(check_text(device), "ok");
      Resources resources = make_resources(device);
      std::optional<ReadFuture> pending;
      if (c.map_pending) {
        pending.emplace(opened.queue.read_buffer_async(device, resources.mappable, 0, 16));
      }
      WebGpuCommandEncoder encoder = device.create_command_encoder();
      c.record(encoder, resources);
      const std::uint64_t next = opened.queue.next_submission();
      if (tracked) {
        EXPECT_EQ(opened.queue.submit_tracked(std::move(encoder)), next);
        EXPECT_EQ(opened.queue.next_submission(), next + 1);
      } else {
        opened.queue.submit(std::move(encoder));
        EXPECT_EQ(opened.queue.next_submission(), next);
      }
      const std::string text = check_text(device);
      EXPECT_EQ(text.rfind(kRuntimePrefix, 0), 0u) << text;
      EXPECT_GT(text.size(), std::string(kRuntimePrefix).size()) << text;
      EXPECT_NE(text.find(c.message_part), std::string::npos) << text;
      EXPECT_EQ(check_text(device), "ok");  // reported once
      if (pending) {
        // The earlier readback still completes: nothing touched its buffer.
        auto done = pending->wait();
        ASSERT_TRUE(done.ok()) << done.error().text();
        EXPECT_EQ(done.value().size(), 16u);
      }
      if (tracked) {
        // The unsubmitted index is retired, not waited on for ever, and its
        // retirement says it failed, with the text the check gave.
        device.library().wgpuDevicePoll(device.raw(), 1, nullptr);
        device.process_events();
        EXPECT_EQ(opened.queue.completed_submission(), next);
        auto retired = opened.queue.retirement(next);
        ASSERT_FALSE(retired.ok()) << "the refused submission retired as completed";
        EXPECT_EQ(retired.error().text(), text);
        // Asking again gives the same answer.
        auto again = opened.queue.retirement(next);
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(again.error().text(), text);
      }
      expect_valid_submission_reads_back(opened, resources.mappable, tracked);
    }
  }
}

}  // namespace
}  // namespace vexora::webgpu
