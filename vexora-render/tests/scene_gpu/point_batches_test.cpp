// Generic point batches on lavapipe: the point region of the semantic-table
// driver (tile grid, creation, update, retain, frames by identity) and what
// it writes to the GPU (positions, cull output header, configuration).
#include "vexora/render/scene_gpu/point_batches.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gpu_test_support.hpp"
#include "row_visual_programs.hpp"
#include "vexora/render/scene_gpu/picking_pages.hpp"
#include "vexora/render/scene_gpu/sync/neighbour_steps.hpp"

namespace vexora::render::point_batches_test {
namespace {

using testing::words;
using webgpu::WebGpuDevice;
using webgpu::testing::device;
using webgpu::testing::read_storage_buffer;
using webgpu::testing::read_uniform_buffer;

using Table = PointBatchTable<WebGpuDevice>;

std::shared_ptr<const std::vector<float>> floats(std::vector<float> values) {
  return std::make_shared<const std::vector<float>>(std::move(values));
}

core::PointBatch batch(std::uint32_t count, std::uint32_t color = 0xFF3366CCu) {
  core::PointBatch b;
  b.count = count;
  std::vector<float> positions;
  for (std::uint32_t i = 0; i < count && i < 64; ++i) {
    positions.insert(positions.end(), {float(i), float(i) * 0.5f, -float(i)});
  }
  if (count <= 64) b.positions = floats(std::move(positions));
  b.radius = 0.75f;
  b.color = color;
  b.shape = 1;
  b.dataset = 7;
  return b;
}

// The binary's GPU scene, for its layouts and fallbacks.
GpuScene<WebGpuDevice>& shared_scene() {
  static testing::BuiltScene built = testing::build_scene(device().device, EngineConfig{});
  EXPECT_TRUE(built.scene.has_value());
  return *built.scene;
}

// The driver's inputs around one table: the scene, its planned pick pages.
struct Fixture {
  core::Scene scene;
  PickPages pages = PickPages::create(64).value();
  Table table;
  testing::CountingQueue queue{device().queue};
  // Where row visual programs are looked up; the shared scene's table
  // otherwise.
  const VisualProgramTable<WebGpuDevice>* programs = nullptr;

