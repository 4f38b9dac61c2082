// The resolver's index cache: what shares an index, what does not, and the
// cap on what is kept.
#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <thread>
#include <vector>

#include "planning/structure_fixture.hpp"
#include "trevanix/spatial/planning/structure_spatial.hpp"

namespace trevanix::spatial {
namespace {

using core::AtomSelection;
using testing_fixture::finding_text;
using testing_fixture::structure_of;

// Checks when two lookups in StructureSpatial get the same index object. Most tests call
// cached_index with a hand-made key and compare the returned pointers; one goes through within and
// iso_layer and looks only at cached_count. Each test builds its own Fixture and StructureSpatial,
// so the counts start from zero.
const std::vector<Point> kAtoms = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {9, 9, 9}};

// Builds the key of a cell-list index, kind 1. The cutoff is stored as its bit pattern, so keys
// compare bits and not float values. Callers pass the same kind and cutoff to cached_index again,
// and the two must match.
IndexKey cell_key(float cutoff, std::vector<std::uint32_t> targets = {0, 1, 2}) {
  return IndexKey{1, std::bit_cast<std::uint32_t>(cutoff), std::move(targets)};
}

struct Fixture {
  core::ExecutionContext context;
  core::Structure structure = structure_of(kAtoms);
};

TEST(IndexCache, SameKeySharesOneIndexDifferentKeysDoNot) {
  Fixture f;
  const StructureSpatial spatial(f.structure, f.context, std::nullopt);
  auto a = spatial.cached_index(cell_key(5), 1, 5);
  auto b = spatial.cached_index(cell_key(5), 1, 5);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  ASSERT_NE((*a)->cell(), nullptr);
  EXPECT_EQ(spatial.cached_count(), 1U);

  auto c = spatial.cached_index(cell_key(6), 1, 6);
  ASSERT_TRUE(c);
  EXPECT_NE(a->get(), c->get());
  EXPECT_EQ(spatial.cached_count(), 2U);

  // +0.0 and -0.0 are different cutoff patterns.
  auto plus = spatial.cached_index(cell_key(0.0F), 1, 0.0F);
  auto minus = spatial.cached_index(cell_key(-0.0F), 1, -0.0F);
  ASSERT_TRUE(plus && minus);
  EXPECT_NE(plus->get(), minus->get());
  EXPECT_EQ(spatial.cached_count(), 4U);

  // A kd-tree over the same targets is another entry; an empty target list
  // is a valid key.
  auto kd = spatial.cached_index(IndexKey{2, 0, {0, 1, 2}}, 2, 5);
  auto empty = spatial.cached_index(IndexKey{2, 0, {}}, 2, 5);
  ASSERT_TRUE(kd && empty);
  EXPECT_NE((*kd)->kd(), nullptr);
  EXPECT_FALSE((*empty)->kd()->root().has_value());
  // Six entries: cutoffs 5, 6, +0.0 and -0.0, then the two kd-trees.
  EXPECT_EQ(spatial.cached_count(), 6U);
}

// Cell lists are keyed by cutoff, so radii 5 and 6 need two entries, while one kd-tree answers
// both. Brute force and the skinned list leave nothing in this cache.
TEST(IndexCache, SearchesShareByBackendCutoffAndTargets) {
  Fixture f;
  const AtomSelection all = AtomSelection::all(4);
  const AtomSelection target = AtomSelection::range(0, 3);
  for (const auto& [backend, radii, expected] :
       std::vector<std::tuple<SpatialBackend, std::vector<float>, std::size_t>>{
           {SpatialBackend::CellList, {5, 5}, 1},
           {SpatialBackend::CellList, {5, 6}, 2},
           {SpatialBackend::KdTree, {5, 6}, 1},
           {SpatialBackend::BruteForce, {5, 6}, 0},
           {SpatialBackend::SkinnedCellList, {5, 6}, 0}}) {
    SpatialPolicy policy;
    policy.backend = backend;
    const StructureSpatial spatial(f.structure, f.context, std::nullopt, policy);
    for (const float r : radii) {
      auto within = spatial.within(all, target, r);
      ASSERT_TRUE(within);
      // Atom 3 is more than 14 away from every target, so both radii give the same three atoms.
      EXPECT_EQ(testing_fixture::ids(*within), (std::vector<std::uint32_t>{0, 1, 2}));
      // The iso-layer of the same cutoff finds the same index.
      ASSERT_TRUE(spatial.iso_layer(all, target, 0, r));
    }
    EXPECT_EQ(spatial.cached_count(), expected) << static_cast<int>(backend);
  }
}

TEST(IndexCache, SixtyFifthKeyIsBuiltEachTimeAndNeverStored) {
  Fixture f;
  const StructureSpatial spatial(f.structure, f.context, std::nullopt);
  // Cutoffs 1 to 64 give 64 distinct keys and fill the cache; cutoff 100 below is then the 65th.
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(spatial.cached_index(cell_key(1.0F + static_cast<float>(i)), 1,
                                     1.0F + static_cast<float>(i)));
  }
  EXPECT_EQ(spatial.cached_count(), 64U);
  auto first = spatial.cached_index(cell_key(100), 1, 100);
  auto second = spatial.cached_index(cell_key(100), 1, 100);
  ASSERT_TRUE(first && second);
  // Both pointers are still held here, so different addresses do mean two separate builds and not
  // reused memory.
  EXPECT_NE(first->get(), second->get());
  EXPECT_NE((*second)->cell(), nullptr);
  EXPECT_EQ(spatial.cached_count(), 64U);
  // Keys already stored still hit.
  auto hit1 = spatial.cached_index(cell_key(1), 1, 1);
  auto hit2 = spatial.cached_index(cell_key(1), 1, 1);
  EXPECT_EQ(hit1->get(), hit2->get());
}

TEST(IndexCache, BuildFailureLeavesTheCacheUnchanged) {
  Fixture f;
  const StructureSpatial spatial(f.structure, f.context, std::nullopt);
  // There are only four atoms, so target 7 has no position and the build fails before anything is
  // stored.
  auto out_of_range = spatial.cached_index(cell_key(5, {0, 7}), 1, 5);
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(finding_text(out_of_range.error()), "E6009 atom=7");
  auto bad_cutoff = spatial.cached_index(cell_key(-1), 1, -1);
  ASSERT_FALSE(bad_cutoff);
  EXPECT_EQ(finding_text(bad_cutoff.error()), "E4002");
  EXPECT_EQ(spatial.cached_count(), 0U);
}

TEST(IndexCache, ConcurrentMissesAdoptTheFirstStoredIndex) {
  Fixture f;
  const StructureSpatial spatial(f.structure, f.context, std::nullopt);
  constexpr int kThreads = 8;
  std::vector<std::shared_ptr<const CachedIndex>> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index i is captured by value because the loop changes it. Each thread writes only its
    // own slot of a vector sized beforehand, so the slots need no lock.
    threads.emplace_back([&, i] {
      auto index = spatial.cached_index(cell_key(3), 1, 3);
      if (index) {
        got[i] = *index;
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  // Checked after the joins, when all slots are written; a slot left null means that thread's
  // lookup failed.
  for (const auto& g : got) {
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g.get(), got[0].get());
  }
  EXPECT_EQ(spatial.cached_count(), 1U);
}

}  // namespace
}  // namespace trevanix::spatial
