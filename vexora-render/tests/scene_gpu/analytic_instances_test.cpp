/*
 * Checks how sphere and capsule templates become GPU instance batches: byte offsets turn into
 * record numbers, capsule axes into rotations, and a plan of placements into the scene's batch
 * list. The first two tests call plain functions. The others insert byte ranges into a fixture's
 * residency, add placements, raise the plan revision, sync, and inspect scene.paged_instances.
 * State carries over from one sync to the next within a test, so the steps there depend on their
 * order, and a counting queue tells which syncs wrote to the GPU.
 */
#include "vexora/render/scene_gpu/analytic_instances.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "../engine/residency_test_support.hpp"

namespace vexora::render::analytic_instances_test {
namespace {

using core::PayloadKind;
using testing::CountingQueue;
using testing::Fixture;
using testing::make_fixture;
using webgpu::testing::check_text;
using webgpu::testing::device;
using webgpu::testing::read_storage_buffer;

// A misaligned offset and one beyond the last 32-bit record number give this same text, so it
// cannot tell the two causes apart.
const std::string kRefused =
    "resource \"generic analytic instances\" exceeds device limit 4294967295";

// Three primitives in all: with four instances the configuration's counts read {4, 2, 1, 3}. The
// last value, 2.5, reappears as bounds[0].
AnalyticTemplateGeometry two_spheres_one_capsule() {
  return AnalyticTemplateGeometry{{{Vec3{0, 0, 0}, 1.0f}, {Vec3{1, 0, 0}, 0.5f}},
                                  {{Vec3{0, 0, 0}, 0.25f, Vec3{0, 0, 2}}},
                                  2.5f};
}

TEST(PagedInstanceConfig, OffsetsAreWholeRecordsWithinU32) {
  const AnalyticTemplateGeometry geometry = two_spheres_one_capsule();
  struct Case {
    const char* what;
    PagedInstancePlan plan;
    bool materialised;
    // No value here means that the configuration must be refused.
    std::optional<std::array<std::uint32_t, 3>> records;  // transforms, start, end
  };
  // The three numbers are byte offsets into the arena. Weight, instance count and colour stay
  // fixed, so the cases differ only in offsets, timeline and materialisation.
  auto plan = [&](std::uint64_t transforms, bool timeline = false, std::uint64_t start = 0,
                  std::uint64_t end = 0) {
    return PagedInstancePlan{timeline, start, end, 0.75f, &geometry, transforms, 4, 0x80FF0000u};
  };
  // A record is 32 bytes, so this is the byte offset of record 0xFFFFFFFF. Another 32 bytes would
  // need record 2^32, which no longer fits in a u32.
  const std::uint64_t last = 32ull * 0xFFFFFFFFull;
  // Offsets are divided by 32: byte 64 is record 2, 96 is record 3 and 128 is record 4. 33 and 100
  // leave a remainder and are refused, but only where they are used: the materialised case passes
  // 33, 100 and 7 and still succeeds, with all three records 0.
  const Case cases[] = {
      {"own transforms", plan(64), false, std::array<std::uint32_t, 3>{2, 0, 0}},
      {"last addressable record", plan(last), false,
       std::array<std::uint32_t, 3>{0xFFFFFFFFu, 0, 0}},
      {"one record beyond", plan(last + 32), false, std::nullopt},
      {"misaligned transforms", plan(33), false, std::nullopt},
      {"timeline", plan(64, true, 96, 128), false, std::array<std::uint32_t, 3>{2, 3, 4}},
      {"timeline start misaligned", plan(64, true, 100, 128), false, std::nullopt},
      {"timeline end beyond", plan(64, true, 96, last + 32), false, std::nullopt},
      {"materialised ignores offsets", plan(33, true, 100, 7), true,
       std::array<std::uint32_t, 3>{0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The 9 is the pick page and has to come back in picking_style[0].
    auto config = paged_instance_config(9, c.plan, c.materialised);
    if (!c.records) {
      ASSERT_FALSE(config.ok());
      EXPECT_EQ(config.error().text(), kRefused);
      continue;
    }
    ASSERT_TRUE(config.ok()) << config.error().text();
    const GenericInstanceConfig& got = config.value();
    EXPECT_EQ(got.counts, (std::array<std::uint32_t, 4>{4, 2, 1, 3}));
    EXPECT_EQ(got.picking_style[0], 9u);
    EXPECT_EQ(got.picking_style[1], 0x80FF0000u);
    EXPECT_EQ(got.picking_style[2], (*c.records)[0]);
    EXPECT_EQ(got.picking_style[3], (*c.records)[1]);
    EXPECT_EQ(got.end_frame, (*c.records)[2]);
    EXPECT_EQ(got.bounds[0], 2.5f);
    // Materialising turns blending off even for a plan with a timeline: the weight and the blend
    // flag are then both 0.
    const bool blends = c.plan.timeline && !c.materialised;
    EXPECT_EQ(got.bounds[1], blends ? 0.75f : 0.0f);
    EXPECT_EQ(got.bounds[2], blends ? 1.0f : 0.0f);
  }
}

// The orientation is a quaternion with its scalar part last, so a capsule that already points
// along +Z gets the identity {0, 0, 0, 1}. Swapping the two ends of a capsule keeps centre and
// length but changes the rotation.
TEST(AnalyticTemplate, CapsuleTurnsPlusZOntoItsAxis) {
  const float half = std::sqrt(0.5f);
  struct Case {
    const char* what;
    TemplateCapsule capsule;
    std::array<float, 4> center_length;
    std::array<float, 4> orientation;
  };
  // The centre is the midpoint of the ends: from x = -1 to x = 1 at y = 3 it is (0, 3, 0), with
  // length 2. +X takes a quarter turn about +Y, whose half angle of 45 degrees gives sqrt(0.5)
  // twice. For -Z any axis perpendicular to Z would do; the half turn about +Y is the expected
  // choice, and its tiny scalar part is the cosine of pi/2 in float.
  const Case cases[] = {
      {"along +Z", {Vec3{0, 0, 0}, 0.5f, Vec3{0, 0, 2}}, {0, 0, 1, 2}, {0, 0, 0, 1}},
      {"along -Z", {Vec3{0, 0, 2}, 0.5f, Vec3{0, 0, 0}}, {0, 0, 1, 2},
       {0, 1, 0, -4.371139e-8f}},
      {"along +X", {Vec3{-1, 3, 0}, 0.5f, Vec3{1, 3, 0}}, {0, 3, 0, 2}, {0, half, 0, half}},
      {"along +Y", {Vec3{0, 0, 0}, 0.5f, Vec3{0, 4, 0}}, {0, 2, 0, 4}, {-half, 0, 0, half}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GenericCapsuleGpu got = capsule_gpu(c.capsule);
    EXPECT_EQ(got.center_length, c.center_length);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got.orientation[i], c.orientation[i], 1e-7f);
    EXPECT_EQ(got.radius_reserved, (std::array<float, 4>{0.5f, 0, 0, 0}));
  }
  // The sizes agree with 32 fixed bytes plus 4 per instance, rounded up to a multiple of 16: 4
  // instances need 48, and 5 need 52, hence 64.
  EXPECT_EQ(instance_cull_output_bytes(0), 32u);
  EXPECT_EQ(instance_cull_output_bytes(4), 48u);
  EXPECT_EQ(instance_cull_output_bytes(5), 64u);
}

// The payload number follows the chunk, 904 for chunk 4, so keys of different chunks differ in
// both fields.
ResidentPayloadKey instances(std::uint64_t chunk) {
  return ResidentPayloadKey{7, chunk, PayloadKind::InstanceBatch, 900 + chunk};
}

TEST(PagedInstanceBatches, FollowTheDrawnPlacementsAndShareTemplates) {
  Fixture f = make_fixture();
  // Equal contents in two separate objects: a template is shared by geometry pointer, not by
  // value, which the comparisons of templ below rely on.
  auto shared = std::make_shared<const AnalyticTemplateGeometry>(two_spheres_one_capsule());
  auto other = std::make_shared<const AnalyticTemplateGeometry>(two_spheres_one_capsule());
  const ResidentPayloadKey start{7, 4, PayloadKind::InstanceBatch, 1};
  const ResidentPayloadKey end{7, 4, PayloadKind::InstanceBatch, 2};
  // The last number is a byte offset, and the ranges lie back to back at 32 bytes an instance:
  // three instances fill 0 to 96, the start frame follows to 192, the end frame to 288, then two
  // instances of chunk 5 to 352.
  f.residency.insert_instance_batch({0, 3, instances(4), 0});
  f.residency.insert_instance_batch({0, 3, start, 96});
  f.residency.insert_instance_batch({0, 3, end, 192});
  f.residency.insert_instance_batch({0, 2, instances(5), 288});
  f.residency.insert_instance_batch({0, 1, instances(6), 352});
  // Ties the start and end ranges to chunk 4 alone; the other two batches draw from their own
  // transforms.
  f.residency.add_instance_timeline({instances(4), start, end, 0.25f});
  auto add = [&](std::uint64_t chunk, std::uint32_t count,
                 std::shared_ptr<const AnalyticTemplateGeometry> geometry, std::uint32_t color) {
    InstanceChunkPlacement placement;
    placement.key = instances(chunk);
    placement.parts = {2, 1};
    placement.instance_count = count;
    placement.geometry = std::move(geometry);
    placement.color = color;
    f.residency.add_instance_placement(placement);
  };
  add(4, 3, shared, 0xFFFFFFFFu);
  add(5, 2, shared, 0x80FFFFFFu);
  add(6, 1, other, 0xFFFFFFFFu);
  f.residency.raise_plan_revision();
  CountingQueue queue{device().queue};
  auto done = f.sync(queue);
  ASSERT_TRUE(done.ok()) << done.error().text();

  const auto& batches = f.scene.paged_instances;
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].templ, batches[1].templ);
  EXPECT_NE(batches[0].templ, batches[2].templ);
  // The colour's top byte decides: 0xFF leaves the first batch opaque, 0x80 makes the second
  // translucent.
  EXPECT_FALSE(batches[0].translucent);
  EXPECT_TRUE(batches[1].translucent);
  const GenericInstanceConfig& first = batches[0].config;
  EXPECT_EQ(first.picking_style[0],
            *f.scene.pick_pages.page_for_chunk(7, 4, core::EntityKind::TemplatePart));
  EXPECT_EQ(first.picking_style[2], 0u);
  EXPECT_EQ(first.picking_style[3], 3u);  // start frame at byte 96
  // The end frame starts at byte 192, and 192 / 32 = 6.
  EXPECT_EQ(first.end_frame, 6u);
  EXPECT_EQ(first.bounds[1], 0.25f);
  EXPECT_EQ(batches[1].config.picking_style[2], 9u);  // own transforms at byte 288
  // A fresh cull output begins with two groups of four words, each a 6 followed by zeros.
  EXPECT_EQ(testing::words(read_storage_buffer(device(), batches[0].cull_output, 32)),
            (std::vector<std::uint32_t>{6, 0, 0, 0, 6, 0, 0, 0}));
  const auto capsule =
      testing::words(read_storage_buffer(device(), batches[0].templ->capsules, 48));
  // A capsule record is three groups of four floats, 48 bytes, and the fourth float is the length.
  // The words are read back as integers, so the bits are copied into a float; the capsule from z =
  // 0 to z = 2 gives 2.
  float length = 0;
  std::memcpy(&length, &capsule[3], 4);
  EXPECT_EQ(length, 2.0f);
  EXPECT_EQ(check_text(device().device), "ok");
  const std::uint64_t revision = f.scene.paged_instance_revision;
  EXPECT_GT(revision, 0u);

  // Unchanged: nothing written, nothing replaced.
  queue.writes = 0;
  ASSERT_TRUE(f.sync(queue).ok());
  EXPECT_EQ(queue.writes, 0);
  EXPECT_EQ(f.scene.paged_instance_revision, revision);

  // Only the timeline weight moves: one configuration is rewritten in place.
  f.residency.clear_plans();
  f.residency.add_instance_timeline({instances(4), start, end, 0.5f});
  add(4, 3, shared, 0xFFFFFFFFu);
  add(5, 2, shared, 0x80FFFFFFu);
  add(6, 1, other, 0xFFFFFFFFu);
  f.residency.raise_plan_revision();
  queue.writes = 0;
  ASSERT_TRUE(f.sync(queue).ok());
  EXPECT_EQ(queue.writes, 1);
  EXPECT_EQ(f.scene.paged_instances[0].config.bounds[1], 0.5f);
  // The revision follows the list of batches, not their contents: a configuration rewritten in
  // place leaves it alone.
  EXPECT_EQ(f.scene.paged_instance_revision, revision);

  // A batch leaves the plan: it is dropped and the list is replaced.
  f.residency.clear_plans();
  add(6, 1, other, 0xFFFFFFFFu);
  f.residency.raise_plan_revision();
  ASSERT_TRUE(f.sync(queue).ok());
  ASSERT_EQ(f.scene.paged_instances.size(), 1u);
  EXPECT_EQ(f.scene.paged_instances[0].identity, instances(6).payload);
  EXPECT_GT(f.scene.paged_instance_revision, revision);
}

TEST(PagedInstanceBatches, AFailedFrameLeavesOnlyUsableBatches) {
  Fixture f = make_fixture();
  auto geometry = std::make_shared<const AnalyticTemplateGeometry>(two_spheres_one_capsule());
  for (const std::uint64_t chunk : {4u, 5u}) {
    // Chunk 4 lands at byte 256 and chunk 5 at 320, records 8 and 10, each with room for two
    // 32-byte instances.
    f.residency.insert_instance_batch({0, 2, instances(chunk), 64 * chunk});
    InstanceChunkPlacement placement;
    placement.key = instances(chunk);
    placement.parts = {2, 1};
    placement.instance_count = 2;
    placement.geometry = geometry;
    f.residency.add_instance_placement(placement);
  }
  f.residency.raise_plan_revision();
  CountingQueue queue{device().queue};
  ASSERT_TRUE(f.sync(queue).ok());
  ASSERT_EQ(f.scene.paged_instances.size(), 2u);

  // The second batch's transforms move to a misaligned offset.
  f.residency.insert_instance_batch({0, 2, instances(5), 33});
  auto failed = f.sync(queue);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), kRefused);
  // The batch that could not be configured is gone from the list, while the one before it stays
  // complete with its template. A caller may therefore still walk the list after an error.
  ASSERT_EQ(f.scene.paged_instances.size(), 1u);
  ASSERT_TRUE(f.scene.paged_instances[0].templ);
  EXPECT_EQ(f.scene.paged_instances[0].identity, instances(4).payload);

