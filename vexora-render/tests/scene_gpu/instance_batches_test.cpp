// Rigid instance batches on lavapipe: the instance region of the
// semantic-table driver (change key, creation, update, retain, shared
// templates, frames by identity), what it writes to the GPU and the draw
// list the passes read; the driver's region order around it.
#include "vexora/render/scene_gpu/instance_batches.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "gpu_test_support.hpp"
#include "row_visual_programs.hpp"
#include "vexora/render/scene_gpu/picking_pages.hpp"
#include "vexora/render/scene_gpu/sync/neighbour_steps.hpp"

namespace vexora::render::instance_batches_test {
namespace {

using testing::words;
using webgpu::WebGpuDevice;
using webgpu::testing::device;
using webgpu::testing::read_storage_buffer;
using webgpu::testing::read_uniform_buffer;

using Table = InstanceBatchTable<WebGpuDevice>;
using Templ = std::shared_ptr<const core::AnalyticTemplate>;

Templ make_template(std::size_t spheres, std::size_t capsules, std::uint64_t dataset = 9) {
  auto t = std::make_shared<core::AnalyticTemplate>();
  for (std::size_t i = 0; i < spheres; ++i) {
    t->spheres.push_back({{float(i), 0, 0}, 0.5f});
  }
  for (std::size_t i = 0; i < capsules; ++i) {
    t->capsules.push_back({{0, float(i), 0}, 0.25f, {0, float(i), 2}});
  }
  t->bound_radius = 2.5f;
  t->dataset = dataset;
  return t;
}

core::RigidTransform placed(float x, float scale = 1.0f) {
  return {{x, 0, 0, scale}, {0, 0, 0, 1}};
}

std::shared_ptr<const std::vector<core::RigidTransform>> transforms(std::uint32_t count,
                                                                    float offset = 0) {
  std::vector<core::RigidTransform> out;
  for (std::uint32_t i = 0; i < count; ++i) out.push_back(placed(offset + float(i)));
  return std::make_shared<const std::vector<core::RigidTransform>>(std::move(out));
}

core::InstanceBatch batch(Templ templ, std::uint32_t count, std::uint32_t color = 0xFF3366CCu) {
  core::InstanceBatch b;
  b.templ = std::move(templ);
  b.count = count;
  b.transforms = transforms(count);
  b.color = color;
  b.dataset = 4;
  return b;
}

// The binary's GPU scene, for its layouts and fallbacks.
GpuScene<WebGpuDevice>& shared_scene() {
  static testing::BuiltScene built = testing::build_scene(device().device, EngineConfig{});
  EXPECT_TRUE(built.scene.has_value());
  return *built.scene;
}

struct Fixture {
  core::Scene scene;
  PickPages pages = PickPages::create(64).value();
  Table table;
  testing::CountingQueue queue{device().queue};
  // Where row visual programs are looked up; the shared scene's table
  // otherwise.
  const VisualProgramTable<WebGpuDevice>* programs = nullptr;

