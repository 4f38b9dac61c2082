/*
 * Checks, without a GPU, the bind group layouts and the sampler that the pass registry asks its
 * device for. A recording device takes the place of the real one and hands each request back as
 * the result, so the tests compare plain data. One test builds a single layout from resource ids
 * and a resource table; the other builds whole registries from render plans and looks at which
 * passes they hold.
 */
#include "vexora/render/passes/registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render::registry_test {
namespace {

namespace wg = webgpu;

// Records the layouts it is asked for instead of making them.
struct RecordingDevice {
  using Values = wg::WebGpuValues;
  using BindGroupLayoutDesc = wg::BindGroupLayoutDesc;
  using BindGroupLayout = wg::BindGroupLayoutDesc;
  using Sampler = std::string;

  // The layout type is the descriptor itself, so a registry built on this device still exposes its
  // label and entries.
  BindGroupLayout create_bind_group_layout(const BindGroupLayoutDesc& desc) const { return desc; }
  Sampler create_filtering_sampler(const std::string& label) const { return label; }
};

TEST(PassRegistryStandIn, EntryKindsFollowTheFormats) {
  const std::vector<TransientResourceDesc> table = realtime_resources();
  // An id's position becomes its binding number, whatever its value: id 21 lands at binding 0 and
  // id 0 at binding 5. The sampler marker takes a binding too, here 3.
  const std::vector<ResourceId> ids = {21, 3, 10, kSamplerEntry, 14, 0};
  const wg::BindGroupLayoutDesc desc =
      frame_input_layout(RecordingDevice{}, "group1: test", ids, table);
  const std::uint32_t fragment = wg::ShaderStage::FRAGMENT;
  const auto depth = static_cast<std::uint8_t>(wg::BindingKind::DepthTexture2d);
  const auto flat = static_cast<std::uint8_t>(wg::BindingKind::Texture2d);
  const auto sampler = static_cast<std::uint8_t>(wg::BindingKind::Sampler);
  // Ids 3, 10 and 14 are all flat textures, yet the last field is 0 for the first and 1 for the
  // others, so kind alone does not settle an entry.
  const std::vector<wg::BindGroupLayoutEntry> expected = {
      {0, fragment, depth, 0}, {1, fragment, flat, 0},    {2, fragment, flat, 1},
      {3, fragment, sampler, 0}, {4, fragment, flat, 1},  {5, fragment, depth, 0},
  };
  EXPECT_EQ(desc.label, "group1: test");
  EXPECT_EQ(desc.entries, expected);
}

TEST(PassRegistryStandIn, OptionalPassesFollowThePlan) {
  struct Case {
    bool dof;
    bool bloom;
    bool blur;
  };
  // None, each alone, then all: a pass that followed another pass's switch would fail one of the
  // single cases.
  const std::vector<Case> cases = {
      {false, false, false}, {true, false, false}, {false, true, false},
      {false, false, true},  {true, true, true},
  };
  for (const Case& c : cases) {
    ResolvedRenderPlan plan;
    // Off is -1 here, not 0 as for the two flags below.
    plan.depth_of_field.focus_kind = c.dof ? 1 : -1;
    plan.bloom.enabled = c.bloom ? 1 : 0;
    plan.motion_blur.enabled = c.blur ? 1 : 0;
    const auto registry = PassRegistry<RecordingDevice>::stand_in(RecordingDevice{}, plan);
    EXPECT_EQ(registry.has_depth_of_field(), c.dof);
    EXPECT_EQ(registry.depth_of_field_gather.has_value(), c.dof);
    EXPECT_EQ(registry.has_bloom(), c.bloom);
    EXPECT_EQ(registry.has_motion_blur(), c.blur);
    EXPECT_EQ(registry.frame_sampler, "shared frame sampler");
    // These layouts must exist with the same sizes in all five cases, whichever optional passes
    // are on.
    EXPECT_EQ(registry.temporal->entries.size(), 5u);
    EXPECT_EQ(registry.temporal->entries[3].kind,
              static_cast<std::uint8_t>(wg::BindingKind::Sampler));
    EXPECT_EQ(registry.deferred_lighting->entries.size(), 5u);
    EXPECT_EQ(registry.deferred_lighting->entries[4].kind,
              static_cast<std::uint8_t>(wg::BindingKind::DepthTexture2d));
    EXPECT_EQ(registry.tonemap->entries.size(), 4u);
  }
}

}  // namespace
}  // namespace vexora::render::registry_test
