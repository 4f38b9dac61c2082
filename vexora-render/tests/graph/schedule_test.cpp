#include "vexora/render/graph/schedule.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vexora::render::schedule_test {
namespace {

PassNode node(std::string_view name, ResourceList reads, ResourceList writes) {
  return PassNode{name, nullptr, std::move(reads), std::move(writes), 0};
}

std::vector<std::uint32_t> order_of(const std::vector<PassNode>& nodes) {
  auto result = schedule(nodes);
  EXPECT_TRUE(result.ok()) << result.error().text();
  return result.ok() ? *result : std::vector<std::uint32_t>{};
}

TEST(Schedule, EmptyListGivesEmptySchedule) {
  EXPECT_TRUE(order_of({}).empty());
}

TEST(Schedule, ReadAfterWriteOrdersAgainstConstruction) {
  // Node 0 reads what node 1 writes, so 1 goes first although built later.
  const std::vector<PassNode> nodes{node("reader", {5}, {6}), node("writer", {}, {5})};
  EXPECT_EQ(order_of(nodes), (std::vector<std::uint32_t>{1, 0}));
}

TEST(Schedule, SmallestReadyIndexRestartsAtZero) {
  // Only 1 and 2 are ready at first. After 1 runs, 0 and 3 become ready; a
  // search going on from 1 would take 2, 3, 0, the restart at 0 takes 0.
  const std::vector<PassNode> nodes{
      node("a", {1}, {10}), node("b", {}, {1}), node("c", {}, {}), node("d", {1}, {11})};
  EXPECT_EQ(order_of(nodes), (std::vector<std::uint32_t>{1, 0, 2, 3}));
}

TEST(Schedule, WriteAfterReadGetsNoEdge) {
  // 0 reads 5, 1 writes 5 and reads 9 that 2 writes: without a WAR edge the
  // order is 1 before 0 only through the read rule, and 2 before 1.
  const std::vector<PassNode> nodes{node("a", {5}, {}), node("b", {9}, {5}),
                                    node("c", {}, {9})};
  EXPECT_EQ(order_of(nodes), (std::vector<std::uint32_t>{2, 1, 0}));
}

TEST(Schedule, OutputOnlyNodeFollowsEveryEarlierOutputWriter) {
  // The overlay-like node 3 shares nothing with the others except OUT.
  const std::vector<PassNode> nodes{node("late reader", {7}, {kOutputTarget}),
                                    node("first out", {}, {kOutputTarget}),
                                    node("producer", {}, {7}),
                                    node("overlay", {}, {kOutputTarget})};
  // 0 waits for 2 (reads 7); 1 after 0 (both write OUT); 3 after 0 and 1.
  EXPECT_EQ(order_of(nodes), (std::vector<std::uint32_t>{2, 0, 1, 3}));
}

TEST(Schedule, DuplicateSharedIdsMakeOneEdge) {
  // Two shared ids and both rules between the same pair: counted once, or
  // node 1 would never become ready.
  const std::vector<PassNode> nodes{node("a", {}, {1, 2, 3}), node("b", {1, 2}, {1, 3})};
  EXPECT_EQ(order_of(nodes), (std::vector<std::uint32_t>{0, 1}));
}

TEST(Schedule, CycleNamesTheEarlierNode) {
  const std::vector<PassNode> nodes{node("free", {}, {}), node("first", {2}, {1}),
                                    node("second", {1}, {2})};
  auto result = schedule(nodes);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), RenderError::Kind::GraphCycle);
  EXPECT_EQ(result.error().what(), "first");
  EXPECT_EQ(result.error().text(), "render graph cycle involving pass \"first\"");
}

TEST(ResourceList, SpillsBeyondFourInline) {
  ResourceList list{1, 2, 3, 4};
  list.push_back(5);
  list.push_back(6);
  ASSERT_EQ(list.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(list[i], i + 1);
  EXPECT_TRUE(list.contains(6));
  EXPECT_FALSE(list.contains(7));
  const ResourceList copy = list;
  EXPECT_EQ(copy, list);
}

}  // namespace
}  // namespace vexora::render::schedule_test
