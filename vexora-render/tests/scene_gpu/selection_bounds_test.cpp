/*
 * Checks the box that encloses what a representation draws, and the one-box cache in front of it.
 * A request and a source are turned into a key; an equal key returns the stored box, and otherwise
 * the box is computed and stored together with the key. Surfaces are bounded by their selected
 * atoms, other kinds by the whole structure, whose box comes from precomputed bounds or from the
 * root of a hierarchy. The counting provider and the counting hierarchy show whether coordinates
 * were read or a tree was built.
 */
#include "vexora/render/scene_gpu/sync/selection_bounds.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "counting_provider.hpp"
#include "support/library_provider.hpp"

namespace vexora::render::selection_bounds_test {
namespace {

using core::AtomSelection;
using core::RepresentationKind;
using math::Aabb;
using math::Vec3;
using testing::CountingProvider;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Subtracts and adds in one step per side, because the results are compared with exact float
// equality and a different order of operations could round differently.
Aabb grown(const Aabb& box, float by) {
  return Aabb{{box.min.x - by, box.min.y - by, box.min.z - by},
              {box.max.x + by, box.max.y + by, box.max.z + by}};
}

// A margin of 0 leaves has_margin false, so a request with an explicit zero margin cannot be made
// through this helper.
SelectionBoundsRequest surface(std::uint32_t mode, float factor, float margin = 0.0f) {
  SelectionBoundsRequest request;
  request.kind = RepresentationKind::Surface;
  request.surface_mode = mode;
  request.radius_factor = factor;
  request.has_margin = margin != 0.0f;
  request.margin = margin;
  return request;
}

// One placed structure over given points. The test keeps its own pointer to the provider that the
// asset was made from, so it can count reads and raise the revision after the scene is built.
struct Structure {
  core::Scene scene;
  std::shared_ptr<CountingProvider> provider;
  core::StructureHandle handle;