  // Plans the pages, then runs the region. Callers raise the batch
  // revision when they change the store, as its writers must.
  RenderResult<bool> sync(bool arena = true) {
    auto planned = plan_entity_pages(pages, scene);
    EXPECT_TRUE(planned.ok()) << planned.error().text();
    return table.sync(device().device, queue, scene, context(arena));
  }
  InstanceSyncContext<WebGpuDevice> context(bool arena = true) {
    auto c = neighbour_steps::instance_sync_context(shared_scene(), scene,
                                                    neighbour_steps::SemanticTableInputs{});
    c.pages = &pages;
    c.shared[1] = arena ? c.fallbacks[1] : nullptr;
    c.key.picking_epoch = pages.rebuild_epoch();
    if (programs != nullptr) c.visual.programs = programs;
    return c;
  }
  void changed() { scene.raise_revision(core::kGenericBatchesRevision); }
  GenericInstanceConfig held_config(std::size_t i) {
    const auto held = words(read_uniform_buffer(device(), *table.batches[i].configuration, 48));
    GenericInstanceConfig c;
    std::memcpy(static_cast<void*>(&c), held.data(), sizeof c);
    return c;
  }
};

TEST(InstanceBatches, CreationUploadsTransformsHeaderConfigurationAndTemplate) {
  Fixture f;
  core::InstanceBatch with_remap = batch(make_template(2, 1), 3);
  with_remap.row_remap =
      std::make_shared<const std::vector<std::uint64_t>>(std::vector<std::uint64_t>{7, 8, 9});
  const auto handle = f.scene.instance_batches.insert(with_remap);
  auto synced = f.sync();
  ASSERT_TRUE(synced.ok()) << synced.error().text();
  EXPECT_TRUE(synced.value());
  ASSERT_EQ(f.table.batches.size(), 1u);
  const auto& gpu = f.table.batches[0];
  EXPECT_EQ(gpu.handle, handle);
  EXPECT_EQ(gpu.count, 3u);
  EXPECT_EQ(gpu.spheres, 2u);
  EXPECT_EQ(gpu.capsules, 1u);

  // The transforms as stored, 32 bytes each.
  const auto held = words(read_storage_buffer(device(), *gpu.transforms, 96));
  EXPECT_EQ(std::bit_cast<float>(held[8]), 1.0f);   // second translation x
  EXPECT_EQ(std::bit_cast<float>(held[11]), 1.0f);  // its scale
  EXPECT_EQ(std::bit_cast<float>(held[23]), 1.0f);  // third orientation w
  // 32 + 3 x 4 rounds up to 48 bytes; both draw headers are written.
  EXPECT_EQ(words(read_storage_buffer(device(), *gpu.cull_output, 32)),
            (std::vector<std::uint32_t>{6, 0, 0, 0, 6, 0, 0, 0}));
  // The template: two sphere records and one capsule along +Z.
  const auto spheres = words(read_storage_buffer(device(), gpu.templ->spheres, 32));
  EXPECT_EQ(std::bit_cast<float>(spheres[4]), 1.0f);
  EXPECT_EQ(std::bit_cast<float>(spheres[7]), 0.5f);
  const auto capsule = words(read_storage_buffer(device(), gpu.templ->capsules, 48));
  EXPECT_EQ(std::bit_cast<float>(capsule[2]), 1.0f);  // centre z
  EXPECT_EQ(std::bit_cast<float>(capsule[3]), 2.0f);  // length
  EXPECT_EQ(std::bit_cast<float>(capsule[7]), 1.0f);  // identity orientation w

  // The token is the template-part page under the template's dataset; the
  // instances have their own page under the batch's dataset, with its remap.
  const auto token = f.pages.entity_page_for(9, handle_key(handle), core::EntityKind::TemplatePart);
  ASSERT_TRUE(token.has_value());
  const GenericInstanceConfig config = f.held_config(0);
  EXPECT_EQ(config, gpu.config);
  EXPECT_EQ(config.counts, (std::array<std::uint32_t, 4>{3, 2, 1, 3}));
  EXPECT_EQ(config.picking_style, (std::array<std::uint32_t, 4>{*token, 0xFF3366CCu, 0, 0}));
  EXPECT_EQ(config.bounds, (std::array<float, 3>{2.5f, 0.0f, 0.0f}));
  const auto plans = f.pages.entity_pages();
  const auto find = [&](core::EntityKind kind) {
    return std::find_if(plans.begin(), plans.end(),
                        [&](const PagePlan& p) { return p.kind == kind; });
  };
  const auto instances = find(core::EntityKind::Instance);
  const auto parts = find(core::EntityKind::TemplatePart);
  ASSERT_NE(instances, plans.end());
  ASSERT_NE(parts, plans.end());
  EXPECT_EQ(instances->dataset, 4u);
  EXPECT_EQ(instances->rows, 3u);
  EXPECT_EQ(instances->remap, with_remap.row_remap);
  EXPECT_EQ(parts->dataset, 9u);
  EXPECT_EQ(parts->chunk, handle_key(handle));
  EXPECT_EQ(parts->rows, 9u);  // three parts per instance

  // Nothing changed: the key matches and nothing is written.
  const int writes = f.queue.writes;
  auto again = f.sync();
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.value());
  EXPECT_EQ(f.queue.writes, writes);
}

TEST(InstanceBatches, TemplateShapesDecideTheDraws) {
  struct Case {
    std::size_t spheres, capsules;
    std::vector<std::uint64_t> offsets;  // of the draws, in order
    std::uint64_t sphere_bytes, capsule_bytes;
  };
  const Case cases[] = {
      {2, 1, {0, 16}, 32, 48},
      {3, 0, {0}, 48, 48},
      {0, 2, {16}, 16, 96},
      {0, 0, {}, 16, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.spheres) + " spheres, " + std::to_string(c.capsules) +
                 " capsules");
    Fixture f;
    f.scene.instance_batches.insert(batch(make_template(c.spheres, c.capsules), 2));
    auto synced = f.sync();
    ASSERT_TRUE(synced.ok()) << synced.error().text();
    ASSERT_EQ(f.table.batches.size(), 1u);
    const auto& gpu = f.table.batches[0];
    EXPECT_EQ(gpu.templ->spheres.size(), c.sphere_bytes);
    EXPECT_EQ(gpu.templ->capsules.size(), c.capsule_bytes);
    const auto draws = f.table.draws(false);
    std::vector<std::uint64_t> offsets;
    for (const auto& draw : draws) {
      offsets.push_back(draw.offset);
      EXPECT_EQ(draw.indirect, &*gpu.cull_output);
      EXPECT_EQ(draw.render_group, &*gpu.render_group);
      EXPECT_EQ(draw.shape, draw.offset == 0 ? kGenericInstanceSphere : kGenericInstanceCapsule);
      EXPECT_EQ(draw.pipeline_flags, 0u);
    }
    EXPECT_EQ(offsets, c.offsets);
    EXPECT_TRUE(f.table.draws(true).empty());
  }
}

