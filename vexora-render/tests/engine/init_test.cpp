// Engine construction: the quality state, the cluster arena's size, and an
// engine built on lavapipe with the renderer front end's configuration.
#include "vexora/render/engine/init.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <optional>
#include <vector>

#include "test_device.hpp"

namespace vexora::render::engine_init_test {
namespace {

TEST(EngineQuality, FrameBudgetFromTheTargetRate) {
  struct Case {
    std::uint16_t rate;
    std::uint64_t budget;
  };
  const std::vector<Case> cases = {
      {0, 1000000000}, {1, 1000000000}, {60, 16666666},
      {999, 1001001},  {1000, 1000000}, {1001, 1000000},
      {5000, 1000000}, {65535, 1000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frame_budget_ns(c.rate), c.budget) << c.rate;
  }
}

TEST(EngineQuality, SamplesPerImageByTier) {
  EXPECT_EQ(sample_count(QualityTier::Minimal), 4u);
  EXPECT_EQ(sample_count(QualityTier::Reduced), 16u);
  EXPECT_EQ(sample_count(QualityTier::Standard), 32u);
  EXPECT_EQ(sample_count(QualityTier::High), 64u);
}

TEST(EngineQuality, InitialTierFollowsTheOfflineFlag) {
  EngineConfig config;
  config.target_frame_rate = 60;
  config.adaptive = true;
  const QualityState online = QualityState::initial(config);
  EXPECT_EQ(online.tier, QualityTier::Reduced);
  EXPECT_EQ(online.frame_budget_ns, 16666666u);
  EXPECT_EQ(online.smoothed_frame_time_ns, 0u);
  EXPECT_EQ(online.frame_time_samples, 0u);
  EXPECT_EQ(online.target_frame_rate, 60);
  EXPECT_TRUE(online.adaptive);
  EXPECT_FALSE(online.offline);
  config.offline = true;
  EXPECT_EQ(QualityState::initial(config).tier, QualityTier::Standard);
}

TEST(EngineChunkArenas, ClusterPageCount) {
  struct Case {
    std::uint64_t page_size;
    std::uint32_t page_count;
    std::uint64_t slots;
    std::optional<std::uint32_t> pages;
  };
  const std::vector<Case> cases = {
      // 16,777,216 bytes: 1,048,576 vectors in 16,384 clusters, + 1,024.
      {65536, 256, 1024, 17408},
      {16, 64, 0, 1},  // exactly one cluster
      {16, 65, 0, 2},  // one vector more starts a second
      {15, 1, 3, 3},   // less than one vector
      {16, 1, 0, 1},
      {1024, 0, 0, 0},
      // floor(2^64 - 1 / 16) rows need 2^54 clusters.
      {UINT64_MAX, 1, 0, std::nullopt},
      {std::uint64_t{1} << 40, 1u << 30, 0, std::nullopt},  // the product overflows
      {64 * 16, 1, UINT32_MAX - 1, UINT32_MAX},
      {64 * 16, 1, UINT32_MAX, std::nullopt},  // 2^32 pages
      {64 * 16, 1, UINT64_MAX, std::nullopt},  // the sum overflows
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cluster_page_count(c.page_size, c.page_count, c.slots), c.pages)
        << c.page_size << " x " << c.page_count << " + " << c.slots;
  }
}

Engine build_engine(const EngineConfig& config, std::optional<std::uint32_t> capabilities = {}) {
  auto opened = webgpu::testing::take_device();
  if (capabilities) opened.device.override_capabilities(*capabilities);
  auto engine = Engine::from_opened(std::move(opened), config);
  if (!engine.ok()) {
    ADD_FAILURE() << engine.error().text();
    std::abort();
  }
  return std::move(engine).value();
}

TEST(LavapipeEngine, FrontEndConfiguration) {
  EngineConfig config;
  config.target_frame_rate = 60;
  Engine engine = build_engine(config);

  // Quality state and graph of a fresh engine: no image yet, so no pool.
  EXPECT_EQ(engine.quality.tier, QualityTier::Reduced);
  EXPECT_EQ(engine.quality.smoothed_frame_time_ns, 0u);
  EXPECT_EQ(engine.quality.frame_budget_ns, 16666666u);
  EXPECT_FALSE(engine.quality.offline);
  EXPECT_EQ(engine.temporal_tier, QualityTier::Standard);
  EXPECT_TRUE(engine.temporal.empty());
  ASSERT_EQ(engine.nodes.size(), 29u);
  std::vector<std::uint32_t> in_order(29);
  std::iota(in_order.begin(), in_order.end(), 0u);
  EXPECT_EQ(engine.schedule, in_order);
  EXPECT_EQ(engine.resources.size(), kTransientResourceCount);
  EXPECT_FALSE(engine.pool.has_value());
  EXPECT_FALSE(engine.bindings.has_value());
  EXPECT_EQ(engine.width, 1280u);
  EXPECT_EQ(engine.height, 800u);
  // No surface: the image is Rgba8Unorm.
  EXPECT_FALSE(engine.surface.has_value());
  EXPECT_EQ(engine.surface_format, 0);
  EXPECT_EQ(engine.output_format, transient_format::Rgba8Unorm);

  // The frame-uniform ring: one aligned block, one ticket.
  const FrameUploadWorkspace& upload = engine.scene.frame_upload;
  EXPECT_EQ(upload.ring_config(), (gpu::UploadRingConfig{1280, 1, 1040, 1040, 256}));
  EXPECT_FALSE(upload.ring().has_value());
  EXPECT_EQ(engine.scene.frame_uniforms.size(), 1280u);
  // Nothing uploaded or refused yet, and no brick atlas before a volume.
  EXPECT_EQ(upload.upload_counter(), 0u);
  EXPECT_EQ(upload.refused_uploads(), 0u);
  EXPECT_TRUE(engine.scene.brick_atlases.empty());

  // The chunk arenas.
  for (const gpu::PagedArena& arena : engine.chunk_arenas.per_chunk) {
    EXPECT_EQ(arena.page_size(), 65536u);
    EXPECT_EQ(arena.page_count(), 256u);
  }
  EXPECT_EQ(engine.chunk_arenas.clusters.page_size(), 16u);
  EXPECT_EQ(engine.chunk_arenas.clusters.page_count(), 17408u);
  EXPECT_EQ(engine.chunk_arenas.upload, (gpu::UploadRingConfig{262144, 256, 262144, 262144, 256}));
  EXPECT_EQ(engine.unused_chunks.size(), 256u);
  EXPECT_EQ(engine.unused_frames.size(), 256u);
  EXPECT_EQ(engine.unused_clusters.size(), 256u);
  // Paged instance batches bind the instance arena: the residency gets one.
  EXPECT_EQ(engine.unused_instances.size(), 256u);
  EXPECT_EQ(engine.paged_sources().instance_transforms, &engine.unused_instances);
  // The chunk residency's tables and request lists hold every resident
  // chunk without growing; they are empty.
  EXPECT_GE(engine.chunk_residency.reserved_entries(), 1024u);
  EXPECT_TRUE(engine.chunk_residency.resolved_placements().empty());

  // Lavapipe offers timestamp queries: the profiler exists.
  ASSERT_TRUE(engine.profiler.has_value());
  EXPECT_EQ(engine.profiler->queries.count(), 2u);
  EXPECT_EQ(engine.profiler->resolve.size(), 16u);
  EXPECT_EQ(engine.profiler->readback.size(), 16u);

  // Picking: the page table and room for its snapshot.
  EXPECT_EQ(engine.scene.pick_pages.capacity(), 1024u);
  EXPECT_GE(engine.picker.snapshot.capacity(), 1024u);
  EXPECT_TRUE(engine.picker.snapshot.empty());
  EXPECT_EQ(engine.picker.packed_readback.size(), 1024u);

  EXPECT_EQ(engine.ledger.byte_budget(), 268435456u);
  EXPECT_EQ(engine.host_working_set.budgets,
            (std::array<std::uint64_t, 5>{536870912, 67108864, 536870912, 268435456, 134217728}));
  EXPECT_EQ(engine.frame_counter, 0u);
  EXPECT_FALSE(engine.drawing_scene.has_value());

  // The pool is made for the frame size on the first call only.
  auto first = engine.rebuild_pool_if_needed();
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_TRUE(first.value());
  ASSERT_TRUE(engine.pool.has_value());
  EXPECT_EQ(engine.pool->width, 1280u);
  EXPECT_EQ(engine.pool->height, 800u);
  EXPECT_TRUE(engine.bindings.has_value());
  auto again = engine.rebuild_pool_if_needed();
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.value());
}