  f.residency.insert_instance_batch({0, 2, instances(5), 352});
  auto done = f.sync(queue);
  ASSERT_TRUE(done.ok()) << done.error().text();
  ASSERT_EQ(f.scene.paged_instances.size(), 2u);
  // Byte 352 is record 11. The batch made anew joins the template that the surviving batch kept.
  EXPECT_EQ(f.scene.paged_instances[1].config.picking_style[2], 11u);
  EXPECT_EQ(f.scene.paged_instances[0].templ, f.scene.paged_instances[1].templ);
}

// The groups bind the residency's instance arena as transforms and both
// frames: none without an arena, new ones for a new arena, a new count or a
// new visual slot, and nothing rewritten while the inputs stand still.
TEST(PagedInstanceBatches, BindTheirGroupsOverTheInstanceArena) {
  Fixture f = make_fixture();
  auto geometry = std::make_shared<const AnalyticTemplateGeometry>(two_spheres_one_capsule());
  f.residency.insert_instance_batch({0, 4, instances(4), 64});
  // Clears first, so each call leaves exactly one placement, and raises the revision so that the
  // next sync takes it up.
  auto plan = [&](std::uint32_t count, std::uint32_t color) {
    f.residency.clear_plans();
    InstanceChunkPlacement placement;
    placement.key = instances(4);
    placement.parts = {2, 1};
    placement.instance_count = count;
    placement.geometry = geometry;
    placement.color = color;
    f.residency.add_instance_placement(placement);
    f.residency.raise_plan_revision();
  };
  auto arena_a = create_coordinate_buffer(device().device, "test instance arena a");
  auto arena_b = create_coordinate_buffer(device().device, "test instance arena b");
  ASSERT_TRUE(arena_a.ok() && arena_b.ok());
  CountingQueue queue{device().queue};
  // Takes the fixture's usual sources and swaps in the given arena, where null stands for no
  // arena. Each call counts as a new frame.
  auto sync = [&](const webgpu::WebGpuBuffer* arena) {
    PagedSources<webgpu::WebGpuDevice> sources = f.sources();
    sources.instance_transforms = arena;
    return f.residency.sync_scene(f.scene, device().device, queue, f.ledger, f.frame++, sources);
  };

  // The list is replaced by every sync that changes it: read it afresh.
  auto batch = [&]() -> const GpuPagedInstanceBatch<webgpu::WebGpuDevice>& {
    return f.scene.paged_instances.at(0);
  };
  // Three of the four inserted instances are drawn at first, which leaves room to lengthen the
  // batch later without inserting again.
  plan(3, 0xFFFFFFFFu);
  ASSERT_TRUE(sync(nullptr).ok());
  ASSERT_EQ(f.scene.paged_instances.size(), 1u);
  EXPECT_EQ(batch().spheres, 2u);
  EXPECT_EQ(batch().capsules, 1u);
  EXPECT_TRUE(batch().visual.slot.has_value());
  EXPECT_EQ(batch().visual.pipeline_flags, 0u);
  EXPECT_FALSE(batch().cull_group || batch().render_group);

  ASSERT_TRUE(sync(&arena_a.value()).ok());
  ASSERT_TRUE(batch().cull_group && batch().render_group);
  // The batch remembers its arena by address, so both test arenas have to stay alive and unmoved
  // while they are bound.
  EXPECT_EQ(batch().bound_arena, &arena_a.value());
  EXPECT_EQ(check_text(device().device), "ok");

  queue.writes = 0;
  ASSERT_TRUE(sync(&arena_a.value()).ok());
  EXPECT_EQ(queue.writes, 0);

  // The plan is the same as before; the other arena address alone makes the sync bind again.
  ASSERT_TRUE(sync(&arena_b.value()).ok());
  EXPECT_EQ(f.scene.paged_instances[0].bound_arena, &arena_b.value());

  // A half-transparent colour makes the batch translucent; a longer batch
  // gets a cull output of its own length and groups over it.
  plan(4, 0x80FFFFFFu);
  ASSERT_TRUE(sync(&arena_b.value()).ok());
  ASSERT_EQ(f.scene.paged_instances.size(), 1u);
  EXPECT_TRUE(f.scene.paged_instances[0].translucent);
  EXPECT_TRUE(f.scene.paged_instances[0].visual.translucent);
  EXPECT_EQ(f.scene.paged_instances[0].cull_output.size(), instance_cull_output_bytes(4));
  EXPECT_TRUE(f.scene.paged_instances[0].render_group.has_value());

  // Taking the arena away drops the groups and the remembered address together, so the batch does
  // not go on pointing at a buffer the caller no longer supplies.
  ASSERT_TRUE(sync(nullptr).ok());
  EXPECT_FALSE(f.scene.paged_instances[0].render_group.has_value());
  EXPECT_EQ(f.scene.paged_instances[0].bound_arena, nullptr);

  // Without the visual parameter arena no visual state can be made.
  f.scene.visual_parameters.parameters.reset();
  plan(4, 0xFFFFFFFFu);
  auto failed = sync(&arena_a.value());
  ASSERT_FALSE(failed.ok());
  // An absent arena is reported through the same device-limit error, with 0 as the limit.
  EXPECT_EQ(failed.error().text(), "resource \"generic visual arena\" exceeds device limit 0");
}

}  // namespace
}  // namespace vexora::render::analytic_instances_test
