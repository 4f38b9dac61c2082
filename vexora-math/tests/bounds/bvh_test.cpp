/*
 * These tests pin down how a bounding volume hierarchy is built from boxes, spheres or swept
 * spheres. Some run build_bvh as a whole, others call its steps alone: scene bounds, Morton keys,
 * sorting, splitting ranges into nodes and threading the escape links. The order matters, since
 * codes are relative to the finished scene box, ranges need sorted keys and escapes need finished
 * nodes. serial_build chains the same steps by hand and gives the reference that large builds are
 * compared with. Primitives without a usable box drop out early, yet the others keep their source
 * numbers.
 */
#include "vexora/math/bounds/bvh.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace vexora::math {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

Aabb cube(float x, float y, float z, float h = 0.5f) {
  return Aabb{{x - h, y - h, z - h}, {x + h, y + h, z + h}};
}

// Compares object representations, which is stricter than operator== on floats: +0 and -0 count as
// different here. The size test comes first so that one length serves both buffers, and the empty
// test keeps a possibly null data() away from memcmp.
template <class T>
bool bytes_equal(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

TEST(Bvh, SourcesWithoutUsablePrimitivesGiveNoNodes) {
  const std::vector<std::vector<Aabb>> cases = {
      {},
      {Aabb::empty()},
      {Aabb{{1, 0, 0}, {0, 1, 1}}},                    // min.x > max.x
      {Aabb{{0, 0, 0}, {kInf, 1, 1}}},                 // infinite
      {Aabb{{kNaN, 0, 0}, {1, 1, 1}}, Aabb::empty()},  // NaN
  };
  for (const auto& boxes : cases) {
    BvhBuildScratch scratch;
    // Having nothing to build is a success with three empty arrays, not an error, so callers have
    // to test for an empty node list before reading a root.
    BvhResult r = build_bvh(BoxListBounds{boxes}, scratch);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.bvh->nodes.empty());
    EXPECT_TRUE(r.bvh->indices.empty());
    EXPECT_TRUE(r.bvh->escapes.empty());
  }
}

TEST(Bvh, OneToFourPrimitivesMakeOneLeaf) {
  for (std::uint32_t n = 1; n <= 4; ++n) {
    std::vector<Aabb> boxes;
    for (std::uint32_t i = 0; i < n; ++i) boxes.push_back(cube(float(i) * 3.0f, 0, 0));
    BvhBuildScratch scratch;
    BvhResult r = build_bvh(BoxListBounds{boxes}, scratch);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.bvh->nodes.size(), 1u);
    // A leaf keeps its primitive count in the top three bits and its first position in the index
    // list below them. The first position is 0 here, so only the count shows: n = 4 gives
    // 0x80000000.
    EXPECT_EQ(r.bvh->nodes[0].packed, n << 29);
    EXPECT_EQ(r.bvh->escapes, std::vector<std::uint32_t>{kBvhEscapeEnd});
    EXPECT_EQ(r.bvh->indices.size(), n);
    EXPECT_EQ(r.bvh->nodes[0].box(),
              (Aabb{{-0.5f, -0.5f, -0.5f}, {float(n - 1) * 3 + 0.5f, 0.5f, 0.5f}}));
    // The radius comes from the member boxes, not from their union: with n = 4 the node is 10
    // wide, from -0.5 to 9.5, but the value stays 0.5.
    EXPECT_EQ(r.bvh->nodes[0].max_radius, 0.5f);
  }
}

// The split for a five-key range: equal codes halve it, and codes 0,1,1,1,1
// still give the left part the first two keys.
TEST(Bvh, FiveKeySplits) {
  struct Case {
    std::vector<std::uint64_t> codes;
  };
  const std::vector<Case> cases = {{{7, 7, 7, 7, 7}}, {{0, 1, 1, 1, 1}}};
  std::vector<Aabb> boxes;
  for (int i = 0; i < 5; ++i) boxes.push_back(cube(float(i), 0, 0));
  for (const Case& c : cases) {
    std::vector<MortonEntry> keys;
    for (std::uint32_t i = 0; i < 5; ++i) keys.push_back({c.codes[i], i});
    Bvh bvh;
    // The root slot has to exist before build_range is called; the three nodes counted afterwards
    // are this one and the two children the call appends.
    bvh.nodes.emplace_back();
    BvhRangeResult r = build_range(keys, BoxListBounds{boxes}, 0, 5, 0, bvh);
    ASSERT_FALSE(r.error);
    ASSERT_EQ(bvh.nodes.size(), 3u);
    // A packed value with zero count bits marks an inner node, and the low bits give its left
    // child, node 1; the right child follows it as node 2. The leaves then hold positions 0 to 1
    // and 2 to 4.
    EXPECT_EQ(bvh.nodes[0].packed, 1u);
    EXPECT_EQ(bvh.nodes[1].packed, 0u | 2u << 29);
    EXPECT_EQ(bvh.nodes[2].packed, 2u | 3u << 29);
    EXPECT_EQ(r.subtree.box, (Aabb{{-0.5f, -0.5f, -0.5f}, {4.5f, 0.5f, 0.5f}}));
    std::vector<std::uint32_t> stack;
    bvh.thread_escapes(stack);
    // An escape names the node to visit when a subtree is skipped or done. Node 1 leads to its
    // sibling 2, while the root and the last leaf have nothing after them.
    EXPECT_EQ(bvh.escapes, (std::vector<std::uint32_t>{kBvhEscapeEnd, 2, kBvhEscapeEnd}));
  }
}

