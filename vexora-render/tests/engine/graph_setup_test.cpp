/*
 * Checks the static description of a frame: the table of transient resources and the node list
 * built from a render plan. Each node test makes a plan with three effects switched on or off,
 * passes it to realtime_nodes with a table of stub record functions, and compares names, reads,
 * writes and record addresses with literals. The last test feeds the same lists to schedule.
 * Nothing is drawn and no device is needed, so a failure here points to the graph's wiring.
 */
#include "vexora/render/engine/graph_setup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vexora/render/graph/schedule.hpp"

namespace vexora::render::graph_setup_test {
namespace {

// Distinct bodies keep the stubs distinct functions, so a node's function
// can be told apart from every other one by its address.
std::size_t g_last_record = 0;

template <std::size_t N>
void record_stub(FrameContext&) {
  g_last_record = N;
}

// The pack expands in order, so slot k holds record_stub<k>. The tests rely on this when they
// compare a node's function with kStubs[k].
template <std::size_t... N>
PassRecordTable stub_table(std::index_sequence<N...>) {
  return PassRecordTable{&record_stub<N>...};
}

const PassRecordTable kStubs = stub_table(std::make_index_sequence<kPassRecordCount>());

// The three effects differ in how they are switched off: bloom and motion blur take 0, but depth
// of field takes -1, since focus kind 0 already turns it on. The other fields keep their defaults.
ResolvedRenderPlan plan_with(bool dof, bool motion_blur, bool bloom) {
  ResolvedRenderPlan plan;
  plan.depth_of_field.focus_kind = dof ? 0 : -1;
  plan.motion_blur.enabled = motion_blur ? 1 : 0;
  plan.bloom.enabled = bloom ? 1 : 0;
  return plan;
}

// Returns the first node of that name, as a reference into the caller's vector, which must outlive
// it. The list must not be empty, because a missing name is reported as a failure and the front
// node is returned in its place; the checks that follow then compare against the wrong node.
const PassNode& named(const std::vector<PassNode>& nodes, std::string_view name) {
  for (const PassNode& node : nodes) {
    if (node.name == name) return node;
  }
  ADD_FAILURE() << "no node " << name;
  return nodes.front();
}

// Copies the list in its stored order, so comparisons with a literal vector also fail when the
// same ids are declared in another order.
std::vector<ResourceId> ids(const ResourceList& list) { return {list.begin(), list.end()}; }

TEST(RealtimeResources, TableRows) {
  const auto rows = realtime_resources();
  // A fatal check, because the loop below indexes rows by id up to 22.
  ASSERT_EQ(rows.size(), 23u);
  struct Row {
    ResourceId id;
    std::string_view name;
    std::uint32_t usage;
    std::uint8_t format;
    std::uint8_t size_class;
    std::uint8_t persistent;
  };
  // Formats: 0 Rgba8Unorm, 5 Rgba16Float, 6 Rg16Float, 8 R8Unorm, 9 R32Uint,
  // 11 Depth32Float.
  const Row expected[] = {
      {0, "frame depth", 3, 11, 0, 0},
      {1, "gbuffer albedo material", 3, 5, 0, 0},
      {2, "gbuffer normal roughness", 3, 5, 0, 0},
      {3, "gbuffer entity id", 9, 9, 0, 0},
      {4, "gbuffer structure id", 9, 9, 0, 0},
      {5, "ambient visibility and contact shadow", 3, 0, 0, 0},
      {6, "HDR lighting", 11, 5, 0, 0},
      {7, "temporal history A", 11, 5, 0, 1},
      {8, "temporal history B", 11, 5, 0, 1},
      {9, "transparent color accumulation", 11, 5, 0, 0},
      {10, "transparent revealage", 3, 8, 0, 0},
      {11, "composited HDR", 11, 5, 0, 0},
      {12, "depth-of-field tile classification", 3, 8, 1, 0},
      {13, "depth-of-field resolved HDR", 11, 5, 0, 0},
      {14, "opaque screen-space motion", 3, 6, 0, 0},
      {15, "bloom ping", 3, 5, 3, 0},
      {16, "bloom pong", 3, 5, 3, 0},
      {17, "bloom resolved", 3, 5, 3, 0},
      {18, "denoised ambient visibility and contact shadow", 3, 0, 0, 0},
      {19, "categorical segment source id", 9, 9, 0, 0},
      {20, "categorical segment label", 9, 9, 0, 0},
      {21, "scene-fit shadow map", 3, 11, 2, 0},
      {22, "camera-shutter motion-blurred HDR", 11, 5, 0, 0},
  };
  for (const Row& row : expected) {
    SCOPED_TRACE(row.id);
    // A resource's id is also its position in the table, so moving a row changes what every node's
    // reads and writes refer to.
    const TransientResourceDesc& got = rows[row.id];
    EXPECT_EQ(got.name, row.name);
    EXPECT_EQ(got.usage, row.usage);
    EXPECT_EQ(got.format, row.format);
    EXPECT_EQ(got.size_class, row.size_class);
    EXPECT_EQ(got.persistent, row.persistent);
  }
}

TEST(RealtimeNodes, BaseListWithEffectsOff) {
  const auto nodes = realtime_nodes(plan_with(false, false, false), kStubs);
  ASSERT_EQ(nodes.size(), 29u);
  // Declaration order, not numeric order: depth, id 0, comes after the five gbuffer and motion
  // targets.
  const std::vector<ResourceId> g{1, 2, 3, 4, 14, 0};
  EXPECT_EQ(nodes[0].name, "clear gbuffer");
  EXPECT_EQ(ids(nodes[0].writes), g);
  EXPECT_EQ(nodes[1].name, "visibility culling");
  EXPECT_EQ(nodes[1].compute, 1);
  EXPECT_TRUE(nodes[1].reads.empty() && nodes[1].writes.empty());
  EXPECT_EQ(nodes[23].name, "semantic label decluttering");
  EXPECT_EQ(nodes[23].compute, 1);
  EXPECT_EQ(ids(nodes[11].reads), (std::vector<ResourceId>{1, 2, 0, 18, 21}));
  EXPECT_EQ(ids(nodes[21].writes), (std::vector<ResourceId>{9, 10, 19, 20}));
  EXPECT_EQ(ids(nodes[26].reads), (std::vector<ResourceId>{6, 11, 0, 7, 8, 14}));
  EXPECT_EQ(nodes[27].name, "HDR tonemap");
  EXPECT_EQ(ids(nodes[27].reads), (std::vector<ResourceId>{7, 8}));
  EXPECT_EQ(ids(nodes[27].writes), std::vector<ResourceId>{kOutputTarget});
  EXPECT_EQ(nodes[28].name, "screen overlays");
  EXPECT_TRUE(nodes[28].reads.empty());
  EXPECT_EQ(ids(nodes[28].writes), std::vector<ResourceId>{kOutputTarget});
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i != 1 && i != 23) {
      EXPECT_EQ(nodes[i].compute, 0) << i;
    }
  }
}

