/*
 * Follows the frame-uniform block from the engine configuration to the bytes in the GPU buffer.
 * Building the workspace checks the configuration and sets up the arena allocation and residency
 * slot, while the upload ring waits for first use. Each write then needs epoch budget, a ring
 * ticket and room in the command list before anything reaches the queue. The reset before a write
 * starts a new epoch, and without it a second write is refused. The refusal tests check that the
 * queue stays untouched and that no ticket stays live.
 */
#include "vexora/render/scene_gpu/frame_upload.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gpu_test_support.hpp"

namespace vexora::render::frame_upload_test {
namespace {

using core::ResidencyPhase;
using testing::build_scene;
using testing::CountingQueue;
using testing::words;
using webgpu::testing::device;
using webgpu::testing::read_uniform_buffer;

// A block whose word i holds seed + i, so every field's offset shows.
std::array<std::byte, kFrameUniformsBytes> block(std::uint32_t seed) {
  // The 1040 bytes make 260 words. The copy goes through memcpy because the array holds bytes, not
  // integers.
  std::array<std::byte, kFrameUniformsBytes> bytes{};
  for (std::uint32_t i = 0; i < kFrameUniformsBytes / 4; ++i) {
    const std::uint32_t word = seed + i;
    std::memcpy(bytes.data() + 4 * i, &word, 4);
  }
  return bytes;
}

TEST(FrameUploadWorkspace, FrontEndValues) {
  auto workspace = FrameUploadWorkspace::build(EngineConfig{});
  ASSERT_TRUE(workspace.ok()) << workspace.error().text();
  const FrameUploadWorkspace& w = workspace.value();
  // The 1040-byte block rounded up to the next multiple of 256. The ring below is sized by this
  // figure, while the slot and the allocation keep the plain 1040.
  EXPECT_EQ(w.aligned_bytes(), 1280u);
  EXPECT_EQ(w.ring_config(), (gpu::UploadRingConfig{1280, 1, 1040, 1040, 256}));
  EXPECT_FALSE(w.ring().has_value());  // made at first use
  EXPECT_EQ(w.residency().size(), 1024u);
  // The slot is bound to its arena allocation during the build. It stays ReadyCpu until a first
  // write succeeds and makes it Resident.
  const ResidencySlot& slot = w.residency().slot(0);
  EXPECT_EQ(slot.key, ~std::uint64_t{0});
  EXPECT_EQ(slot.host_size, 1040u);
  EXPECT_EQ(slot.gpu_size, 1040u);
  EXPECT_EQ(slot.offset, w.allocation().offset);
  EXPECT_EQ(slot.generation, 1u);
  EXPECT_EQ(slot.phase, ResidencyPhase::ReadyCpu);
  EXPECT_EQ(w.allocation().bytes, 1040u);
  EXPECT_EQ(w.arena().page_size(), 65536u);
  EXPECT_EQ(w.arena().page_count(), 256u);
  EXPECT_EQ(w.command_capacity(), 1024u);
}

TEST(FrameUploadWorkspace, RefusesEachBadConfiguration) {
  struct Case {
    const char* what;
    void (*change)(EngineConfig&);
    const char* reason;
  };
  // Each row breaks one rule and names the reason expected for it, so the order of the checks
  // shows too. 384 is not a power of two, and 262145 lies above the default capacity.
  const Case cases[] = {
      {"alignment 384", [](EngineConfig& c) { c.upload_alignment = 384; },
       "invalid frame upload configuration"},
      {"no tickets", [](EngineConfig& c) { c.upload_tickets = 0; },
       "invalid frame upload configuration"},
      {"in-flight above capacity", [](EngineConfig& c) { c.upload_in_flight_budget = 262145; },
       "invalid frame upload configuration"},
      {"capacity 1024",
       [](EngineConfig& c) {
         // The in-flight budget has to come down with the capacity. Left at its default it would
         // exceed the capacity, and the build would fail with the first reason instead of this
         // one.
         c.upload_capacity = 1024;
         c.upload_in_flight_budget = 1024;
       },
       "frame uniform exceeds the configured upload budget"},
      {"capacity 1279",
       [](EngineConfig& c) {
         // Enough for the plain 1040 bytes but one short of the aligned 1280, so the check must
         // use the aligned size.
         c.upload_capacity = 1279;
         c.upload_in_flight_budget = 1;
       },
       "frame uniform exceeds the configured upload budget"},
      {"page size 0", [](EngineConfig& c) { c.arena_page_size = 0; },
       "invalid workspace configuration"},
      {"arena of 1024 bytes",
       [](EngineConfig& c) {
         // Two pages of 512 bytes give 1024, which is 16 short of the block.
         c.arena_page_size = 512;
         c.arena_page_count = 2;
       },
       "frame uniform does not fit the paged arena"},
      {"0 slots", [](EngineConfig& c) { c.residency_slots = 0; },
       "residency machine has no frame-uniform slot"},
  };
  for (const Case& c : cases) {
    EngineConfig config;
    c.change(config);
    auto workspace = FrameUploadWorkspace::build(config);
    ASSERT_FALSE(workspace.ok()) << c.what;
    EXPECT_EQ(workspace.error().kind(), RenderError::Kind::Residency) << c.what;
    EXPECT_EQ(workspace.error().text(), std::string("residency operation failed: ") + c.reason)
        << c.what;
  }
  // Capacity 1280 is exactly enough.
  EngineConfig exact;
  exact.upload_capacity = 1280;
  exact.upload_in_flight_budget = 1280;
  EXPECT_TRUE(FrameUploadWorkspace::build(exact).ok());
}

TEST(FrameUniforms, FieldsLandAtTheirOffsets) {
  auto& opened = device();
  auto built = build_scene(opened.device, EngineConfig{});
  ASSERT_TRUE(built.scene.has_value()) << built.error->text();
  GpuScene<webgpu::WebGpuDevice>& scene = *built.scene;
  const auto sent = block(1000);
  // Opens the epoch that the following write draws its budget from.
  scene.reset_frame_uploads();
  auto written = scene.write_frame_uniforms(opened.queue, sent);
  ASSERT_TRUE(written.ok()) << written.error().text();
  const auto got = words(read_uniform_buffer(opened, scene.frame_uniforms, kFrameUniformsBytes));
  ASSERT_EQ(got.size(), kFrameUniformsBytes / 4);
  // Word i holds 1000 + i, so the value found at a field tells its word index: 112 is byte 448 for
  // the viewport, and 228 is byte 912 for the lighting.
  EXPECT_EQ(got[kFrameUniformsViewport / 4], 1000u + 112u);
  EXPECT_EQ(got[kFrameUniformsLighting / 4], 1000u + 228u);
  for (std::uint32_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], 1000u + i) << i;
}

TEST(FrameUniforms, SixtyFourSamplesEachAfterAReset) {
  auto& opened = device();
  auto built = build_scene(opened.device, EngineConfig{});
  ASSERT_TRUE(built.scene.has_value()) << built.error->text();
  GpuScene<webgpu::WebGpuDevice>& scene = *built.scene;
  CountingQueue queue{opened.queue};
  // The ring has room for one aligned block, so 64 writes in a row work only because each ticket
  // is retired within its own call.
  for (std::uint32_t sample = 0; sample < 64; ++sample) {
    scene.reset_frame_uploads();
    auto written = scene.write_frame_uniforms(queue, block(sample * 10000));
    ASSERT_TRUE(written.ok()) << sample << ": " << written.error().text();
    // The reset empties the command list, so the count stays at 1 instead of growing with each
    // sample.
    EXPECT_EQ(scene.frame_upload.commands().size(), 1u);
  }
  EXPECT_EQ(queue.writes, 64);
  EXPECT_EQ(scene.frame_upload.upload_counter(), 64u);
  EXPECT_EQ(scene.frame_upload.residency().slot(0).phase, ResidencyPhase::Resident);
  EXPECT_EQ(scene.frame_upload.ring()->live(), 0u);  // retired at once
  const auto got = words(read_uniform_buffer(opened, scene.frame_uniforms, kFrameUniformsBytes));
  // The last sample is 63 and its seed 63 * 10000, so the buffer holds the newest block.
  EXPECT_EQ(got.front(), 630000u);

  // Without the reset the one-block epoch is spent.
  auto again = scene.write_frame_uniforms(queue, block(7));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(),
            "residency operation failed: frame uniform upload budget exhausted");
  EXPECT_EQ(queue.writes, 64);
}

