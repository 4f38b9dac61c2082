/*
 * Checks the step that rebuilds the transient textures and their bind groups when the frame size
 * changes. A local struct owns the pass nodes, schedule, resource table and pass registry and
 * hands them, with the pool, bindings and temporal state, to rebuild_pool_if_needed; the tests
 * read the last three back. The call gives true after a rebuild, false when the size already
 * matched, or an error. Some tests alter the nodes, table or registry between construction and the
 * first rebuild.
 */
#include "vexora/render/engine/pool_rebuild.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu_helpers.hpp"
#include "test_device.hpp"
#include "vexora/render/graph/schedule.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render::pool_rebuild_test {
namespace {

using webgpu::WebGpuDevice;
using webgpu::testing::check_text;

ResolvedRenderPlan plan_with(bool effects) {
  ResolvedRenderPlan plan;
  // Focus kind 0 is a valid kind that switches depth of field on, so only -1 stands for off here.
  plan.depth_of_field.focus_kind = effects ? 0 : -1;
  plan.motion_blur.enabled = effects ? 1 : 0;
  plan.bloom.enabled = effects ? 1 : 0;
  return plan;
}

// The engine's parts that the pool step works on.
struct PoolEngine {
  const WebGpuDevice& device;
  std::vector<PassNode> nodes;
  // Computed from nodes in the constructor, so nodes must stay declared above it: members
  // initialise in declaration order. Later edits to nodes do not update it.
  std::vector<std::uint32_t> schedule;
  std::vector<TransientResourceDesc> resources = realtime_resources();
  PassRegistry<WebGpuDevice> registry;
  std::optional<TransientPool<WebGpuDevice>> pool;
  std::optional<FrameBindings<WebGpuDevice>> bindings;
  TemporalState temporal;

  PoolEngine(const WebGpuDevice& d, const ResolvedRenderPlan& plan)
      : device(d),
        nodes(realtime_nodes(plan, PassRecordTable{})),
        schedule(render::schedule(nodes).value()),
        registry(PassRegistry<WebGpuDevice>::stand_in(d, plan)) {}

  trevanix::core::Result<bool, RenderError> rebuild(std::uint32_t w, std::uint32_t h) {
    return rebuild_pool_if_needed(PoolParts<WebGpuDevice>{device, nodes, schedule, resources,
                                                          registry, w, h, pool, bindings,
                                                          temporal});
  }

  WGPUExtent3D size_of(ResourceId id) const {
    // The resource id gives a slot and the slot gives the texture. The pool must exist, and the id
    // must not be one whose slot_of entry is kNoSlot.
    return pool->textures[pool->slot_of[id]].texture.size();
  }
};

// A prepared sample, so that a reset is visible.
void accumulate(TemporalState& temporal) {
  const math::Camera camera{{0, 0, 5}, {0, 0, 0}, {0, 1, 0},
                            math::Projection::Perspective{0.8f, 1, 0.1f, 100}};
  // The second call with the same camera and inputs continues the accumulation. The count of 2 is
  // exact, so the state has to be empty on entry.
  temporal.prepare(camera, FrameInputs{});
  temporal.prepare(camera, FrameInputs{});
  ASSERT_EQ(temporal.sample_count, 2u);
}

TEST(TransientPool, SizesFollowTheFrame) {
  PoolEngine engine(webgpu::testing::device().device, plan_with(true));
  struct Step {
    std::uint32_t w;
    std::uint32_t h;
    std::uint32_t class0_w;
    std::uint32_t class1_w;
    std::uint32_t class1_h;
    std::uint32_t class3_w;
    std::uint32_t class3_h;
  };
  // Class 1 is a sixteenth of the frame and class 3 a quarter, both rounded up: 1281 / 16 gives 81
  // and 1281 / 4 gives 321. At 1 x 1 both stay at one texel.
  const std::vector<Step> steps = {
      {1280, 800, 1280, 80, 50, 320, 200},
      {1281, 800, 1281, 81, 50, 321, 200},
      {1, 1, 1, 1, 1, 1, 1},
  };
  for (const Step& s : steps) {
    // One engine serves all steps, so later steps replace an existing pool, and accumulate relies
    // on the reset made by the rebuild before it.
    accumulate(engine.temporal);
    auto rebuilt = engine.rebuild(s.w, s.h);
    ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().text();
    EXPECT_TRUE(rebuilt.value());
    EXPECT_TRUE(engine.temporal.empty());
    ASSERT_TRUE(engine.pool);
    EXPECT_EQ(engine.pool->textures.size(), 20u);
    EXPECT_EQ(engine.size_of(0).width, s.class0_w);
    EXPECT_EQ(engine.size_of(12).width, s.class1_w);
    EXPECT_EQ(engine.size_of(12).height, s.class1_h);
    EXPECT_EQ(engine.size_of(15).width, s.class3_w);
    EXPECT_EQ(engine.size_of(17).height, s.class3_h);
    EXPECT_EQ(engine.size_of(21).width, 2048u);
    EXPECT_EQ(engine.size_of(21).height, 2048u);
  }
}

TEST(TransientPool, SameSizeAgainDoesNothing) {
  const WebGpuDevice& device = webgpu::testing::device().device;
  PoolEngine engine(device, plan_with(false));
  ASSERT_TRUE(engine.rebuild(64, 48).ok());
  // A rebuild at the same size would end with the same byte count, so the raw texture handle is
  // compared too.
  const auto* first_texture = engine.pool->textures.front().texture.raw();
  const std::uint64_t bytes = device.memory()->texture_bytes.load();
  accumulate(engine.temporal);
  auto again = engine.rebuild(64, 48);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.value());
  EXPECT_EQ(engine.pool->textures.front().texture.raw(), first_texture);
  EXPECT_EQ(device.memory()->texture_bytes.load(), bytes);
  EXPECT_EQ(engine.temporal.sample_count, 2u);
}