TEST(RealtimeNodes, LatestHdrImageFollowsTheEffects) {
  struct Case {
    bool dof, blur, bloom;
    std::size_t count;
    std::vector<ResourceId> blur_reads;  // empty: no motion-blur node
    std::vector<ResourceId> bright_reads;
    std::vector<ResourceId> tonemap_reads;
  };
  // Each effect reads the newest HDR image and the next one reads its result. With no effect that
  // is the history pair 7 and 8, depth of field replaces it with 13, and motion blur with 22.
  // Bloom adds 17 beside that image instead of replacing it, so depth of field with bloom gives
  // the tonemap {13, 17}. The counts are 29 base nodes plus 2 for depth of field, 1 for blur and 3
  // for bloom: 29 + 2 + 3 = 34.
  const Case cases[] = {
      {true, true, true, 35, {13, 14}, {22}, {22, 17}},
      {false, true, false, 30, {7, 8, 14}, {}, {22}},
      {true, false, false, 31, {}, {}, {13}},
      {false, false, true, 32, {}, {7, 8}, {7, 8, 17}},
      {true, false, true, 34, {}, {13}, {13, 17}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dof << c.blur << c.bloom);
    const auto nodes = realtime_nodes(plan_with(c.dof, c.blur, c.bloom), kStubs);
    ASSERT_EQ(nodes.size(), c.count);
    if (!c.blur_reads.empty()) {
      EXPECT_EQ(ids(named(nodes, "camera-shutter motion blur").reads), c.blur_reads);
      EXPECT_EQ(ids(named(nodes, "camera-shutter motion blur").writes),
                std::vector<ResourceId>{22});
    }
    // An empty list only skips these checks; that the bloom nodes are absent shows in the node
    // count alone.
    if (!c.bright_reads.empty()) {
      EXPECT_EQ(ids(named(nodes, "bloom bright pass").reads), c.bright_reads);
      EXPECT_EQ(ids(named(nodes, "bloom vertical blur").writes), std::vector<ResourceId>{17});
    }
    EXPECT_EQ(ids(named(nodes, "HDR tonemap").reads), c.tonemap_reads);
    EXPECT_EQ(nodes[nodes.size() - 2].name, "HDR tonemap");
    EXPECT_EQ(nodes.back().name, "screen overlays");
  }
}

TEST(RealtimeNodes, AllOnOrderAndRecordFunctions) {
  const auto nodes = realtime_nodes(plan_with(true, true, true), kStubs);
  ASSERT_EQ(nodes.size(), 35u);
  const std::string_view tail[] = {
      "depth-of-field tile classification", "depth-of-field bounded gather",
      "camera-shutter motion blur",         "bloom bright pass",
      "bloom horizontal blur",              "bloom vertical blur",
      "HDR tonemap",                        "screen overlays"};
  // The optional nodes go in ahead of the last two base nodes, so the tail starts at 29 - 2 = 27
  // and ends at index 34.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(nodes[27 + i].name, tail[i]);
  // With every option on, node k is recorded by the k-th function of the table.
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(nodes[i].record, kStubs[i]) << nodes[i].name;
  }
  // Without options the tonemap keeps its own function.
  const auto base = realtime_nodes(plan_with(false, false, false), kStubs);
  // Here position and table slot differ: the tonemap is node 27, while slot 27 belongs to the
  // depth-of-field tile classification. The function must be chosen by its PassRecord value, not
  // by the node's index.
  EXPECT_EQ(base[27].record, kStubs[static_cast<std::size_t>(PassRecord::TonemapRecord)]);
}

TEST(RealtimeNodes, EverySchedulesInConstructionOrder) {
  // Bits 1, 2 and 4 stand for depth of field, motion blur and bloom, so the eight masks cover
  // every combination; mask 5, for example, is depth of field with bloom.
  for (int mask = 0; mask < 8; ++mask) {
    SCOPED_TRACE(mask);
    const auto nodes = realtime_nodes(plan_with(mask & 1, mask & 2, mask & 4), kStubs);
    auto order = schedule(nodes);
    ASSERT_TRUE(order.ok()) << order.error().text();
    // Equal sizes show that no node was dropped, and the identity check below that none was moved
    // ahead of another.
    ASSERT_EQ(order->size(), nodes.size());
    for (std::size_t i = 0; i < order->size(); ++i) EXPECT_EQ((*order)[i], i);
  }
}

}  // namespace
}  // namespace vexora::render::graph_setup_test