TEST(FrameUniforms, EpochBudgetBelowOneBlockRefusesEveryCall) {
  auto& opened = device();
  EngineConfig config;
  // One byte less than the block, so even a fresh epoch cannot pay for a single write.
  config.upload_epoch_budget = 1039;
  auto built = build_scene(opened.device, config);
  ASSERT_TRUE(built.scene.has_value()) << built.error->text();
  GpuScene<webgpu::WebGpuDevice>& scene = *built.scene;
  CountingQueue queue{opened.queue};
  for (std::uint64_t call = 1; call <= 3; ++call) {
    scene.reset_frame_uploads();
    auto written = scene.write_frame_uniforms(queue, block(1));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().text(),
              "residency operation failed: frame uniform upload budget exhausted");
    // The refusal counters run on across resets: after the third call they stand at 3 uploads and
    // 3120 bytes.
    EXPECT_EQ(scene.frame_upload.refused_uploads(), call);
    EXPECT_EQ(scene.frame_upload.refused_bytes(), call * 1040);
  }
  EXPECT_EQ(queue.writes, 0);
  EXPECT_EQ(scene.frame_upload.residency().slot(0).phase, ResidencyPhase::ReadyCpu);
}

TEST(FrameUniforms, FullCommandListAbandonsTheTicket) {
  auto& opened = device();
  EngineConfig config;
  // With no room at all the list is full from the start. The ticket is taken before the list is
  // found full, so the call has to give it back.
  config.upload_command_capacity = 0;
  auto built = build_scene(opened.device, config);
  ASSERT_TRUE(built.scene.has_value()) << built.error->text();
  GpuScene<webgpu::WebGpuDevice>& scene = *built.scene;
  CountingQueue queue{opened.queue};
  for (int call = 0; call < 2; ++call) {
    scene.reset_frame_uploads();
    auto written = scene.write_frame_uniforms(queue, block(1));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().text(),
              "residency operation failed: frame command scratch exhausted");
    // The abandoned ticket was released, so the next call meets the same
    // full list rather than a full ticket ring.
    EXPECT_EQ(scene.frame_upload.ring()->live(), 0u);
  }
  // Two calls of 1040 bytes each. Abandoned bytes count the plain block and not the aligned 1280,
  // which would give 2560.
  EXPECT_EQ(scene.frame_upload.ring()->abandoned_bytes(), 2080u);
  EXPECT_EQ(queue.writes, 0);
}

}  // namespace
}  // namespace vexora::render::frame_upload_test