TEST(Bvh, UsablePrimitivesAndSphereBoxes) {
  // min.y > max.y takes part: only x is compared for order.
  const Aabb odd{{0, 2, 0}, {1, 1, 1}};
  EXPECT_TRUE(odd.is_usable());
  const std::vector<Vec3> centres = {{0, 0, 0}, {kNaN, 0, 0}, {1, 1, 1}, {2, 2, 2}};
  // The sign of a radius is dropped, so -2 gives the box from -2 to 2. The infinite radius makes
  // sphere 2 unusable, just as the NaN centre does for sphere 1.
  const std::vector<float> radii = {-2.0f, 1.0f, kInf, 1.0f, 5.0f};  // longer list ignored
  SphereBounds spheres{centres, radii};
  EXPECT_EQ(spheres.count(), 4u);
  EXPECT_EQ(*spheres.box(0), (Aabb{{-2, -2, -2}, {2, 2, 2}}));
  EXPECT_FALSE(spheres.box(4));
  const Aabb scene = scene_bounds(spheres);
  // Only spheres 0 and 3 count: -2 to 2 joined with 1 to 3 gives -2 to 3 on each axis.
  EXPECT_EQ(scene, (Aabb{{-2, -2, -2}, {3, 3, 3}}));
  EXPECT_FALSE(extend_keys(spheres, scene, 1));
  EXPECT_FALSE(extend_keys(spheres, scene, 2));
  BvhBuildScratch scratch;
  BvhResult r = build_bvh(spheres, scratch);
  ASSERT_TRUE(r.ok());
  // Indices refer to the source list, so the gap left by spheres 1 and 2 is kept and not closed
  // up.
  EXPECT_EQ(r.bvh->indices, (std::vector<std::uint32_t>{0, 3}));
  EXPECT_EQ(r.bvh->nodes[0].max_radius, 2.0f);
}

TEST(Bvh, MortonKeysAtTheSceneCorners) {
  const Aabb scene{{0, 0, 0}, {10, 10, 10}};
  // Each axis supplies 21 bits, 63 in all, so the far corner sets every bit but the top one. A
  // position exactly on the upper bound has to land in the last cell and not overflow into the
  // next.
  EXPECT_EQ(morton_entry(Aabb{{10, 10, 10}, {10, 10, 10}}, scene, 3),
            (MortonEntry{0x7FFFFFFFFFFFFFFFull, 3}));
  EXPECT_EQ(morton_entry(Aabb{{0, 0, 0}, {0, 0, 0}}, scene, 0).code, 0u);
  // Only x at the top: every third bit from bit 0.
  EXPECT_EQ(morton_entry(Aabb{{10, 0, 0}, {10, 0, 0}}, scene, 0).code, 0x1249249249249249ull);
  // One point as the scene: extent floored, every code 0.
  const Aabb point{{1, 1, 1}, {1, 1, 1}};
  EXPECT_EQ(morton_entry(point, point, 0).code, 0u);
}

TEST(Bvh, SortIsStableForEqualCodes) {
  // Two neighbouring lengths are used so that both sort paths are run on the same pattern of keys.
  for (std::size_t n : {std::size_t{65535}, std::size_t{65536}}) {
    std::vector<MortonEntry> keys;
    for (std::uint32_t i = 0; i < n; ++i) {
      // Few distinct codes spread over two top bytes, so both sort paths
      // have buckets and ties.
      const std::uint64_t code = (std::uint64_t{(i * 7u) % 3u} << 56) | ((i * 13u) % 5u);
      // The two remainders combine to 15 distinct codes, so each code is shared by thousands of
      // entries. Entries go in by rising index, which lets the index serve as a record of the
      // input order.
      keys.push_back({code, i});
    }
    std::vector<MortonEntry> scratch;
    sort_by_code(keys, scratch);
    for (std::size_t k = 1; k < n; ++k) {
      // Equal codes must keep rising indices; a sort that is correct but not stable would fail
      // here.
      ASSERT_TRUE(keys[k - 1].code < keys[k].code ||
                  (keys[k - 1].code == keys[k].code && keys[k - 1].index < keys[k].index))
          << "n " << n << " at " << k;
    }
  }
}