  RenderResult<bool> sync(std::uint32_t width = 64, std::uint32_t height = 64, bool arena = true) {
    auto planned = plan_entity_pages(pages, scene);
    EXPECT_TRUE(planned.ok()) << planned.error().text();
    return table.sync(device().device, queue, scene, context(width, height, arena));
  }
  PointSyncContext<WebGpuDevice> context(std::uint32_t width, std::uint32_t height,
                                         bool arena = true) {
    neighbour_steps::SemanticTableInputs inputs;
    inputs.width = width;
    inputs.height = height;
    auto c = neighbour_steps::point_sync_context(shared_scene(), inputs);
    c.pages = &pages;
    c.pick_epoch = pages.rebuild_epoch();
    // The arena's presence is what the uniform visual state checks.
    c.shared[1] = arena ? c.fallbacks[1] : nullptr;
    if (programs != nullptr) c.visual.programs = programs;
    return c;
  }
  GenericPointConfig held_config(std::size_t i) {
    const auto held = words(read_uniform_buffer(device(), *table.batches[i].configuration, 48));
    GenericPointConfig c;
    std::memcpy(static_cast<void*>(&c), held.data(), sizeof c);
    return c;
  }
};

TEST(PointBatches, CreationUploadsPositionsHeaderAndConfiguration) {
  Fixture f;
  core::PointBatch with_remap = batch(3);
  with_remap.row_remap =
      std::make_shared<const std::vector<std::uint64_t>>(std::vector<std::uint64_t>{40, 41, 42});
  const auto handle = f.scene.point_batches.insert(with_remap);
  auto synced = f.sync(100, 20);
  ASSERT_TRUE(synced.ok()) << synced.error().text();
  EXPECT_TRUE(synced.value());
  ASSERT_EQ(f.table.batches.size(), 1u);
  const auto& gpu = f.table.batches[0];
  EXPECT_EQ(gpu.handle, handle);
  EXPECT_EQ(gpu.positions_bytes, 256u);

  const auto positions = words(read_storage_buffer(device(), *gpu.positions, 36));
  const auto& expected = *f.scene.point_batches.get(handle)->positions;
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(std::bit_cast<float>(positions[i]), expected[i]);
  // 16 + 3 x 4 rounds up to 32 bytes; only the header is written.
  const auto cull = words(read_storage_buffer(device(), *gpu.cull_output, 16));
  EXPECT_EQ(cull, (std::vector<std::uint32_t>{6, 0, 0, 0}));

  // 100 x 20 pixels: 13 x 3 tiles; the page token is the batch's own page.
  const auto token = f.pages.entity_page_for(7, handle_key(handle), core::EntityKind::Point);
  ASSERT_TRUE(token.has_value());
  const GenericPointConfig held = f.held_config(0);
  EXPECT_EQ(held, gpu.config);
  EXPECT_EQ(held.source,
            (std::array<std::uint32_t, 4>{3, std::bit_cast<std::uint32_t>(0.75f), 0xFF3366CCu, 1}));
  EXPECT_EQ(held.picking, (std::array<std::uint32_t, 4>{*token, 13, 39, 1}));
  EXPECT_EQ(f.table.grid, (PointTileGrid{13, 3}));
  EXPECT_GE(f.table.screen_tiles_capacity, 4u * 39u);

  // The batch's page: its dataset, the packed handle as chunk, its rows and
  // its remap, so a pick resolves to the source row.
  const auto plans = f.pages.entity_pages();
  const auto plan = std::find_if(plans.begin(), plans.end(), [](const PagePlan& p) {
    return p.kind == core::EntityKind::Point;
  });
  ASSERT_NE(plan, plans.end());
  EXPECT_EQ(plan->dataset, 7u);
  EXPECT_EQ(plan->chunk, handle_key(handle));
  EXPECT_EQ(plan->rows, 3u);
  EXPECT_EQ(plan->remap, with_remap.row_remap);

  // Nothing changed: the second pass reports no change.
  auto again = f.sync(100, 20);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.value());
}

TEST(PointBatches, EdgeCounts) {
  struct Case {
    std::uint32_t count;
    std::uint64_t cull_bytes;
    std::uint32_t tile_lod;
  };
  // An empty batch draws nothing; 16,777,215 rows no longer fit the 24-bit
  // tie-breaker of a tile winner, so tile binning is off from there. The
  // large counts are held without their positions (192 MB each), which the
  // sync refuses before it makes anything; the sizes and the cut-off are
  // checked on the functions the sync uses.
  const Case cases[] = {
      {0, 16, 1}, {16777214, 16 + 4 * 16777214ull + 8, 1}, {16777215, 16 + 4 * 16777215ull + 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(point_cull_output_bytes(c.count), c.cull_bytes);
    EXPECT_EQ(c.count < kPointTileRowLimit ? 1u : 0u, c.tile_lod);
    Fixture f;
    f.scene.point_batches.insert(batch(c.count));
    auto synced = f.sync();
    if (c.count > 64) {
      ASSERT_FALSE(synced.ok());
      EXPECT_EQ(synced.error().text(),
                "point batch 0 needs " + std::to_string(c.count) + " positions, its data holds 0");
      EXPECT_TRUE(f.table.batches.empty());
      continue;
    }
    ASSERT_TRUE(synced.ok()) << synced.error().text();
    ASSERT_EQ(f.table.batches.size(), 1u);
    EXPECT_EQ(f.table.batches[0].positions_bytes, 256u);
    EXPECT_EQ(f.held_config(0).picking[3], c.tile_lod);
    EXPECT_EQ(words(read_storage_buffer(device(), *f.table.batches[0].cull_output, 16)),
              (std::vector<std::uint32_t>{6, 0, 0, 0}));
    EXPECT_EQ(f.held_config(0).picking[0], kEmptyPickToken);
  }
}

TEST(PointBatches, ViewportGrid) {
  struct Case {
    std::uint32_t width, height;
    PointTileGrid grid;
  };
  const Case cases[] = {
      {0, 0, {1, 1}}, {1, 1, {1, 1}}, {8, 8, {1, 1}}, {9, 16, {2, 2}}, {128, 0, {16, 1}}};
  for (const Case& c : cases) {
    EXPECT_EQ(PointTileGrid::of(c.width, c.height), c.grid) << c.width << " x " << c.height;
  }
  Fixture f;
  f.scene.point_batches.insert(batch(2));
  ASSERT_TRUE(f.sync(0, 0).ok());
  EXPECT_EQ(f.held_config(0).picking[1], 1u);
  EXPECT_EQ(f.held_config(0).picking[2], 1u);
  // A larger viewport outgrows the tile buffer: recreated, and a change.
  const std::uint64_t small = f.table.screen_tiles_capacity;
  const auto cull_before = f.table.batches[0].cull_group->raw();
  auto grown = f.sync(1024, 1024);
  ASSERT_TRUE(grown.ok());
  EXPECT_TRUE(grown.value());
  EXPECT_GT(f.table.screen_tiles_capacity, small);
  EXPECT_GE(f.table.screen_tiles_capacity, 4u * 128u * 128u);
  EXPECT_EQ(f.held_config(0).picking[2], 128u * 128u);
  // The cull group held the old tile buffer: it is built again, although
  // nothing of the batch itself changed.
  EXPECT_NE(f.table.batches[0].cull_group->raw(), cull_before);
  // A smaller viewport fits the buffer: neither group is rebuilt.
  const auto cull_grown = f.table.batches[0].cull_group->raw();
  const auto render_grown = f.table.batches[0].render_group->raw();
  auto shrunk = f.sync(512, 512);
  ASSERT_TRUE(shrunk.ok());
  EXPECT_FALSE(shrunk.value());
  EXPECT_EQ(f.held_config(0).picking[2], 64u * 64u);
  EXPECT_EQ(f.table.batches[0].cull_group->raw(), cull_grown);
  EXPECT_EQ(f.table.batches[0].render_group->raw(), render_grown);
}

TEST(PointBatches, AlphaDecidesTranslucency) {
  struct Case {
    std::uint32_t alpha;
    bool translucent;
  };
  const Case cases[] = {{0, true}, {1, true}, {254, true}, {255, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alpha);
    Fixture f;
    f.scene.point_batches.insert(batch(4, (c.alpha << 24) | 0x00FF00u));
    ASSERT_TRUE(f.sync().ok());
    ASSERT_EQ(f.table.batches.size(), 1u);  // alpha 0 keeps the batch; the culling drops its rows
    EXPECT_EQ(f.table.batches[0].translucent, c.translucent);
    EXPECT_EQ(f.table.batches[0].visual.pipeline_flags, 0u);
    EXPECT_EQ(f.held_config(0).source[2] >> 24, c.alpha);
  }
}

// A program given to a live batch changes its flags and translucency and
// rebinds it; each descriptor's parameter block follows the representation
// slots' blocks in the descriptors' key order.
TEST(PointBatches, RowVisualProgramsJoinALiveBatch) {
  namespace rp = testing::row_programs;
  Fixture f;
  VisualProgramTable<WebGpuDevice> programs;
  const auto opacity = rp::half_opacity();
  const auto entity = rp::rows_hidden_coloured_scaled();
  ASSERT_TRUE(programs.intern(opacity).ok());
  ASSERT_TRUE(programs.intern(entity).ok());
  f.programs = &programs;
  const auto a = f.scene.point_batches.insert(batch(4));
  const auto b = f.scene.point_batches.insert(batch(3));
  ASSERT_TRUE(f.sync().ok());
  ASSERT_EQ(f.table.batches.size(), 2u);
  EXPECT_FALSE(f.table.batches[0].translucent);
  const auto cull_before = f.table.batches[1].cull_group->raw();

  // B's descriptor sorts after A's although it is added first.
  f.scene.row_visuals[core::RowDomain::points(b)] = {entity};
  f.scene.row_visuals[core::RowDomain::points(a)] = {opacity};
  f.scene.raise_revision(core::kRowVisualsRevision);
  auto synced = f.sync();
  ASSERT_TRUE(synced.ok()) << synced.error().text();
  EXPECT_TRUE(synced.value());
  const auto& first = f.table.batches[0];
  const auto& second = f.table.batches[1];
  EXPECT_TRUE(first.translucent);  // opacity written by the program
  EXPECT_EQ(first.visual.pipeline_flags, 16u);
  EXPECT_FALSE(second.translucent);
  EXPECT_EQ(second.visual.pipeline_flags, 16u);
  // The slot's own buffers are bound now, not the ones of the uniform state.
  EXPECT_NE(second.cull_group->raw(), cull_before);
  const std::uint64_t base = shared_scene().slots.size();
  EXPECT_EQ(first.visual.slot->config.arena_offsets[1], base * 16);
  EXPECT_EQ(second.visual.slot->config.arena_offsets[1], (base + 1) * 16);
  EXPECT_EQ(second.visual.slot->config.counts[1], 3u);  // one entity per point

  // Dropping the descriptor returns to the uniform state.
  f.scene.row_visuals.erase(core::RowDomain::points(a));
  f.scene.raise_revision(core::kRowVisualsRevision);
  ASSERT_TRUE(f.sync().ok());
  EXPECT_FALSE(f.table.batches[0].translucent);
  EXPECT_EQ(f.table.batches[0].visual.pipeline_flags, 0u);
}

TEST(PointBatches, RetainFollowsLiveVisibleBatchesInHandleOrder) {
  Fixture f;
  const auto a = f.scene.point_batches.insert(batch(1));
  const auto b = f.scene.point_batches.insert(batch(2));
  const auto c = f.scene.point_batches.insert(batch(3));
  ASSERT_TRUE(f.sync().ok());
  ASSERT_EQ(f.table.batches.size(), 3u);

  // Hiding drops the GPU batch; showing it again creates it anew, in order.
  f.scene.point_batches.get(b)->enabled = false;
  f.scene.raise_revision(core::kGenericBatchesRevision);
  auto hidden = f.sync();
  ASSERT_TRUE(hidden.ok());
  EXPECT_TRUE(hidden.value());
  ASSERT_EQ(f.table.batches.size(), 2u);
  EXPECT_EQ(f.table.batches[0].handle, a);
  EXPECT_EQ(f.table.batches[1].handle, c);
  f.scene.point_batches.get(b)->enabled = true;
  f.scene.raise_revision(core::kGenericBatchesRevision);
  ASSERT_TRUE(f.sync().ok());
  ASSERT_EQ(f.table.batches.size(), 3u);
  EXPECT_EQ(f.table.batches[1].handle, b);
  EXPECT_EQ(f.table.batches[1].point_count, 2u);

  // A removed batch whose slot is reused (new generation) is a new batch.
  std::vector<core::Slot<core::PointBatch>> dense;
  dense.push_back({batch(5), 1});
  dense.push_back({*f.scene.point_batches.get(b), 0});
  dense.push_back({*f.scene.point_batches.get(c), 0});
  using Map = decltype(f.scene.point_batches);
  f.scene.point_batches = *Map::from_parts(std::move(dense), {}, {}, 4);
  f.scene.raise_revision(core::kGenericBatchesRevision);
  const core::PointBatchHandle reused{{0, 1}};
  ASSERT_EQ(core::raw_of(a).index, 0u);
  ASSERT_EQ(f.scene.point_batches.get(a), nullptr);
  ASSERT_TRUE(f.sync().ok());
  ASSERT_EQ(f.table.batches.size(), 3u);
  EXPECT_EQ(f.table.batches[0].handle, reused);
  EXPECT_EQ(f.table.batches[0].point_count, 5u);
  EXPECT_EQ(f.held_config(0).source[0], 5u);
}

TEST(PointBatches, FramesAreUploadedByIdentity) {
  Fixture f;
  const auto handle = f.scene.point_batches.insert(batch(2));
  f.scene.temporal_points[handle] = {floats({0, 0, 0, 1, 1, 1}), floats({2, 2, 2, 3, 3, 3}), 0.25f};
  ASSERT_TRUE(f.sync().ok());
  const auto& gpu = f.table.batches[0];
  ASSERT_TRUE(gpu.timeline_start.has_value());
  EXPECT_EQ(f.held_config(0).timeline[0], 0.25f);

  // Same arrays, new factor: configuration only.
  f.scene.temporal_points[handle].alpha = 0.5f;
  f.scene.raise_revision(core::kGenericFramesRevision);
  auto same = f.sync();
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(same.value());
  EXPECT_EQ(f.held_config(0).timeline[0], 0.5f);

  // New arrays with equal contents are new frames.
  const auto writes = f.queue.writes;
  f.scene.temporal_points[handle].start = floats({0, 0, 0, 1, 1, 1});
  f.scene.raise_revision(core::kGenericFramesRevision);
  auto renewed = f.sync();
  ASSERT_TRUE(renewed.ok());
  EXPECT_TRUE(renewed.value());
  EXPECT_GE(f.queue.writes - writes, 3);  // both frames and the configuration
  EXPECT_EQ(words(read_storage_buffer(device(), *f.table.batches[0].timeline_end, 24))[3],
            std::bit_cast<std::uint32_t>(3.0f));

  // Frames removed: both timeline buffers go and the factor is 0.
  f.scene.temporal_points.erase(handle);
  f.scene.raise_revision(core::kGenericFramesRevision);
  auto dropped = f.sync();
  ASSERT_TRUE(dropped.ok());
  EXPECT_TRUE(dropped.value());
  EXPECT_FALSE(f.table.batches[0].timeline_start.has_value());
  EXPECT_FALSE(f.table.batches[0].timeline_end.has_value());
  EXPECT_EQ(f.held_config(0).timeline[0], 0.0f);
}

TEST(PointBatches, ChangeKeyDecidesWhetherTheRegionRuns) {
  // Each case changes one input of the key (or none) after a completed
  // pass; a region that runs rewrites the configuration.
  struct Case {
    const char* what;
    std::function<void(Fixture&, PointSyncContext<WebGpuDevice>&)> change;
    bool runs;
  };
  const Case cases[] = {
      {"nothing", [](Fixture&, PointSyncContext<WebGpuDevice>&) {}, false},
      // A core change that raises no stamp is not seen.
      {"unannounced colour",
       [](Fixture& f, PointSyncContext<WebGpuDevice>&) {
         for (const auto& entry : f.scene.point_batches) {
           f.scene.point_batches.get(entry.handle)->color = 0xFF0000FFu;
         }
       },
       false},
      {"viewport", [](Fixture&, PointSyncContext<WebGpuDevice>& c) { c.width = 65; }, true},
      {"picking epoch", [](Fixture&, PointSyncContext<WebGpuDevice>& c) { ++c.pick_epoch; }, true},
      {"batches",
       [](Fixture& f, PointSyncContext<WebGpuDevice>&) {
         f.scene.raise_revision(core::kGenericBatchesRevision);
       },
       true},
      {"frames",
       [](Fixture& f, PointSyncContext<WebGpuDevice>&) {
         f.scene.raise_revision(core::kGenericFramesRevision);
       },
       true},
      {"row visuals",
       [](Fixture& f, PointSyncContext<WebGpuDevice>&) {
         f.scene.raise_revision(core::kRowVisualsRevision);
       },
       true},
      {"visual properties",
       [](Fixture&, PointSyncContext<WebGpuDevice>& c) { ++c.visual_tables[2]; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.scene.point_batches.insert(batch(2));
    ASSERT_TRUE(plan_entity_pages(f.pages, f.scene).ok());
    PointSyncContext<WebGpuDevice> context = f.context(64, 64);
    ASSERT_TRUE(f.table.sync(device().device, f.queue, f.scene, context).ok());
    ASSERT_TRUE(f.table.change_key.has_value());
    c.change(f, context);
    const auto writes = f.queue.writes;
    auto again = f.table.sync(device().device, f.queue, f.scene, context);
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_EQ(f.queue.writes != writes, c.runs);
  }
}

TEST(PointBatches, MaterializationOnlyWhileTheLedgerHoldsTheBooking) {
  Fixture f;
  // Room for one booking of 2 points (24 bytes).
  DerivedCache ledger(32);
  const auto moving = f.scene.point_batches.insert(batch(2));
  const auto still = f.scene.point_batches.insert(batch(3));
  f.scene.temporal_points[moving] = {floats({0, 0, 0, 1, 1, 1}), floats({2, 2, 2, 3, 3, 3}), 0.25f};
  ASSERT_TRUE(plan_entity_pages(f.pages, f.scene).ok());
  PointSyncContext<WebGpuDevice> context = f.context(64, 64);
  context.ledger = &ledger;
  context.frame_stamp = 1;
  const auto sync = [&] { return f.table.sync(device().device, f.queue, f.scene, context); };
  ASSERT_TRUE(sync().ok());
  ASSERT_EQ(f.table.batches.size(), 2u);
  // Booked with the timeline class and 12 bytes per point; the batch
  // without frames books nothing.
  ASSERT_EQ(ledger.entries().size(), 1u);
  EXPECT_EQ(ledger.entries()[0].key, point_timeline_key(moving));
  EXPECT_EQ(ledger.entries()[0].bytes, 24u);
  EXPECT_EQ(ledger.entries()[0].eviction_class, eviction_class::kTimeline);
  EXPECT_FALSE(f.table.batches[1].materialization.has_value());
  auto& gpu = f.table.batches[0];
  ASSERT_TRUE(gpu.materialization.has_value());
  EXPECT_EQ(gpu.materialization->count, 2u);
  const auto timeline_config = [&] {
    return words(read_uniform_buffer(device(), gpu.materialization->configuration, 32));
  };
  EXPECT_EQ(timeline_config(),
            (std::vector<std::uint32_t>{std::bit_cast<std::uint32_t>(0.25f), 0, 0, 0, 2, 0, 0, 0}));
  // The output holds the positions: the factor is spent there.
  EXPECT_EQ(f.held_config(0).timeline[0], 0.0f);

  // A new factor with the same frames keeps the materialisation and
  // rewrites its record only.
  const auto* output = &gpu.materialization->output;
  f.scene.temporal_points[moving].alpha = 0.75f;
  f.scene.raise_revision(core::kGenericFramesRevision);
  context.frame_stamp = 2;
  auto kept = sync();
  ASSERT_TRUE(kept.ok());
  EXPECT_FALSE(kept.value());
  ASSERT_TRUE(gpu.materialization.has_value());
  EXPECT_EQ(&gpu.materialization->output, output);
  EXPECT_EQ(timeline_config()[0], std::bit_cast<std::uint32_t>(0.75f));

  // The ledger evicts the booking for a newer product: the materialisation
  // goes in the same pass and the factor returns to the frames' alpha.
  ASSERT_TRUE(ledger.retain(point_timeline_key(still), eviction_class::kTimeline, 24, 3));
  ASSERT_FALSE(ledger.contains(point_timeline_key(moving)));
  ledger.release(point_timeline_key(still));
  ASSERT_TRUE(ledger.retain(DerivedCacheKey{core::InstanceBatchHandle{{1, 1}}},
                            eviction_class::kTimeline, 32, 3));
  f.scene.raise_revision(core::kGenericFramesRevision);
  context.frame_stamp = 3;
  auto evicted = sync();
  ASSERT_TRUE(evicted.ok());
  EXPECT_TRUE(evicted.value());
  EXPECT_FALSE(gpu.materialization.has_value());
  EXPECT_EQ(f.held_config(0).timeline[0], 0.75f);

  // Room again and frames removed: the booking is given up, nothing is
  // materialised.
  ledger.release(DerivedCacheKey{core::InstanceBatchHandle{{1, 1}}});
  f.scene.raise_revision(core::kGenericFramesRevision);
  context.frame_stamp = 4;
  ASSERT_TRUE(sync().ok());
  EXPECT_TRUE(gpu.materialization.has_value());
  f.scene.temporal_points.erase(moving);
  f.scene.raise_revision(core::kGenericFramesRevision);
  context.frame_stamp = 5;
  auto dropped = sync();
  ASSERT_TRUE(dropped.ok());
  EXPECT_TRUE(dropped.value());
  EXPECT_FALSE(gpu.materialization.has_value());
  EXPECT_TRUE(ledger.entries().empty());
}

TEST(PointBatches, Failures) {
  {
    // No page planned for a batch with rows: the owner is not resident.
    Fixture f;
    const auto handle = f.scene.point_batches.insert(batch(2));
    (void)handle;
    auto synced = f.table.sync(device().device, f.queue, f.scene, f.context(8, 8));
    ASSERT_FALSE(synced.ok());
    EXPECT_EQ(synced.error().text(), "picking entity owner is not resident");
    EXPECT_TRUE(f.table.batches.empty());
  }
  {
    // Without visible batches no tile buffer is made, so no tile failure.
    Fixture f;
    auto synced = f.sync(0xFFFFFFFFu, 0xFFFFFFFFu);
    ASSERT_TRUE(synced.ok());
    EXPECT_FALSE(f.table.screen_tiles.has_value());
  }
  {
    Fixture f;
    f.scene.point_batches.insert(batch(2));
    auto synced = f.sync(8, 8, false);
    ASSERT_FALSE(synced.ok());
    EXPECT_EQ(synced.error().text(), "resource \"generic visual arena\" exceeds device limit 0");
    EXPECT_TRUE(f.table.batches.empty());  // the batch being created is discarded
  }
  {
    // A tile count beyond 32 bits.
    Fixture f;
    f.scene.point_batches.insert(batch(1));
    auto synced = f.sync(0xFFFFFFFFu, 0xFFFFFFFFu);
    ASSERT_FALSE(synced.ok());
    EXPECT_EQ(synced.error().text(),
              "resource \"generic point screen tiles\" exceeds device limit 4294967295");
  }
  {
    // Buffers beyond the device's storage limit, here 256 bytes: 22 points
    // need 264 bytes of positions, 9 x 9 tiles 324 bytes of tile words;
    // 21 points and 8 x 8 tiles fit exactly.
    struct Case {
      std::uint32_t points, side;
      const char* error;  // none: fits
    };
    const Case cases[] = {
        {21, 64, nullptr},
        {22, 64, "resource \"generic point positions\" exceeds device limit 256"},
        {1, 72, "resource \"generic point screen tiles\" exceeds device limit 256"},
    };
    testing::StorageLimitGuard narrow(device().device, 256, 8);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.points);
      Fixture f;
      f.scene.point_batches.insert(batch(c.points));
      auto synced = f.sync(c.side, c.side);
      EXPECT_EQ(synced.ok(), c.error == nullptr);
      if (synced.ok() != (c.error == nullptr)) continue;
      if (c.error == nullptr) {
        EXPECT_EQ(f.table.batches[0].positions_bytes, 256u);
        continue;
      }
      EXPECT_EQ(synced.error().text(), c.error);
      EXPECT_TRUE(f.table.batches.empty());
      EXPECT_FALSE(f.table.change_key.has_value());
    }
  }
}

}  // namespace
}  // namespace vexora::render::point_batches_test