// The room follows the configured resident chunk capacity, not the front
// end's figure of 1,024.
TEST(LavapipeEngine, ChunkResidencyTablesHoldTheConfiguredResidentChunks) {
  EngineConfig config;
  config.residency_slots = 3000;
  const Engine engine = build_engine(config);
  EXPECT_GE(engine.chunk_residency.reserved_entries(), 3000u);
  EXPECT_EQ(engine.scene.paged_chunks.placement_capacity, 3000u);
}

TEST(LavapipeEngine, WithoutTimestampQueriesThereIsNoProfiler) {
  auto capabilities = webgpu::testing::device().device.capabilities();
  ASSERT_NE(capabilities & webgpu::kCapabilityTimestampQuery, 0u);
  const Engine engine =
      build_engine(EngineConfig{}, capabilities & ~webgpu::kCapabilityTimestampQuery);
  EXPECT_FALSE(engine.profiler.has_value());
  // Everything else is still there.
  EXPECT_EQ(engine.nodes.size(), 29u);
  EXPECT_EQ(engine.picker.packed_readback.size(), 1024u);
}

TEST(LavapipeEngine, EffectsOfTheProfileAddTheirNodes) {
  EngineConfig config;
  config.profile.layers.push_back(EffectLayer{Bloom{1.0f, 0.5f, 2.0f}, 1.0f, 0});
  config.profile.layers.push_back(EffectLayer{MotionBlur{0.5f, 10.0f}, 1.0f, 0});
  const Engine engine = build_engine(config);
  // Three bloom nodes and one motion-blur node join the 29.
  EXPECT_EQ(engine.nodes.size(), 33u);
  EXPECT_EQ(engine.schedule.size(), 33u);
  EXPECT_TRUE(engine.registry.has_bloom());
  EXPECT_TRUE(engine.registry.has_motion_blur());
  EXPECT_FALSE(engine.registry.has_depth_of_field());
}

}  // namespace
}  // namespace vexora::render::engine_init_test
