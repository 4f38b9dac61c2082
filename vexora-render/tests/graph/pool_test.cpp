/*
 * Checks how transient render resources are packed into shared texture slots and how large those
 * textures are. The helpers take a plan through realtime_nodes, schedule and assign_slots, in that
 * order, since a lifetime is a range of schedule positions. Hand-made node lists then test single
 * rules of the assignment. Resource ids index the table from realtime_resources, so reordering
 * that table changes the numbers expected here.
 */
#include "vexora/render/graph/pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "vexora/render/engine/graph_setup.hpp"
#include "vexora/render/graph/schedule.hpp"

namespace vexora::render::pool_test {
namespace {

ResolvedRenderPlan plan_for(bool effects) {
  ResolvedRenderPlan plan;
  // Depth of field is switched by the focus kind, where -1 means off and 0 already counts as on.
  plan.depth_of_field.focus_kind = effects ? 0 : -1;
  plan.motion_blur.enabled = effects ? 1 : 0;
  plan.bloom.enabled = effects ? 1 : 0;
  return plan;
}

SlotAssignment assign_for(const ResolvedRenderPlan& plan) {
  const std::vector<PassNode> nodes = realtime_nodes(plan, PassRecordTable{});
  auto order = schedule(nodes);
  // ASSERT cannot be used here, as it returns void and this function returns a value.
  EXPECT_TRUE(order.ok());
  return assign_slots(nodes, order.value(), realtime_resources());
}

std::size_t used(const SlotAssignment& a) {
  return static_cast<std::size_t>(std::count_if(a.slot_of.begin(), a.slot_of.end(),
                                                [](std::uint32_t s) { return s != kNoSlot; }));
}

// Resources sharing the slot of `id`, itself included.
std::vector<ResourceId> sharing(const SlotAssignment& a, ResourceId id) {
  std::vector<ResourceId> out;
  for (ResourceId r = 0; r < a.slot_of.size(); ++r) {
    // For an id without a slot this matches each other unused resource too, since they all hold
    // kNoSlot; check the slot first.
    if (a.slot_of[r] == a.slot_of[id]) out.push_back(r);
  }
  return out;
}

TEST(TransientAliasing, EffectsOffGivesOneTexturePerUsedResource) {
  const SlotAssignment a = assign_for(plan_for(false));
  // As many slots as used resources means nothing is shared. The six ids below make up the rest of
  // the 23.
  EXPECT_EQ(a.slots.size(), 17u);
  EXPECT_EQ(used(a), 17u);
  for (ResourceId id : {12u, 13u, 15u, 16u, 17u, 22u}) EXPECT_EQ(a.slot_of[id], kNoSlot) << id;
  for (ResourceId id : {7u, 8u}) EXPECT_EQ(sharing(a, id), std::vector<ResourceId>{id});
}

TEST(TransientAliasing, AllEffectsShareThreePairs) {
  const SlotAssignment a = assign_for(plan_for(true));
  const std::vector<TransientResourceDesc> table = realtime_resources();
  // 23 used resources less one texture saved per pair gives 20; the pairs cover six resources,
  // which leaves 17 alone.
  EXPECT_EQ(a.slots.size(), 20u);
  EXPECT_EQ(used(a), 23u);
  EXPECT_EQ(sharing(a, 13), (std::vector<ResourceId>{6, 13}));
  EXPECT_EQ(sharing(a, 22), (std::vector<ResourceId>{9, 22}));
  EXPECT_EQ(sharing(a, 17), (std::vector<ResourceId>{15, 17}));
  EXPECT_EQ(table[a.label_of[a.slot_of[13]]].name, "HDR lighting");
  for (ResourceId id : {7u, 8u}) EXPECT_EQ(sharing(a, id), std::vector<ResourceId>{id});
  // Every other resource has a slot of its own.
  std::size_t alone = 0;
  for (ResourceId id = 0; id < 23; ++id) alone += sharing(a, id).size() == 1 ? 1 : 0;
  EXPECT_EQ(alone, 17u);
}

// Small node lists over the real table: 6, 9 and 11 share a key with each
// other and with the histories (usage 11, Rgba16Float, class 0).
TEST(TransientAliasing, LifetimesAndFirstFit) {
  struct Case {
    const char* what;
    std::vector<PassNode> nodes;
    std::vector<std::uint32_t> schedule;
    std::vector<std::uint32_t> slots_of_6_9_11;
  };
  const std::vector<Case> cases = {
      {"disjoint lifetimes share",
       {{"a", nullptr, {}, {6}, 0}, {"b", nullptr, {}, {9}, 0}, {"c", nullptr, {}, {11}, 0}},
       {0, 1, 2},
       {0, 0, 0}},
      {"a shared boundary position is overlap",
       {{"a", nullptr, {}, {6}, 0}, {"b", nullptr, {6}, {9}, 0}, {"c", nullptr, {9}, {11}, 0}},
       {0, 1, 2},
       {0, 1, 0}},
      {"reads extend a lifetime like writes",
       {{"a", nullptr, {}, {6}, 0}, {"b", nullptr, {}, {9}, 0}, {"c", nullptr, {6}, {11}, 0}},
       {0, 1, 2},
       {0, 1, 1}},
      // 7 lives over the whole schedule: 6 and 9 share with each other only.
      {"a history never lends its texture",
       {{"a", nullptr, {}, {7}, 0}, {"b", nullptr, {}, {6}, 0}, {"c", nullptr, {}, {9}, 0}},
       {0, 1, 2},
       {0, 0, kNoSlot}},
      {"schedule order, not construction order, gives positions",
       {{"a", nullptr, {}, {6}, 0}, {"b", nullptr, {6}, {9}, 0}, {"c", nullptr, {}, {11}, 0}},
       {2, 0, 1},
       {0, 1, 0}},
      {"indices outside the list and the table are skipped",
       {{"a", nullptr, {kOutputTarget, 99}, {6}, 0}, {"b", nullptr, {}, {9, kOutputTarget}, 0}},
       {0, 7, 1},
       {0, 0, kNoSlot}},
  };
  const std::vector<TransientResourceDesc> table = realtime_resources();
  for (const Case& c : cases) {
    // In the boundary case 6 lives over positions 0 to 1, 9 over 1 to 2 and 11 at 2. Resource 9
    // meets 6 at position 1 and needs slot 1, while 11 starts after 6 has ended and reuses slot 0.
    const SlotAssignment a = assign_slots(c.nodes, c.schedule, table);
    // The result covers the whole table however few nodes are given, which makes the fixed indices
    // below valid.
    ASSERT_EQ(a.slot_of.size(), 23u);
    const std::vector<std::uint32_t> got{a.slot_of[6], a.slot_of[9], a.slot_of[11]};
    EXPECT_EQ(got, c.slots_of_6_9_11) << c.what;
    for (ResourceId id : {7u, 8u}) {
      if (a.slot_of[id] != kNoSlot) {
        EXPECT_EQ(sharing(a, id), std::vector<ResourceId>{id});
      }
    }
  }
}

TEST(TransientAliasing, EmptyScheduleGivesNoSlots) {
  const SlotAssignment a = assign_slots({}, {}, realtime_resources());
  EXPECT_TRUE(a.slots.empty());
  EXPECT_EQ(used(a), 0u);
}

// Classes 1 and 3 divide by 16 and 4, rounding up to at least 1: 1281 gives 81 and 321. Class 2
// ignores the input. For width 4294967295, adding 15 in 32 bits before dividing would wrap to 14
// and lose the expected 268435456.
TEST(TransientAliasing, SizesByClass) {
  struct Case {
    std::uint8_t size_class;
    std::uint32_t w;
    std::uint32_t h;
    TextureExtent expected;
  };
  const std::vector<Case> cases = {
      {0, 1281, 800, {1281, 800}}, {1, 1281, 800, {81, 50}},   {2, 1281, 800, {2048, 2048}},
      {3, 1281, 800, {321, 200}},  {1, 1280, 800, {80, 50}},   {3, 1280, 800, {320, 200}},
      {0, 1, 1, {1, 1}},           {1, 1, 1, {1, 1}},          {2, 1, 1, {2048, 2048}},
      {3, 1, 1, {1, 1}},           {3, 0, 0, {1, 1}},          {1, 4294967295u, 17, {268435456, 2}},
  };
  for (const Case& c : cases) {
    // The size class is printed as an int because a std::uint8_t would stream as a character.
    EXPECT_EQ(texture_extent(c.size_class, c.w, c.h), c.expected)
        << int(c.size_class) << " " << c.w << " x " << c.h;
  }
}

}  // namespace
}  // namespace vexora::render::pool_test
