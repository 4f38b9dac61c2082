/*
 * Builds assets from small hand-made atom lists and from library structures, then checks the atom
 * columns, bounds, chain lookup and tree derived from them. The hand-made cases pin exact values
 * for chosen elements and for absent or non-finite input. The library cases recompute the bounds
 * from coordinates and radii and compare them with the tree's root box. The last test walks the
 * tree by its escape links and expects the same atoms as a plain scan, with one overlap function
 * serving both sides.
 */
#include "vexora/core/dataset/asset.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/library_provider.hpp"

namespace vexora::core {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// EXPECT is used because gtest's ASSERT macros need a function that returns void.
StructureAsset asset_of(MolecularSource provider) {
  auto asset = StructureAsset::from_source(std::move(provider), 1);
  EXPECT_TRUE(asset.ok());
  return std::move(asset).value();
}

TEST(Asset, RadiusAndColourByElement) {
  struct Case {
    std::uint8_t z;
    float radius;
    Rgba8 colour;
  };
  // Elements 54, 0 and 4 share the radius and colour that atoms beyond the topology get in the
  // next test, so they pin the fallback. Element 6 has the same radius but a colour of its own.
  const std::vector<Case> cases = {
      {6, 1.7f, {85, 85, 85, 255}},    {54, 1.7f, {224, 138, 200, 255}},
      {1, 1.2f, {232, 232, 232, 255}}, {53, 1.98f, {148, 15, 148, 255}},
      {0, 1.7f, {224, 138, 200, 255}}, {19, 2.75f, {171, 92, 242, 255}},
      {4, 1.7f, {224, 138, 200, 255}}, {30, 2.01f, {125, 128, 176, 255}},
  };
  for (const Case& c : cases) {
    const StructureAsset asset = asset_of(testing::plain_provider({{0, 0, 0}}, {c.z}));
    EXPECT_EQ(asset.atoms()->radius.values, std::vector<float>{c.radius}) << int(c.z);
    EXPECT_EQ(asset.atoms()->colour.values, std::vector<Rgba8>{c.colour}) << int(c.z);
    EXPECT_EQ(asset.atoms()->element.values, std::vector<std::uint16_t>{c.z});
    EXPECT_EQ(asset.atoms()->flags.values, std::vector<std::uint16_t>{1});
    EXPECT_EQ(asset.atoms()->semantic.values, std::vector<std::uint32_t>{0});
  }
}

TEST(Asset, AtomsBeyondTheTopologyGetDefaults) {
  auto two = testing::plain_provider({{0, 0, 0}, {1, 0, 0}}, {8, 7});
  SourceTopology topology = two->topology();
  // The topology describes two atoms while there are three coordinates, so atom 2 has a position
  // and nothing else.
  auto provider = std::make_shared<testing::PlainProvider>(
      std::vector<math::Vec3>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, topology);
  const StructureAsset asset = asset_of(provider);
  EXPECT_EQ(asset.atom_count(), 3u);
  EXPECT_EQ(asset.atoms()->element.values, (std::vector<std::uint16_t>{8, 7, 0}));
  EXPECT_EQ(asset.atoms()->radius.values[2], 1.7f);
  EXPECT_EQ(asset.atoms()->colour.values[2], (Rgba8{224, 138, 200, 255}));
  EXPECT_EQ(asset.atoms()->residue.values[2], 0u);
  // The extra atom points at residue 0 and adds no residue of its own, so there is still one code.
  EXPECT_EQ(asset.residue_codes().values.size(), 1u);
}

TEST(Asset, BoundsCoverFiniteSpheresOnly) {
  struct Case {
    std::vector<math::Vec3> coords;
    math::Aabb bounds;
  };
  // Each atom is element 1 with radius 1.2, so one at the origin spans -1.2 to 1.2. One non-finite
  // coordinate drops the whole atom: the finite 50s beside the NaN must not widen the box.
  const std::vector<Case> cases = {
      {{{0, 0, 0}}, {{-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}}},
      {{{0, 0, 0}, {kNaN, 50, 50}}, {{-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}}},
      {{{kNaN, 0, 0}, {0, kInf, 0}}, math::Aabb::empty()},
  };
  for (const Case& c : cases) {
    const StructureAsset asset =
        asset_of(testing::plain_provider(c.coords, std::vector<std::uint8_t>(c.coords.size(), 1)));
    EXPECT_EQ(asset.bounds(), c.bounds);
  }
}

TEST(Asset, ChainOfResidue) {
  struct Case {
    std::vector<std::uint32_t> starts;
    std::uint32_t residue;
    std::optional<std::uint32_t> chain;
  };
  // The last start is an end marker: {0, 5, 9} means chain 0 holds residues 0 to 4 and chain 1
  // holds 5 to 8, so 9 has no chain. A lone {0} describes no chain, and residue 0 lies before the
  // first start of {2, 5}.
  const std::vector<Case> cases = {
      {{0, 5, 9}, 4, 0},         {{0, 5, 9}, 5, 1},      {{0, 5, 9}, 9, std::nullopt},
      {{2, 5}, 0, std::nullopt}, {{0}, 0, std::nullopt}, {{}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    Hierarchy h;
    h.chain_residue_start = std::make_shared<std::vector<std::uint32_t>>(c.starts);
    EXPECT_EQ(h.chain_of_residue(c.residue), c.chain) << c.residue;
  }
}

TEST(Asset, StructureBoundsTouchEveryFaceAndEqualTheSpatialRoot) {
  for (const char* file : {"1aki.cif", "5ugo.cif", "2d0f.cif"}) {
    auto provider = testing::provider_for(file);
    const StructureAsset asset = asset_of(provider);
    ASSERT_GT(asset.atom_count(), 0u) << file;
    const math::Aabb b = asset.bounds();
    const auto coords = provider->coordinates();
    const auto& radii = asset.atoms()->radius.values;
    std::array<bool, 6> touched{};
    for (std::size_t i = 0; i < coords.size(); ++i) {
      const math::Vec3 p = coords[i];
      const float r = radii[i];
      if (!math::is_finite(p)) continue;
      EXPECT_TRUE(p.x - r >= b.min.x && p.y - r >= b.min.y && p.z - r >= b.min.z &&
                  p.x + r <= b.max.x && p.y + r <= b.max.y && p.z + r <= b.max.z);
      // Exact equality is intended: a box that is merely large enough passes the containment check
      // above but leaves a face untouched.
      touched[0] = touched[0] || p.x - r == b.min.x;
      touched[1] = touched[1] || p.y - r == b.min.y;
      touched[2] = touched[2] || p.z - r == b.min.z;
      touched[3] = touched[3] || p.x + r == b.max.x;
      touched[4] = touched[4] || p.y + r == b.max.y;
      touched[5] = touched[5] || p.z + r == b.max.z;
    }
    EXPECT_EQ(touched, (std::array<bool, 6>{true, true, true, true, true, true})) << file;
    const math::BvhResult& spatial = asset.spatial_bvh();
    ASSERT_TRUE(spatial.ok());
    EXPECT_EQ(spatial.bvh->nodes[0].box(), b) << file;
    EXPECT_EQ(&asset.spatial_bvh(), &spatial);  // built once
  }
}

// Intervals are closed, so boxes that only share a face overlap.
bool overlaps(const math::Aabb& a, const math::Aabb& b) {
  return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y &&
         a.min.z <= b.max.z && b.min.z <= a.max.z;
}

// The shaders' stackless walk: descend on overlap, else follow the escape.
std::vector<std::uint32_t> escape_query(const math::Bvh& bvh, const math::SphereBounds& spheres,
                                        const math::Aabb& q) {
  std::vector<std::uint32_t> hits;
  // An empty tree starts at the end marker, so node 0 is not read.
  std::uint32_t n = bvh.nodes.empty() ? math::kBvhEscapeEnd : 0;
  while (n != math::kBvhEscapeEnd) {
    const math::BvhNode& node = bvh.nodes[n];
    if (!overlaps(node.box(), q)) {
      // The escape leads to the next node outside this subtree, which skips all its descendants
      // without a stack.
      n = bvh.escapes[n];
    } else if (node.is_leaf()) {
      for (std::uint32_t k = node.first(); k < node.first() + node.count(); ++k) {
        // A leaf's box may cover several spheres, so each is tested again. The dereference relies
        // on the tree indexing only spheres that have a box.
        if (overlaps(*spheres.box(bvh.indices[k]), q)) hits.push_back(bvh.indices[k]);
      }
      n = bvh.escapes[n];
    } else {
      // Only the first child is entered here; its siblings are reached later through escapes.
      n = node.first();
    }
  }
  return hits;
}

TEST(Asset, EscapeTraversalEqualsBruteForce) {
  auto provider = testing::provider_for("1aki.cif");
  const StructureAsset asset = asset_of(provider);
  const math::BvhResult& spatial = asset.spatial_bvh();
  ASSERT_TRUE(spatial.ok());
  const math::SphereBounds spheres{provider->coordinates(), asset.atoms()->radius.values};
  const math::Aabb b = asset.bounds();
  std::mt19937 rng(7);
  // The margin of 2 lets some query centres fall outside the structure.
  std::uniform_real_distribution<float> ux(b.min.x - 2, b.max.x + 2);
  std::uniform_real_distribution<float> uy(b.min.y - 2, b.max.y + 2);
  std::uniform_real_distribution<float> uz(b.min.z - 2, b.max.z + 2);
  std::uniform_real_distribution<float> size(0.0f, 4.0f);
  std::size_t total_hits = 0;
  for (int q = 0; q < 100000; ++q) {
    const math::Vec3 c{ux(rng), uy(rng), uz(rng)};
    const float h = size(rng);
    const math::Aabb box{{c.x - h, c.y - h, c.z - h}, {c.x + h, c.y + h, c.z + h}};
    std::vector<std::uint32_t> got = escape_query(*spatial.bvh, spheres, box);
    // The walk yields hits in tree order and the scan in atom order. Sorting keeps duplicates, so
    // an atom reported twice still fails the comparison.
    std::sort(got.begin(), got.end());
    std::vector<std::uint32_t> want;
    for (std::uint32_t i = 0; i < spheres.count(); ++i) {
      if (auto s = spheres.box(i); s && s->is_usable() && overlaps(*s, box)) want.push_back(i);
    }
    // ASSERT stops at the first differing query instead of reporting up to 100000 of them.
    ASSERT_EQ(got, want) << "query " << q;
    total_hits += want.size();
  }
  EXPECT_GT(total_hits, 100000u);  // the queries do hit atoms
}

}  // namespace
}  // namespace vexora::core