// The serial composition of the steps, which build_bvh must match byte for
// byte whether or not its parallel steps ran.
Bvh serial_build(const SphereBounds& source) {
  Aabb scene;
  for (std::size_t i = 0; i < source.count(); ++i) {
    if (auto b = source.box(i); b && b->is_usable()) scene.widen(*b);
  }
  // Keys can be made only once the scene box is complete, because a code is a position relative to
  // it; a later widening would change codes already taken.
  std::vector<MortonEntry> keys;
  for (std::uint32_t i = 0; i < source.count(); ++i) {
    if (auto key = extend_keys(source, scene, i)) keys.push_back(*key);
  }
  std::vector<MortonEntry> scratch;
  sort_serial(keys, scratch, 8);
  Bvh bvh;
  bvh.nodes.emplace_back();
  // EXPECT is used because a fatal ASSERT returns without a value and does not compile in a
  // function that returns a Bvh.
  EXPECT_FALSE(build_range(keys, source, 0, keys.size(), 0, bvh).error);
  std::vector<std::uint32_t> stack;
  bvh.thread_escapes(stack);
  return bvh;
}

TEST(Bvh, ParallelBuildEqualsSerialBuild) {
  for (std::size_t n : {std::size_t{65535}, std::size_t{65536}, std::size_t{200000}}) {
    std::vector<Vec3> centres;
    std::vector<float> radii;
    for (std::size_t i = 0; i < n; ++i) {
      // A coarse lattice: many primitives share a centre and so a code.
      const float x = float(i % 37), y = float((i / 37) % 41), z = float((i * 7) % 23);
      // The centre repeats after 37 * 41 * 23 = 34891 spheres, so even the smallest n has pairs
      // with the same centre. Ties are then resolved by index, and any instability in the build
      // would show up in the byte comparison.
      centres.push_back({x, y, z});
      radii.push_back(0.5f + float(i % 3) * 0.25f);
    }
    centres[5] = {kNaN, 0, 0};  // left out by both
    SphereBounds source{centres, radii};
    BvhBuildScratch scratch;
    BvhResult r = build_bvh(source, scratch);
    ASSERT_TRUE(r.ok());
    const Bvh expected = serial_build(source);
    EXPECT_EQ(r.bvh->nodes.size(), expected.nodes.size());
    EXPECT_TRUE(bytes_equal(r.bvh->nodes, expected.nodes)) << n;
    EXPECT_TRUE(bytes_equal(r.bvh->indices, expected.indices)) << n;
    EXPECT_TRUE(bytes_equal(r.bvh->escapes, expected.escapes)) << n;
    EXPECT_EQ(r.bvh->indices.size(), n - 1);
    // A binary tree with at least one primitive in each leaf has at most n - 1 leaves here, and so
    // one inner node fewer than that.
    EXPECT_LE(r.bvh->nodes.size(), 2 * (n - 1) - 1);
  }
}

TEST(Bvh, SweptSpheresCoverBothPositions) {
  const std::vector<Vec3> a = {{0, 0, 0}, {5, 0, 0}};
  const std::vector<Vec3> b = {{1, -1, 0}, {5, 0, 3}};
  const std::vector<float> r = {-1.0f, 0.5f};
  SweptSphereBounds swept{a, b, r};
  // The box joins the sphere at both positions, with the radius taken as 1: x runs from 0 - 1 to 1
  // + 1, and y from -1 - 1 to 0 + 1.
  EXPECT_EQ(*swept.box(0), (Aabb{{-1, -2, -1}, {2, 1, 1}}));
  // A NaN in either frame makes the box unusable.
  const std::vector<Vec3> nan_second = {{kNaN, 0, 0}, {5, 0, 3}};
  EXPECT_FALSE((SweptSphereBounds{a, nan_second, r}.box(0)->is_usable()));
  EXPECT_FALSE((SweptSphereBounds{nan_second, a, r}.box(0)->is_usable()));
  BvhBuildScratch scratch;
  BvhResult built = build_bvh(swept, scratch);
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built.bvh->nodes[0].box(), (Aabb{{-1, -2, -1}, {5.5f, 1, 3.5f}}));
  // Box 1 reaches from -0.5 to 3.5 in z, a side of 4; the longest side of box 0 is only 3.
  EXPECT_EQ(built.bvh->nodes[0].max_radius, 2.0f);  // half of box 1's z side
}

TEST(Aabb, FromPointsSkipsNonFinitePoints) {
  const std::vector<Vec3> points = {{1, 2, 3}, {kNaN, 0, 0}, {-1, 5, kInf}, {0, -2, 1}};
  // A point with one bad coordinate is dropped whole: the third point would otherwise pull min.x
  // to -1 and max.y to 5.
  EXPECT_EQ(Aabb::from_points(points), (Aabb{{0, -2, 1}, {1, 2, 3}}));
  const std::vector<Vec3> none = {{kNaN, 0, 0}};
  EXPECT_TRUE(Aabb::from_points(none).is_empty());
}

}  // namespace
}  // namespace vexora::math
