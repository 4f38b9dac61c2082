/*
 * Checks the way from bonds to the word array of a packed hierarchy. bond_boxes makes one box per
 * bond over one or more coordinate frames; pack_bond_hierarchy builds a tree over the usable boxes
 * and writes nodes, indices and bond records one after another. The tests read the words back by
 * position, so they depend on that order and on a node being 8 words long.
 */
#include "vexora/render/scene_gpu/bond_hierarchy.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "support/library_provider.hpp"
#include "vexora/render/scene_gpu/sync/shared_caches.hpp"

namespace vexora::render::bond_hierarchy_test {
namespace {

// Atom records for atoms 0..n-1 and one bond per neighbouring pair.
struct Chain {
  std::vector<core::AtomGpu> atoms;
  std::vector<BondGpu> bonds;
};

// n atoms give n - 1 bonds. The last field differs from bond to bond, so a record packed in the
// wrong place fails the comparison.
Chain chain(std::uint32_t atoms, float radius) {
  Chain c;
  for (std::uint32_t i = 0; i < atoms; ++i) c.atoms.push_back(core::AtomGpu{1.0f, 0, 6, i, 0});
  for (std::uint32_t i = 0; i + 1 < atoms; ++i) {
    c.bonds.push_back(BondGpu{i, i + 1, radius, 0x10000000 + i});
  }
  return c;
}

// k must be below packed.nodes, as nothing here checks the range.
math::BvhNode node_at(const PackedBondHierarchy& packed, std::uint32_t k) {
  math::BvhNode node;
  std::memcpy(static_cast<void*>(&node), packed.words.data() + 8 * k, sizeof node);
  return node;
}

TEST(BondHierarchy, LayoutOfThePackedWords) {
  // Bond 3 joins atoms 3 and 4, both beyond the coordinates: no box, no
  // key, but its record is packed.
  const std::vector<math::Vec3> coordinates{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  // Bond 2 joins atom 2, which has a coordinate, to atom 3, which has none. It still gets a box
  // and counts among the three usable ones.
  Chain c = chain(5, 0.25f);
  c.bonds[1].radius = -0.25f;  // flagged: the box uses the magnitude
  std::vector<math::Aabb> boxes;
  const std::span<const math::Vec3> frames[] = {coordinates};
  bond_boxes(c.atoms, c.bonds, frames, boxes);
  ASSERT_EQ(boxes.size(), 4u);
  // Bond 1 runs from x = 1 to x = 2, widened by 0.25 at both ends.
  EXPECT_EQ(boxes[1].min.x, 0.75f);
  EXPECT_EQ(boxes[1].max.x, 2.25f);
  EXPECT_TRUE(boxes[3].is_empty());

  math::BvhBuildScratch scratch;
  PackedBondHierarchy packed;
  ASSERT_TRUE(pack_bond_hierarchy(boxes, c.bonds, scratch, packed).ok());
  // Three usable boxes fit one leaf.
  ASSERT_EQ(packed.nodes, 1u);
  ASSERT_EQ(packed.indices, 3u + 1u);
  // One node of 8 words, 4 index words and four bond records of 4 words each: 28 in all.
  ASSERT_EQ(packed.words.size(), 8u + 4u + 4u * 4u);
  const math::BvhNode root = node_at(packed, 0);
  EXPECT_EQ(root.count(), 3u);
  std::vector<std::uint32_t> primitives(packed.words.begin() + 8, packed.words.begin() + 11);
  // The order inside a leaf is not fixed by this test, so the numbers are sorted before they are
  // compared.
  std::sort(primitives.begin(), primitives.end());
  EXPECT_EQ(primitives, (std::vector<std::uint32_t>{0, 1, 2}));  // bond 3 has no key
  EXPECT_EQ(packed.words[11], math::kBvhEscapeEnd);
  std::vector<BondGpu> tail(4);
  // The records start at word 8 + 4 = 12 and keep the order of the bonds, bond 3 included.
  std::memcpy(static_cast<void*>(tail.data()), packed.words.data() + 12, 4 * sizeof(BondGpu));
  EXPECT_EQ(tail, c.bonds);
}

TEST(BondHierarchy, NoUsableBoxGivesNoNode) {
  // An infinite radius makes every box unusable, although the coordinates are finite.
  const Chain c = chain(3, std::numeric_limits<float>::infinity());
  const std::vector<math::Vec3> coordinates{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  const std::span<const math::Vec3> frames[] = {coordinates};
  std::vector<math::Aabb> boxes;
  bond_boxes(c.atoms, c.bonds, frames, boxes);
  math::BvhBuildScratch scratch;
  PackedBondHierarchy packed;
  ASSERT_TRUE(pack_bond_hierarchy(boxes, c.bonds, scratch, packed).ok());
  EXPECT_EQ(packed.nodes, 0u);
  EXPECT_EQ(packed.indices, 0u);
  // Without a node the bond records are left out as well.
  EXPECT_TRUE(packed.words.empty());
  ASSERT_TRUE(pack_bond_hierarchy({}, {}, scratch, packed).ok());
  EXPECT_EQ(packed.nodes, 0u);
}

// Bounds and keys run on the pool from 65,536 bonds; one thread must give
// the same words.
TEST(BondHierarchy, ParallelBuildEqualsSerial) {
  // One size just below the threshold and one at it, so both paths are compared with the
  // single-threaded result.
  for (const std::uint32_t bonds : {65535u, 65536u}) {
    Chain c = chain(bonds + 1, 0.2f);
    std::vector<math::Vec3> coordinates;
    for (std::uint32_t i = 0; i <= bonds; ++i) {
      const float t = static_cast<float>(i);
      coordinates.push_back({std::sin(t) * 40.0f, std::cos(t * 0.7f) * 40.0f, t * 0.01f});
    }
    const std::span<const math::Vec3> frames[] = {coordinates};
    std::vector<math::Aabb> boxes;
    bond_boxes(c.atoms, c.bonds, frames, boxes);
    math::BvhBuildScratch scratch;
    PackedBondHierarchy parallel;
    ASSERT_TRUE(pack_bond_hierarchy(boxes, c.bonds, scratch, parallel).ok());
    PackedBondHierarchy serial;
    // An arena with one slot keeps parallel work started inside it on a single thread.
    tbb::task_arena one(1);
    one.execute([&] { ASSERT_TRUE(pack_bond_hierarchy(boxes, c.bonds, scratch, serial).ok()); });
    EXPECT_GT(parallel.nodes, 1u);
    EXPECT_EQ(parallel.nodes, serial.nodes) << bonds;
    EXPECT_TRUE(parallel.words == serial.words) << bonds;
  }
}

TEST(BondHierarchy, TrajectoryRootCoversBothFrames) {
  auto provider =
      core::testing::plain_provider({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {6, 6, 6});
  auto asset = core::StructureAsset::from_source(provider, 1);
  ASSERT_TRUE(asset.ok());
  core::Scene scene;
  const core::StructureHandle handle = scene.add_asset(std::move(asset).value());
  const auto frame = [](float dx, std::uint64_t index, float time) {
    core::TrajectoryFrame f;
    f.positions = std::make_shared<const std::vector<math::Vec3>>(
        std::vector<math::Vec3>{{dx, 0, 0}, {dx + 1, 5, 0}, {dx + 2, 0, 0}});
    f.index = index;
    f.time = time;
    return f;
  };
  // The weight of 0.5 lies halfway between the frames, where x would span only 0 to 2; the root
  // must hold the full positions of both frames, not the blend.
  auto segment = core::TrajectorySegment::make(frame(-10, 0, 0.0f), frame(10, 1, 1.0f), 0.5f);
  ASSERT_TRUE(segment.ok());
  ASSERT_TRUE(scene.set_trajectory_segment(handle, std::move(segment).value()).ok());

  std::span<const math::Vec3> frames[2];
  ASSERT_EQ(acceleration_frames(*scene.structure(handle), frames), 2u);
  const Chain c = chain(3, 0.5f);
  std::vector<math::Aabb> boxes;
  bond_boxes(c.atoms, c.bonds, std::span<const std::span<const math::Vec3>>(frames, 2), boxes);
  math::BvhBuildScratch scratch;
  PackedBondHierarchy packed;
  ASSERT_TRUE(pack_bond_hierarchy(boxes, c.bonds, scratch, packed).ok());
  ASSERT_GT(packed.nodes, 0u);
  const math::BvhNode root = node_at(packed, 0);
  // The smallest x is -10 less the radius 0.5, and the largest is 10 + 2 + 0.5. The middle atom at
  // y = 5 gives 5.5.
  EXPECT_EQ(root.min[0], -10.5f);
  EXPECT_EQ(root.max[0], 12.5f);
  EXPECT_EQ(root.max[1], 5.5f);
}

}  // namespace
}  // namespace vexora::render::bond_hierarchy_test