TEST(InstanceBatches, AlphaBelowOpaqueListsTheBatchOnlyAmongTranslucentDraws) {
  struct Case {
    std::uint32_t alpha;
    bool translucent;
  };
  const Case cases[] = {{0, true}, {1, true}, {254, true}, {255, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alpha);
    Fixture f;
    f.scene.instance_batches.insert(batch(make_template(1, 1), 2, (c.alpha << 24) | 0xFF00u));
    ASSERT_TRUE(f.sync().ok());
    EXPECT_EQ(f.table.batches[0].translucent, c.translucent);
    EXPECT_EQ(f.table.draws(true).size(), c.translucent ? 2u : 0u);
    EXPECT_EQ(f.table.draws(false).size(), c.translucent ? 0u : 2u);
  }
}

// A row visual program picks the pipeline member by its latest stage, and
// one that writes opacity makes the batch translucent whatever its colour.
TEST(InstanceBatches, RowVisualProgramsDecideFlagsAndTranslucency) {
  namespace rp = testing::row_programs;
  struct Case {
    const char* name;
    rp::Program program;
    std::uint32_t alpha;
    std::uint8_t flags;
    bool translucent;
    std::uint32_t lanes;  // result lanes the culling pass evaluates
  };
  const Case cases[] = {
      {"none", nullptr, 255, 0, false, 0},
      {"entity", rp::rows_hidden_coloured_scaled(), 255, 16, false, 0x09},
      {"entity, alpha 200", rp::rows_hidden_coloured_scaled(), 200, 16, true, 0x09},
      {"fragment", rp::fragment_colour(), 255, 48, false, 0},
      {"uniform opacity", rp::half_opacity(), 255, 16, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    VisualProgramTable<WebGpuDevice> programs;
    if (c.program) {
      ASSERT_TRUE(programs.intern(c.program).ok());
      f.programs = &programs;
    }
    const auto h =
        f.scene.instance_batches.insert(batch(make_template(1, 1), 3, (c.alpha << 24) | 0xFF00u));
    if (c.program) f.scene.row_visuals[core::RowDomain::instances(h)] = {c.program};
    auto synced = f.sync();
    ASSERT_TRUE(synced.ok()) << synced.error().text();
    const auto& gpu = f.table.batches[0];
    EXPECT_EQ(gpu.visual.pipeline_flags, c.flags);
    EXPECT_EQ(gpu.translucent, c.translucent);
    ASSERT_TRUE(gpu.visual.slot.has_value());
    EXPECT_EQ(gpu.visual.slot->config.result_layout[0], c.lanes);
    const auto listed = f.table.draws(c.translucent);
    ASSERT_EQ(listed.size(), 2u);
    for (const auto& draw : listed) EXPECT_EQ(draw.pipeline_flags, c.flags);
    EXPECT_TRUE(f.table.draws(!c.translucent).empty());
  }
  {
    // A descriptor whose program the table does not hold cannot be placed.
    Fixture f;
    VisualProgramTable<WebGpuDevice> programs;
    f.programs = &programs;
    const auto h = f.scene.instance_batches.insert(batch(make_template(1, 0), 2));
    f.scene.row_visuals[core::RowDomain::instances(h)] = {rp::half_opacity()};
    auto synced = f.sync();
    ASSERT_FALSE(synced.ok());
    EXPECT_EQ(synced.error().text(), "resource \"generic visual arena\" exceeds device limit 0");
    EXPECT_TRUE(f.table.batches.empty());
  }
}

TEST(InstanceBatches, BatchesOfOneTemplateShareItsBuffers) {
  Fixture f;
  const Templ shared = make_template(1, 1);
  const auto a = f.scene.instance_batches.insert(batch(shared, 2));
  f.scene.instance_batches.insert(batch(make_template(1, 1), 2));  // equal, but another object
  const auto c = f.scene.instance_batches.insert(batch(shared, 5));
  ASSERT_TRUE(f.sync().ok());
  ASSERT_EQ(f.table.batches.size(), 3u);
  const auto* first = f.table.batches[0].templ.get();
  EXPECT_EQ(f.table.batches[2].templ.get(), first);
  EXPECT_NE(f.table.batches[1].templ.get(), first);

  // Dropping the first keeps the template alive for the other.
  const std::weak_ptr<const GpuAnalyticTemplate<WebGpuDevice>> watch = f.table.batches[0].templ;
  f.scene.instance_batches.get(a)->enabled = false;
  f.changed();
  auto hidden = f.sync();
  ASSERT_TRUE(hidden.ok());
  EXPECT_TRUE(hidden.value());
  ASSERT_EQ(f.table.batches.size(), 2u);
  EXPECT_EQ(f.table.batches[1].handle, c);
  EXPECT_EQ(f.table.batches[1].templ.get(), first);
  EXPECT_FALSE(watch.expired());
  // Dropping the last holder releases it.
  f.scene.instance_batches.get(c)->enabled = false;
  f.changed();
  ASSERT_TRUE(f.sync().ok());
  EXPECT_TRUE(watch.expired());
}

TEST(InstanceBatches, FramesAreUploadedByIdentityAndBlendedByTheShaders) {
  Fixture f;
  const auto handle = f.scene.instance_batches.insert(batch(make_template(1, 0), 2));
  f.scene.temporal_instances[handle] = {transforms(2, 10), transforms(2, 20), 0.25f};
  ASSERT_TRUE(f.sync().ok());
  ASSERT_TRUE(f.table.batches[0].timeline_start.has_value());
  // No materialised output: the shaders blend the frames at the factor.
  EXPECT_EQ(f.held_config(0).bounds, (std::array<float, 3>{2.5f, 0.25f, 1.0f}));
  EXPECT_EQ(std::bit_cast<float>(
                words(read_storage_buffer(device(), *f.table.batches[0].timeline_end, 64))[8]),
            21.0f);

  // A new factor alone rewrites the configuration, nothing else.
  f.scene.temporal_instances[handle].alpha = 0.5f;
  f.scene.raise_revision(core::kGenericFramesRevision);
  auto same = f.sync();
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(same.value());
  EXPECT_EQ(f.held_config(0).bounds[1], 0.5f);

  // New arrays with equal contents are new frames.
  const int writes = f.queue.writes;
  f.scene.temporal_instances[handle].end = transforms(2, 20);
  f.scene.raise_revision(core::kGenericFramesRevision);
  auto renewed = f.sync();
  ASSERT_TRUE(renewed.ok());
  EXPECT_TRUE(renewed.value());
  EXPECT_GE(f.queue.writes - writes, 3);  // both frames and the configuration

  // Frames removed: both go, and the configuration reads the transforms.
  f.scene.temporal_instances.erase(handle);
  f.scene.raise_revision(core::kGenericFramesRevision);
  auto dropped = f.sync();
  ASSERT_TRUE(dropped.ok());
  EXPECT_TRUE(dropped.value());
  EXPECT_FALSE(f.table.batches[0].timeline_start.has_value());
  EXPECT_EQ(f.held_config(0).bounds, (std::array<float, 3>{2.5f, 0.0f, 0.0f}));
}

// The ledger decides the materialisation: kept, the frames are blended once
// into an output bound as the transforms and the shaders read it plainly;
// refused, the output goes and the shaders blend the frames again.
TEST(InstanceBatches, LedgerKeepsTheMaterialisation) {
  Fixture f;
  const auto handle = f.scene.instance_batches.insert(batch(make_template(1, 0), 3));
  f.scene.temporal_instances[handle] = {transforms(3, 10), transforms(3, 20), 0.25f};
  DerivedCache roomy;
  DerivedCache none(0);
  auto context = f.context();
  context.ledger = &roomy;
  context.frame = 1;
  ASSERT_TRUE(plan_entity_pages(f.pages, f.scene).ok());
  ASSERT_TRUE(f.table.sync(device().device, f.queue, f.scene, context).ok());
  const auto& gpu = f.table.batches[0];
  EXPECT_TRUE(roomy.contains(instance_timeline_key(handle)));
  EXPECT_EQ(roomy.bytes_in_use(), 96u);  // 32 bytes an instance
  ASSERT_TRUE(gpu.materialization.has_value());
  EXPECT_EQ(gpu.materialization->output.size(), 96u);
  const auto timeline =
      words(read_uniform_buffer(device(), gpu.materialization->configuration, 32));
  EXPECT_EQ(std::bit_cast<float>(timeline[0]), 0.25f);
  EXPECT_EQ(timeline[4], 3u);
  EXPECT_EQ(f.held_config(0).bounds, (std::array<float, 3>{2.5f, 0.25f, 0.0f}));

  // A new factor rewrites the materialisation's configuration in place.
  f.scene.temporal_instances[handle].alpha = 0.75f;
  f.scene.raise_revision(core::kGenericFramesRevision);
  context = f.context();
  context.ledger = &roomy;
  context.frame = 2;
  auto moved = f.table.sync(device().device, f.queue, f.scene, context);
  ASSERT_TRUE(moved.ok());
  EXPECT_FALSE(moved.value());
  EXPECT_EQ(std::bit_cast<float>(words(read_uniform_buffer(
                device(), f.table.batches[0].materialization->configuration, 32))[0]),
            0.75f);

  // A ledger without room: no materialisation, the shaders blend again.
  f.scene.raise_revision(core::kGenericFramesRevision);
  context = f.context();
  context.ledger = &none;
  context.frame = 3;
  auto refused = f.table.sync(device().device, f.queue, f.scene, context);
  ASSERT_TRUE(refused.ok());
  EXPECT_TRUE(refused.value());
  EXPECT_FALSE(f.table.batches[0].materialization.has_value());
  EXPECT_EQ(f.held_config(0).bounds, (std::array<float, 3>{2.5f, 0.75f, 1.0f}));

  // Frames gone: the booking is released.
  f.scene.temporal_instances.erase(handle);
  f.scene.raise_revision(core::kGenericFramesRevision);
  context = f.context();
  context.ledger = &roomy;
  context.frame = 4;
  ASSERT_TRUE(f.table.sync(device().device, f.queue, f.scene, context).ok());
  EXPECT_FALSE(roomy.contains(instance_timeline_key(handle)));
  EXPECT_EQ(roomy.bytes_in_use(), 0u);
}

// The ledger's first pass: a GPU batch whose core batch is gone gives its
// booking up, which the walk over the live core batches could not do.
TEST(InstanceBatches, AGoneBatchGivesUpItsBooking) {
  Fixture f;
  const auto gone = f.scene.instance_batches.insert(batch(make_template(1, 0), 2));
  const auto kept = f.scene.instance_batches.insert(batch(make_template(1, 0), 3));
  for (const auto h : {gone, kept}) {
    f.scene.temporal_instances[h] = {transforms(3, 10), transforms(3, 20), 0.5f};
  }
  DerivedCache ledger;
  const auto sync = [&](std::uint64_t frame) {
    EXPECT_TRUE(plan_entity_pages(f.pages, f.scene).ok());
    auto context = f.context();
    context.ledger = &ledger;
    context.frame = frame;
    return f.table.sync(device().device, f.queue, f.scene, context);
  };
  ASSERT_TRUE(sync(1).ok());
  ASSERT_TRUE(ledger.contains(instance_timeline_key(gone)));
  ASSERT_TRUE(ledger.contains(instance_timeline_key(kept)));

  // The first slot falls vacant, its frames left behind in the store.
  std::vector<core::Slot<core::InstanceBatch>> dense;
  dense.push_back({std::nullopt, 1});
  dense.push_back({*f.scene.instance_batches.get(kept), 0});
  using Map = decltype(f.scene.instance_batches);
  f.scene.instance_batches = *Map::from_parts(std::move(dense), {}, {0}, 1);
  f.changed();
  ASSERT_EQ(f.scene.instance_batches.get(gone), nullptr);
  auto synced = sync(2);
  ASSERT_TRUE(synced.ok()) << synced.error().text();
  EXPECT_TRUE(synced.value());
  ASSERT_EQ(f.table.batches.size(), 1u);
  EXPECT_EQ(f.table.batches[0].handle, kept);
  EXPECT_FALSE(ledger.contains(instance_timeline_key(gone)));
  EXPECT_TRUE(ledger.contains(instance_timeline_key(kept)));
  EXPECT_EQ(ledger.bytes_in_use(), 3u * 32u);
}

TEST(InstanceBatches, Failures) {
  {
    // No page planned for a batch with parts: the owner is not resident,
    // the batch being created is discarded and the key is not stored.
    Fixture f;
    f.scene.instance_batches.insert(batch(make_template(1, 0), 2));
    auto synced = f.table.sync(device().device, f.queue, f.scene, f.context());
    ASSERT_FALSE(synced.ok());
    EXPECT_EQ(synced.error().text(), "picking entity owner is not resident");
    EXPECT_TRUE(f.table.batches.empty());
    EXPECT_FALSE(f.table.key.has_value());
    auto retried = f.sync();  // the same key: retried in full
    ASSERT_TRUE(retried.ok()) << retried.error().text();
    EXPECT_EQ(f.table.batches.size(), 1u);
  }
  {
    Fixture f;
    f.scene.instance_batches.insert(batch(make_template(1, 0), 2));
    auto synced = f.sync(false);
    ASSERT_FALSE(synced.ok());
    EXPECT_EQ(synced.error().text(), "resource \"generic visual arena\" exceeds device limit 0");
    EXPECT_TRUE(f.table.batches.empty());
  }
  {
    // An empty batch and a template of no parts have no page and need none.
    Fixture f;
    f.scene.instance_batches.insert(batch(make_template(1, 1), 0));
    f.scene.instance_batches.insert(batch(make_template(0, 0), 3));
    auto synced = f.sync();
    ASSERT_TRUE(synced.ok()) << synced.error().text();
    ASSERT_EQ(f.table.batches.size(), 2u);
    EXPECT_EQ(f.held_config(0).picking_style[0], kEmptyPickToken);
    EXPECT_EQ(f.held_config(1).picking_style[0], kEmptyPickToken);
    EXPECT_EQ(words(read_storage_buffer(device(), *f.table.batches[0].cull_output, 32)),
              (std::vector<std::uint32_t>{6, 0, 0, 0, 6, 0, 0, 0}));
  }
}

// A batch's template-part page counts parts x instances rows, which must
// fit the 32 bits of a page's row count.
TEST(InstanceBatches, TemplatePartRowsFitThirtyTwoBits) {
  struct Case {
    std::uint32_t count;
    bool fits;
  };
  const Case cases[] = {{0x7FFFFFFFu, true}, {0x80000000u, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    core::Scene scene;
    core::InstanceBatch two_parts = batch(make_template(1, 1), 0);
    two_parts.count = c.count;  // only the pages read it here
    scene.instance_batches.insert(two_parts);
    PickPages pages = PickPages::create(64).value();
    auto planned = plan_entity_pages(pages, scene);
    EXPECT_EQ(planned.ok(), c.fits);
    if (c.fits) {
      ASSERT_EQ(pages.entity_pages().size(), 2u);
      EXPECT_EQ(pages.entity_pages()[1].rows, 0xFFFFFFFEu);
    }
  }
}

// A queue that notes which buffers were written, to tell the regions'
// writes apart.
struct WrittenBuffers {
  webgpu::WebGpuQueue& queue;
  std::set<WGPUBuffer> written;
  void write_buffer(const webgpu::WebGpuBuffer& buffer, std::uint64_t offset,
                    std::span<const std::byte> bytes) {
    written.insert(buffer.raw());
    queue.write_buffer(buffer, offset, bytes);
  }
  void write_texture(const webgpu::WebGpuTexture& texture, const webgpu::TextureWrite& write) {
    queue.write_texture(texture, write);
  }
  bool wrote(const std::optional<webgpu::WebGpuBuffer>& buffer) const {
    return buffer && written.contains(buffer->raw());
  }
};

// The driver around the instance region: its own key without the viewport,
// re-run by a new picking epoch, and a failure that keeps the point
// region's results and stops every later region.
TEST(InstanceBatches, DriverRegions) {
  auto built = testing::build_scene(device().device, EngineConfig{});
  ASSERT_TRUE(built.scene.has_value());
  GpuScene<WebGpuDevice>& gpu = *built.scene;
  // The scene sync reserves the parameter arena before the tables run.
  ASSERT_TRUE(neighbour_steps::reserve_visual_parameters(gpu, device().device, 1).ok());
  core::Scene scene;
  DerivedCache ledger;
  neighbour_steps::SemanticTableInputs inputs{64, 64, 1, false, false};
  const auto run = [&](auto& queue) {
    return neighbour_steps::sync_semantic_tables(gpu, device().device, queue, scene, ledger,
                                                 inputs);
  };

  // A point batch is planned; the instance batch arrives after the pages
  // were planned, so its region fails on the missing page.
  core::PointBatch points;
  points.count = 1;
  points.positions = std::make_shared<const std::vector<float>>(std::vector<float>{0, 0, 0});
  const auto point_handle = scene.point_batches.insert(points);
  ASSERT_TRUE(plan_entity_pages(gpu.pick_pages, scene).ok());
  scene.instance_batches.insert(batch(make_template(1, 1), 2));
  scene.raise_revision(core::kGenericBatchesRevision);
  {
    testing::CountingQueue queue{device().queue};
    auto failed = run(queue);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), "picking entity owner is not resident");
    EXPECT_EQ(gpu.semantic.point_batches.batches.size(), 1u);
    EXPECT_TRUE(gpu.semantic.instance_batches.batches.empty());
    // The overlay region, the last one, never ran.
    EXPECT_FALSE(gpu.semantic.overlays.arguments.has_value());
  }
  ASSERT_TRUE(plan_entity_pages(gpu.pick_pages, scene).ok());
  {
    testing::CountingQueue queue{device().queue};
    auto synced = run(queue);
    ASSERT_TRUE(synced.ok()) << synced.error().text();
    EXPECT_EQ(gpu.semantic.instance_batches.batches.size(), 1u);
    EXPECT_TRUE(gpu.semantic.overlays.arguments.has_value());
  }
  // Only instances from here: a viewport change alone leaves the instance
  // region alone (the point region, with no batch, writes nothing).
  scene.point_batches.get(point_handle)->enabled = false;
  ASSERT_TRUE(plan_entity_pages(gpu.pick_pages, scene).ok());
  {
    testing::CountingQueue queue{device().queue};
    ASSERT_TRUE(run(queue).ok());
  }
  const auto config = [&] { return gpu.semantic.instance_batches.batches[0].config; };
  inputs.width = 300;
  inputs.height = 7;
  {
    testing::CountingQueue queue{device().queue};
    auto synced = run(queue);
    ASSERT_TRUE(synced.ok());
    EXPECT_EQ(queue.writes, 0);
  }
  // A new picking epoch re-runs it: the configuration is written again.
  ASSERT_TRUE(gpu.pick_pages.rebuild_pages().ok());
  {
    testing::CountingQueue queue{device().queue};
    auto synced = run(queue);
    ASSERT_TRUE(synced.ok());
    EXPECT_GE(queue.writes, 1);
    EXPECT_EQ(config().picking_style[0],
              *gpu.pick_pages.entity_page_for(
                  9, handle_key(gpu.semantic.instance_batches.batches[0].handle),
                  core::EntityKind::TemplatePart));
  }

  // Both kinds drawn: a viewport change alone re-runs the point region (its
  // configuration takes the new tile grid) and leaves the instance region
  // alone; a new picking epoch re-runs both.
  scene.point_batches.get(point_handle)->enabled = true;
  scene.raise_revision(core::kGenericBatchesRevision);
  ASSERT_TRUE(plan_entity_pages(gpu.pick_pages, scene).ok());
  {
    testing::CountingQueue queue{device().queue};
    ASSERT_TRUE(run(queue).ok());
  }
  const auto& point_batch = gpu.semantic.point_batches.batches;
  const auto& instance_batch = gpu.semantic.instance_batches.batches;
  ASSERT_EQ(point_batch.size(), 1u);
  ASSERT_EQ(instance_batch.size(), 1u);
  const auto driven = [&] {
    WrittenBuffers queue{device().queue, {}};
    EXPECT_TRUE(run(queue).ok());
    return queue;
  };
  inputs.width = 64;
  inputs.height = 64;
  {
    const WrittenBuffers queue = driven();
    EXPECT_TRUE(queue.wrote(point_batch[0].configuration));
    EXPECT_FALSE(queue.wrote(instance_batch[0].configuration));
    EXPECT_EQ(point_batch[0].config.picking[1], 8u);  // 64 pixels: 8 tile columns
  }
  {
    const WrittenBuffers queue = driven();  // nothing changed: neither runs
    EXPECT_FALSE(queue.wrote(point_batch[0].configuration));
    EXPECT_FALSE(queue.wrote(instance_batch[0].configuration));
  }
  ASSERT_TRUE(gpu.pick_pages.rebuild_pages().ok());
  {
    const WrittenBuffers queue = driven();
    EXPECT_TRUE(queue.wrote(point_batch[0].configuration));
    EXPECT_TRUE(queue.wrote(instance_batch[0].configuration));
    EXPECT_EQ(point_batch[0].config.picking[0],
              *gpu.pick_pages.entity_page_for(scene.point_batches.get(point_handle)->dataset,
                                              handle_key(point_batch[0].handle),
                                              core::EntityKind::Point));
  }
}

}  // namespace
}  // namespace vexora::render::instance_batches_test