  explicit Structure(std::vector<Vec3> points)
      : provider(std::make_shared<CountingProvider>(std::move(points))) {
    auto asset = core::StructureAsset::from_source(provider, 1);
    // EXPECT and not ASSERT, since a fatal assertion returns from its function and does not
    // compile in a constructor.
    EXPECT_TRUE(asset.ok());
    handle = scene.add_asset(std::move(asset).value());
  }
  const core::PlacedStructure& placed() const { return *scene.structure(handle); }
  SelectionBoundsSource source() const { return SelectionBoundsSource::of(placed()); }
  float radius(std::size_t i) const { return placed().atoms->radius.values[i]; }
};

// The key holds the two revisions, the target, the surface mode and the bit patterns of factor and
// margin. It does not hold the selection itself, so a changed selection has to show through one of
// these.
TEST(SelectionBoundsKey, HitsOnlyOnEqualKeysWithFactorsOfNonSurfacesIgnored) {
  SelectionBoundsKey base;
  base.coordinate_revision = 4;
  base.structure_revision = 2;
  base.surface_mode = 1;
  // Kept as an integer bit pattern, so a NaN factor can still equal itself, which as a float it
  // would not.
  base.radius_factor = std::bit_cast<std::uint32_t>(1.5f);
  base.margin = std::bit_cast<std::uint32_t>(2.0f);
  base.target = core::RepresentationTarget{0, 3, 1};
  struct Case {
    const char* name;
    void (*change)(SelectionBoundsKey&, SelectionBoundsKey&);
    bool hit;
  };
  const std::vector<Case> cases = {
      {"same", [](SelectionBoundsKey&, SelectionBoundsKey&) {}, true},
      {"coordinate revision", [](SelectionBoundsKey&, SelectionBoundsKey& b) {
         b.coordinate_revision = 5;
       }, false},
      {"structure revision", [](SelectionBoundsKey&, SelectionBoundsKey& b) {
         b.structure_revision = 3;
       }, false},
      {"surface factor", [](SelectionBoundsKey&, SelectionBoundsKey& b) { b.radius_factor = 7; },
       false},
      {"surface mode", [](SelectionBoundsKey&, SelectionBoundsKey& b) { b.surface_mode = 2; },
       false},
      {"non-surface factors", [](SelectionBoundsKey& a, SelectionBoundsKey& b) {
         // Mode -1 marks a request that is not a surface. Both keys must carry it before the
         // differing factors are ignored.
         a.surface_mode = b.surface_mode = -1;
         b.radius_factor = 9;
       }, true},
      {"surface against non-surface", [](SelectionBoundsKey&, SelectionBoundsKey& b) {
         b.surface_mode = -1;
       }, false},
      {"margin", [](SelectionBoundsKey&, SelectionBoundsKey& b) { b.margin = 0; }, false},
      {"target", [](SelectionBoundsKey&, SelectionBoundsKey& b) { b.target.generation = 2; },
       false},
  };
  for (const Case& c : cases) {
    SelectionBoundsKey a = base;
    SelectionBoundsKey b = base;
    c.change(a, b);
    // Asked in both directions, because a rule that looked at the mode of one side only would pass
    // one way and fail the other.
    EXPECT_EQ(a.hits(b), c.hit) << c.name;
    EXPECT_EQ(b.hits(a), c.hit) << c.name;
  }
}

TEST(SelectionBoundsCache, BoxesOfSelectedAtoms) {
  // Atom 2 has a NaN coordinate and must never widen a box.
  const Structure s({{0, 0, 0}, {10, 2, 0}, {kNaN, 50, 50}, {-4, 0, 3}});
  // The radius of atom 0 is also used for atom 1 in the expected boxes, so the cases need a
  // provider that gives both the same radius.
  const float r = s.radius(0);
  const Aabb structure = s.placed().asset.bounds();
  ASSERT_FALSE(structure.is_empty());
  struct Case {
    const char* name;
    SelectionBoundsRequest request;
    AtomSelection selection;
    Aabb expected;
  };
  // Each box is the union of centre ± radius x factor over the finite atoms of the selection. For
  // the list {1, 4, 90} only atom 1 exists, so x runs from 10 - 2r to 10 + 2r. Mode 3 uses bare
  // centres, so its factor of 4 changes nothing: atoms 0, 1 and 3 give x from -4 to 10. When no
  // atom contributes, the structure's bounds take over.
  const std::vector<Case> cases = {
      {"spheres", surface(0, 1.0f), AtomSelection::range(0, 3),
       Aabb{{-r, -r, -r}, {10 + r, 2 + r, r}}},
      {"scaled spheres, listed index past the atoms", surface(1, 2.0f),
       AtomSelection::sorted({1, 4, 90}), Aabb{{10 - 2 * r, 2 - 2 * r, -2 * r},
                                               {10 + 2 * r, 2 + 2 * r, 2 * r}}},
      {"centres only in mode 3", surface(3, 4.0f), AtomSelection::all(),
       Aabb{{-4, 0, 0}, {10, 2, 3}}},
      {"negative factor is 0", surface(0, -1.0f), AtomSelection::range(0, 2),
       Aabb{{0, 0, 0}, {10, 2, 0}}},
      {"NaN factor is 0", surface(0, kNaN), AtomSelection::range(0, 2),
       Aabb{{0, 0, 0}, {10, 2, 0}}},
      {"range clipped to the atoms", surface(3, 1.0f), AtomSelection::range(3, 1000),
       Aabb{{-4, 0, 3}, {-4, 0, 3}}},
      {"margin", surface(3, 1.0f, 0.5f), AtomSelection::range(0, 2),
       Aabb{{-0.5f, -0.5f, -0.5f}, {10.5f, 2.5f, 0.5f}}},
      {"empty selection: the structure's bounds with the margin", surface(0, 1.0f, 1.5f),
       AtomSelection::empty(), grown(structure, 1.5f)},
      {"only a NaN atom: the structure's bounds", surface(0, 1.0f), AtomSelection::sorted({2}),
       structure},
      {"not a surface", SelectionBoundsRequest{}, AtomSelection::range(0, 1), structure},
  };
  for (const Case& c : cases) {
    // A new cache for each case. The key ignores the selection, so a shared cache could answer one
    // case with the box of another.
    SelectionBoundsCache cache;
    const RenderResult<Aabb> box = cache.resolve(s.source(), c.request, c.selection);
    ASSERT_TRUE(box.ok()) << c.name;
    EXPECT_EQ(box.value(), c.expected) << c.name;
    EXPECT_EQ(cache.bounds, c.expected) << c.name;
  }
}

TEST(SelectionBoundsCache, UnchangedKeysReuseTheBoxWithoutReadingCoordinates) {
  const Structure s({{0, 0, 0}, {10, 2, 0}});
  SelectionBoundsCache cache;
  const AtomSelection all = AtomSelection::all();
  // Building the structure may already have read coordinates, so reads are counted from here.
  const std::uint64_t reads = s.provider->reads;
  ASSERT_TRUE(cache.resolve(s.source(), surface(3, 1.0f), all).ok());
  EXPECT_EQ(s.provider->reads, reads + 1);
  // A copy, because the recomputation further down overwrites cache.bounds.
  const Aabb first = cache.bounds;

  // The same key, even with a selection that would give another box.
  const RenderResult<Aabb> again = cache.resolve(s.source(), surface(3, 1.0f),
                                                 AtomSelection::range(0, 1));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), first);
  EXPECT_EQ(s.provider->reads, reads + 1);