TEST(TransientPool, BindingsForBothPlans) {
  const WebGpuDevice& device = webgpu::testing::device().device;
  struct Case {
    bool effects;
    std::size_t textures;
    std::size_t tonemap;
    std::size_t gather;
    std::size_t bloom;
    std::size_t motion_blur;
  };
  // Effects on: the latest image is the motion-blurred one (one source
  // group); off: one group per history.
  const std::vector<Case> cases = {{false, 17, 2, 0, 0, 0}, {true, 20, 1, 2, 3, 1}};
  for (const Case& c : cases) {
    PoolEngine engine(device, plan_with(c.effects));
    ASSERT_TRUE(engine.rebuild(32, 32).ok());
    EXPECT_EQ(engine.pool->textures.size(), c.textures);
    ASSERT_TRUE(engine.bindings) << c.effects;
    const FrameBindings<WebGpuDevice>& b = *engine.bindings;
    EXPECT_EQ(b.temporal_groups.size(), 4u);
    EXPECT_EQ(b.tonemap.size(), c.tonemap);
    EXPECT_EQ(b.depth_of_field_tile.has_value(), c.effects);
    EXPECT_EQ(b.depth_of_field_gather.size(), c.gather);
    EXPECT_EQ(b.bloom.size(), c.bloom);
    EXPECT_EQ(b.motion_blur.size(), c.motion_blur);
    EXPECT_EQ(check_text(device), "ok") << c.effects;
  }
}

TEST(TransientPool, NoBindingsWithoutTheirPassOrResources) {
  const WebGpuDevice& device = webgpu::testing::device().device;
  {
    // The graph has the effects, the registry lacks their passes.
    PoolEngine engine(device, plan_with(true));
    engine.registry = PassRegistry<WebGpuDevice>::stand_in(device, plan_with(false));
    auto rebuilt = engine.rebuild(8, 8);
    ASSERT_TRUE(rebuilt.ok());
    EXPECT_TRUE(rebuilt.value());
    EXPECT_TRUE(engine.pool);
    EXPECT_FALSE(engine.bindings);
  }
  {
    // A table too short for the frame inputs.
    PoolEngine engine(device, plan_with(false));
    engine.resources.resize(21);
    auto rebuilt = engine.rebuild(8, 8);
    ASSERT_TRUE(rebuilt.ok());
    EXPECT_TRUE(rebuilt.value());
    EXPECT_TRUE(engine.pool);
    EXPECT_FALSE(engine.bindings);
  }
  {
    // An always-bound resource (the shadow map) that no node uses.
    PoolEngine engine(device, plan_with(false));
    // After these two edits no node names id 21, so it gets no slot. The schedule is still the one
    // computed from the unedited nodes.
    engine.nodes[2].writes = {};
    engine.nodes[11].reads = {1, 2, 0, 18};
    auto rebuilt = engine.rebuild(8, 8);
    ASSERT_TRUE(rebuilt.ok());
    EXPECT_EQ(engine.pool->slot_of[21], kNoSlot);
    EXPECT_FALSE(engine.bindings);
  }
  EXPECT_EQ(check_text(device), "ok");
}

TEST(TransientPool, FailureLeavesNothingAndTheNextCallStartsOver) {
  // The shadow map alone is 16,777,216 bytes: a 1 x 1 frame fits under the
  // limit, 64 x 64 does not.
  gpu::DeviceOpenOptions options;
  // 2048 x 2048 texels at 4 bytes leave 22,784 bytes for everything else. A 64 x 64 texture of the
  // same texel size takes 16,384, so two of them already go over.
  options.memory_limit = 16800000;
  gpu::OpenedDevice<WebGpuDevice> opened = webgpu::testing::open_device(options);
  PoolEngine engine(opened.device, plan_with(false));
  ASSERT_TRUE(engine.rebuild(1, 1).ok());
  accumulate(engine.temporal);
  auto failed = engine.rebuild(64, 64);
  ASSERT_FALSE(failed.ok());
  const std::string text = failed.error().text();
  EXPECT_EQ(text.rfind("resource \"", 0), 0u) << text;
  EXPECT_NE(text.find("\" exceeds device limit 16800000"), std::string::npos) << text;
  EXPECT_FALSE(engine.pool);
  EXPECT_FALSE(engine.bindings);
  EXPECT_TRUE(engine.temporal.empty());
  // Zero shows that the earlier 1 x 1 pool is gone too, not just the textures of the failed
  // attempt.
  EXPECT_EQ(opened.device.memory()->texture_bytes.load(), 0u);
  // 1 x 1 was the last size that worked, yet with no pool left the call must rebuild and not
  // report a match.
  auto again = engine.rebuild(1, 1);
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_TRUE(again.value());
  EXPECT_TRUE(engine.pool);
  EXPECT_TRUE(engine.bindings);
  EXPECT_EQ(check_text(opened.device), "ok");
}

}  // namespace
}  // namespace vexora::render::pool_rebuild_test