  // A new coordinate revision recomputes.
  s.provider->revision += 1;
  const RenderResult<Aabb> moved = cache.resolve(s.source(), surface(3, 1.0f),
                                                 AtomSelection::range(0, 1));
  ASSERT_TRUE(moved.ok());
  // Only atom 0 is left in the box: the selection passed earlier without effect is used as soon as
  // the key differs.
  EXPECT_EQ(moved.value(), (Aabb{{0, 0, 0}, {0, 0, 0}}));
  EXPECT_EQ(s.provider->reads, reads + 2);
}

TEST(SelectionBoundsCache, BothTrajectoryFramesAreBounded) {
  Structure s({{0, 0, 0}, {1, 1, 1}});
  auto frame = [](std::vector<Vec3> p, std::uint64_t index, float time) {
    return core::TrajectoryFrame{std::make_shared<std::vector<Vec3>>(std::move(p)),
                                 std::make_shared<std::string>("test"), index, time};
  };
  // Atom 1 is NaN in the first frame only. That one point is dropped, while its position in the
  // second frame still counts and gives z = 9.
  auto segment = core::TrajectorySegment::make(frame({{5, 0, 0}, {kNaN, 0, 0}}, 0, 0.0f),
                                               frame({{-5, 1, 0}, {0, 0, 9}}, 1, 1.0f), 0.5f);
  ASSERT_TRUE(segment.ok());
  ASSERT_TRUE(s.scene.set_trajectory_segment(s.handle, std::move(segment).value()).ok());
  SelectionBoundsCache cache;
  const std::uint64_t reads = s.provider->reads;
  const RenderResult<Aabb> box = cache.resolve(s.source(), surface(3, 1.0f), AtomSelection::all());
  ASSERT_TRUE(box.ok());
  // The union of both frames, not the blend at 0.5, where atom 0 would sit at x = 0. A box around
  // both ends also holds every linear blend between them.
  EXPECT_EQ(box.value(), (Aabb{{-5, 0, 0}, {5, 1, 9}}));
  EXPECT_EQ(s.provider->reads, reads);  // the provider's positions are not the drawn ones
}

// A hierarchy that counts its builds and answers with a fixed result.
struct FixedHierarchy {
  math::BvhResult result;
  mutable int builds = 0;

  // Pairs the object's address with a function that captures nothing, so the hierarchy must
  // outlive the source. The owner arrives as const, which is why builds is mutable.
  HierarchySource source() const {
    return HierarchySource{this, [](const void* owner) -> const math::BvhResult& {
                             const auto* self = static_cast<const FixedHierarchy*>(owner);
                             ++self->builds;
                             return self->result;
                           }};
  }
};

TEST(SelectionBoundsCache, WithoutPrecomputedBoundsTheHierarchyRootServes) {
  const CountingProvider provider({{0, 0, 0}});
  const std::vector<float> radii{1.0f};
  SelectionBoundsSource source;
  source.radii = radii;
  source.atom_count = 1;
  source.provider = &provider;

  FixedHierarchy rooted;
  math::BvhNode root{};
  const float low[3] = {1, 2, 3};
  const float high[3] = {4, 5, 6};
  std::copy(low, low + 3, root.min);
  std::copy(high, high + 3, root.max);
  // A tree of a single node, so that node is the root and its box is the whole answer.
  rooted.result.bvh = math::Bvh{{root}, {}, {}};
  source.hierarchy = rooted.source();
  // The default kind is not a surface, so the selection is not consulted and the root box is grown
  // by 2: 1 - 2 = -1 and 4 + 2 = 6 on x.
  SelectionBoundsRequest margin;
  margin.has_margin = true;
  margin.margin = 2.0f;
  SelectionBoundsCache cache;
  const RenderResult<Aabb> box = cache.resolve(source, margin, AtomSelection::all());
  ASSERT_TRUE(box.ok());
  EXPECT_EQ(box.value(), (Aabb{{-1, 0, 1}, {6, 7, 8}}));

  // No nodes: the empty box, stored like any other and not grown.
  FixedHierarchy bare;
  bare.result.bvh = math::Bvh{};
  source.hierarchy = bare.source();
  SelectionBoundsCache empty;
  for (int round = 0; round < 2; ++round) {
    const RenderResult<Aabb> none = empty.resolve(source, margin, AtomSelection::all());
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none.value().is_empty());
  }
  // Two calls and one build: an empty box counts as a result, so the second call is a hit and does
  // not build again.
  EXPECT_EQ(bare.builds, 1);
  EXPECT_TRUE(empty.key.has_value());

  // A failed build is the GPU-limit error and leaves the cache as it was.
  FixedHierarchy failing;
  failing.result.error = math::BvhBuildError{"BVH left child", 2147483648u, 2147483647u};
  source.hierarchy = failing.source();
  // The changed margin makes a new key. With the old one the cache would hit and the failing build
  // would not be reached.
  SelectionBoundsRequest other = margin;
  other.margin = 3.0f;
  const std::optional<SelectionBoundsKey> key_before = cache.key;
  const RenderResult<Aabb> failed = cache.resolve(source, other, AtomSelection::all());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), RenderError::Kind::GpuLimit);
  EXPECT_EQ(failed.error().text(), "BVH left child index 2147483648 exceeds the GPU limit 2147483647");
  ASSERT_TRUE(cache.key.has_value());
  // Key and box still belong together. Had the new key been stored before the build, the next call
  // with margin 3 would return the box grown by 2.
  EXPECT_EQ(cache.key->margin, key_before->margin);
  EXPECT_EQ(cache.bounds, (Aabb{{-1, 0, 1}, {6, 7, 8}}));
}

TEST(SelectionBoundsCache, RealEntryIsGrownByItsMarginOnEverySide) {
  auto scene = core::Scene::from_source(core::testing::provider_for("1aki.cif"));
  ASSERT_TRUE(scene.ok());
  const core::PlacedStructure& placed = *scene.value().structure(core::StructureHandle{});
  const Aabb structure = placed.asset.bounds();
  ASSERT_FALSE(structure.is_empty());
  for (const RepresentationKind kind :
       {RepresentationKind::Spacefill, RepresentationKind::Cartoon, RepresentationKind::Points}) {
    SelectionBoundsRequest request;
    request.kind = kind;
    request.has_margin = true;
    request.margin = 2.0f;
    SelectionBoundsCache cache;
    const RenderResult<Aabb> box = cache.resolve(SelectionBoundsSource::of(placed), request,
                                                 AtomSelection::range(0, 10));
    ASSERT_TRUE(box.ok());
    // Ten atoms were selected, yet the box is that of the whole structure, as for the other kinds
    // that are not surfaces.
    EXPECT_EQ(box.value(), grown(structure, 2.0f));
  }
  // A surface over every atom is the asset's own sphere box.
  SelectionBoundsCache cache;
  // Equality here means that the asset's bounds enclose spheres of unscaled radius and not just
  // the centres.
  const RenderResult<Aabb> all =
      cache.resolve(SelectionBoundsSource::of(placed), surface(0, 1.0f), AtomSelection::all());
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all.value(), structure);
}

}  // namespace
}  // namespace vexora::render::selection_bounds_test
