// Pairs at the cutoff in single precision: exactly at r², one ulp inside and
// one ulp outside, placed where the indexes round (cell borders, periodic
// faces). Every backend, forced through the policy, periodic or not, takes
// a pair exactly when its f32 squared distance is at most r², as a plain
// loop over all pairs does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "planning/structure_fixture.hpp"
#include "print_spatial_error.hpp"
#include "real_files/mmcif_fixture.hpp"
#include "trevanix/query/execution/spatial_request.hpp"
#include "trevanix/spatial/backends/kd/kd_tree.hpp"
#include "trevanix/spatial/planning/structure_spatial.hpp"
#include "trevanix/spatial/queries/pair_handlers.hpp"
#include "trevanix/spatial/queries/visit.hpp"

namespace trevanix::spatial {
namespace {

using core::AtomSelection;
using query::SpatialRequest;
using Indices = std::vector<std::uint32_t>;
using Pair = std::pair<std::uint32_t, std::uint32_t>;

const SpatialBackend kEveryBackend[] = {SpatialBackend::Automatic, SpatialBackend::BruteForce,
                                        SpatialBackend::CellList, SpatialBackend::KdTree,
                                        SpatialBackend::SkinnedCellList};

std::string backend_name(SpatialBackend b) {
  switch (b) {
    case SpatialBackend::Automatic:
      return "automatic";
    case SpatialBackend::BruteForce:
      return "brute force";
    case SpatialBackend::CellList:
      return "cell list";
    case SpatialBackend::KdTree:
      return "kd-tree";
    case SpatialBackend::SkinnedCellList:
      return "skinned cell list";
  }
  return "?";
}

// 2 - 2^-22, 2 - 2^-23 and 2 + 2^-22: the f32 neighbours of the cutoff 2.
const float kTwoUlpsBelowTwo = std::nextafter(std::nextafter(2.0F, 0.0F), 0.0F);
const float kUlpBelowTwo = std::nextafter(2.0F, 0.0F);
const float kUlpAboveTwo = std::nextafter(2.0F, 4.0F);

struct Case {
  std::string name;
  std::vector<Point> positions;
  std::optional<PeriodicBox> box;
  float cutoff;
  Pair pair;           // the crafted pair
  bool pair_accepted;  // whether its f32 squared distance is at most r²
};

// Point with `x` on axis `axis` and the others from `rest`.
Point on_axis(int axis, float x, Point rest) {
  rest[axis] = x;
  return rest;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  const PeriodicBox cube8 = *PeriodicBox::from_parameters({8, 8, 8}, {90, 90, 90});
  for (int axis = 0; axis < 3; ++axis) {
    const std::string along = " along " + std::string(1, static_cast<char>('x' + axis));
    // A third atom puts the grid origin at 0, so the query sits at the top
    // of cell 0 and its partner at the bottom of cell 2 (edge 2).
    const Point far_off = on_axis((axis + 1) % 3, 30.0F, Point{0, 0, 0});
    const struct {
      const char* what;
      float query;
      bool accepted;
    } offsets[] = {
        // 4 - (2 - 2^-23) = 2 + 2^-23 rounds to 2 in f32: s = r² exactly.
        {"rounds onto r", kUlpBelowTwo, true},
        {"exactly r", 2.0F, true},
        {"one ulp inside", kUlpAboveTwo, true},
        {"one ulp outside", kTwoUlpsBelowTwo, false},
    };
    for (const auto& o : offsets) {
      const Point q = on_axis(axis, o.query, Point{0, 0, 0});
      const Point t = on_axis(axis, 4.0F, Point{0, 0, 0});
      out.push_back(Case{std::string(o.what) + along,
                         {q, t, far_off},
                         std::nullopt,
                         2.0F,
                         {0, 1},
                         o.accepted});
      // The same pair, mirrored below the origin.
      const Point mq = on_axis(axis, -o.query, Point{0, 0, 0});
      const Point mt = on_axis(axis, -4.0F, Point{0, 0, 0});
      out.push_back(Case{std::string(o.what) + along + ", mirrored",
                         {mq, mt, far_off},
                         std::nullopt,
                         2.0F,
                         {0, 1},
                         o.accepted});
      // Periodic: an 8 Å cube cut into slabs of exactly the cutoff.
      out.push_back(Case{std::string(o.what) + along + ", periodic",
                         {q, t, on_axis((axis + 1) % 3, 5.0F, Point{1, 1, 1})},
                         cube8,
                         2.0F,
                         {0, 1},
                         o.accepted});
    }
    // Across the faces of the periodic cell: 6 - (2^-23) - 8 = -(2 + 2^-23)
    // rounds to -2; 8 - 2^-21 against 2 - 2^-23 is 2 + 3·2^-23, which
    // rounds up, past r.
    const float tiny = std::ldexp(1.0F, -23);
    out.push_back(Case{"across a face, rounds onto r" + along,
                       {on_axis(axis, tiny, Point{3, 3, 3}), on_axis(axis, 6.0F, Point{3, 3, 3})},
                       cube8,
                       2.0F,
                       {0, 1},
                       true});
    out.push_back(Case{"across a face, one ulp outside" + along,
                       {on_axis(axis, std::nextafter(8.0F, 0.0F), Point{3, 3, 3}),
                        on_axis(axis, kUlpBelowTwo, Point{3, 3, 3})},
                       cube8,
                       2.0F,
                       {0, 1},
                       false});
    out.push_back(Case{"on the far face" + along,
                       {on_axis(axis, 8.0F, Point{3, 3, 3}), on_axis(axis, 2.0F, Point{3, 3, 3}),
                        on_axis(axis, -2.0F, Point{3, 3, 3})},
                       cube8,
                       2.0F,
                       {0, 1},
                       true});
  }
  // Enough atoms that a periodic kd-tree searches the images of the query
  // (with a handful it hands over every node instead); they keep more than
  // the cutoff away from the crafted atoms, whose other coordinates are 0
  // or 3.
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> along(0.0F, 8.0F);
  std::uniform_real_distribution<float> aside(5.1F, 5.9F);
  for (Case& c : out) {
    if (!c.box) continue;
    const int axis = c.positions[0][0] != c.positions[1][0]   ? 0
                     : c.positions[0][1] != c.positions[1][1] ? 1
                                                              : 2;
    for (int i = 0; i < 200; ++i) {
      Point p{aside(rng), aside(rng), aside(rng)};
      p[axis] = along(rng);
      c.positions.push_back(p);
    }
  }
  // 3-4-5 at cutoff 5 across cells: exactly r², and one ulp of y either way.
  for (const auto& [y, accepted] :
       {std::pair{4.0F, true}, std::pair{std::nextafter(4.0F, 0.0F), true},
        std::pair{std::nextafter(4.0F, 8.0F), false}}) {
    out.push_back(Case{"3-4-5, y " + std::to_string(y),
                       {{0, 0, 0}, {3, y, 0}, {-7, -9, 2}},
                       std::nullopt,
                       5.0F,
                       {0, 1},
                       accepted});
  }
  return out;
}

float separation_cutoff_boundary(const Case& c, std::uint32_t a, std::uint32_t b) {
  return c.box ? c.box->minimum_image_distance_squared(c.positions[a], c.positions[b])
               : distance_squared(c.positions[a], c.positions[b]);
}

// Every pair a plain loop accepts, both atoms in `atoms`.
std::vector<Pair> plain_pairs(const Case& c, float cutoff) {
  const float r2 = cutoff * cutoff;
  std::vector<Pair> out;
  for (std::uint32_t a = 0; a < c.positions.size(); ++a) {
    for (std::uint32_t b = a + 1; b < c.positions.size(); ++b) {
      if (separation_cutoff_boundary(c, a, b) <= r2) out.emplace_back(a, b);
    }
  }
  return out;
}

// The atoms of `domain` with an accepted partner in `target` (not
// themselves), from a pair list.
Indices around_of(const std::vector<Pair>& pairs, const Indices& domain, const Indices& target) {
  Indices out;
  const auto in = [](const Indices& s, std::uint32_t a) {
    return std::find(s.begin(), s.end(), a) != s.end();
  };
  for (const std::uint32_t a : domain) {
    if (in(target, a)) continue;
    for (const auto& [x, y] : pairs) {
      if ((x == a && in(target, y)) || (y == a && in(target, x))) {
        out.push_back(a);
        break;
      }
    }
  }
  return out;
}

TEST(CutoffBoundary, TheCraftedPairsAreWhatTheyClaim) {
  for (const Case& c : cases()) {
    const float s = separation_cutoff_boundary(c, c.pair.first, c.pair.second);
    EXPECT_EQ(s <= c.cutoff * c.cutoff, c.pair_accepted) << c.name << ": s = " << s;
  }
}

TEST(CutoffBoundary, EveryBackendAgreesAtTheCutoff) {
  for (const Case& c : cases()) {
    const auto n = static_cast<std::uint32_t>(c.positions.size());
    const std::vector<Pair> pairs = plain_pairs(c, c.cutoff);
    const core::Structure structure = testing_fixture::structure_of(c.positions);
    Indices all(n);
    for (std::uint32_t i = 0; i < n; ++i) all[i] = i;
    // Self-join, the atoms around atom 0 but for atom 0 itself, and the query
    // alone.
    const Indices rest(all.begin() + 1, all.end());
    const std::vector<std::pair<Indices, Indices>> sides = {{all, all}, {all, rest}, {{0}, rest}};
    for (const auto& [domain, target] : sides) {
      const Indices expected = around_of(pairs, domain, target);
      if (domain.size() == 1) {
        // The crafted query's only partner is the crafted one.
        EXPECT_EQ(expected.size(), c.pair_accepted ? 1U : 0U) << c.name;
      }
      const AtomSelection d = AtomSelection::from_sorted(domain);
      const AtomSelection t = AtomSelection::from_sorted(target);
      for (const SpatialBackend backend : kEveryBackend) {
        const std::string what = c.name + ", " + backend_name(backend) + ", domain of " +
                                 std::to_string(domain.size());
        core::ExecutionContext context;
        SpatialPolicy policy;
        policy.backend = backend;
        const StructureSpatial spatial(structure, context, c.box, policy);
        auto around =
            spatial.resolve(SpatialRequest{SpatialRequest::Within{false, c.cutoff, d, t}});
        ASSERT_TRUE(around) << what << ": " << testing_fixture::finding_text(around.error());
        EXPECT_EQ(testing_fixture::ids(*around), expected) << what << " around";
        // The iso-layer [0, r] holds the same atoms besides the target's.
        auto layer =
            spatial.resolve(SpatialRequest{SpatialRequest::IsoLayer{0.0F, c.cutoff, d, t}});
        ASSERT_TRUE(layer) << what << ": " << testing_fixture::finding_text(layer.error());
        Indices layered;
        for (const std::uint32_t a : testing_fixture::ids(*layer)) {
          if (!t.contains(a)) layered.push_back(a);
        }
        EXPECT_EQ(layered, expected) << what << " iso-layer";

        // The per-call visit, with its own walks (self-joins included).
        std::vector<std::uint8_t> hits(n, 0);
        ErrorSlot error;
        WithinPairHandler handler(hits, d, t, error);
        const queries::visit::VisitRequest request{c.positions, c.box, d, t, context, policy,
                                                   c.cutoff};
        ASSERT_TRUE(queries::visit::visit_indices(request, domain, target, handler)) << what;
        Indices visited;
        for (const std::uint32_t a : domain) {
          if (hits[a] != 0 && !t.contains(a)) visited.push_back(a);
        }
        EXPECT_EQ(visited, expected) << what << " visit";
      }
    }
    // The tree's own pair list: every accepted pair, no other.
    auto tree = KdTree::build_with_options(c.positions, all, c.box, 4096);
    ASSERT_TRUE(tree.ok()) << c.name;
    auto found = tree->pairs(all, c.cutoff);
    ASSERT_TRUE(found.ok()) << c.name;
    std::vector<Pair> got;
    for (const NeighborPair& p : *found) got.emplace_back(p.first, p.second);
    EXPECT_EQ(got, pairs) << c.name << " kd pairs";
  }
}

// Real crystals: the kd-tree's pairs at 12 Å are exactly the pairs a plain
// loop accepts by the f32 rule, not one more or less.
TEST(CutoffBoundary, PeriodicKdPairsOnRealCellsMatchThePlainLoop) {
  // 5ugo holds a pair within 1e-5 Å of 12 Å that searching wrapped,
  // translated f32 images with the exact radius used to miss.
  for (const char* file : {"1aki.cif", "5ugo.cif"}) {
    auto read = testing_fixture::read_mmcif_coordinates(std::string(VX_TESTDATA_DIR) + "/" + file);
    ASSERT_TRUE(read && read->cell) << file;
    const PeriodicBox box =
        *PeriodicBox::from_parameters(read->cell->lengths, read->cell->angles);
    const Case c{file, read->positions, box, 12.0F, {0, 0}, false};
    Indices all(c.positions.size());
    for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
    auto tree = KdTree::build_with_options(c.positions, all, c.box, 4096);
    ASSERT_TRUE(tree.ok()) << file;
    auto found = tree->pairs(all, c.cutoff);
    ASSERT_TRUE(found.ok()) << file << ": " << testing::PrintToString(found.error());
    std::vector<Pair> got;
    for (const NeighborPair& p : *found) got.emplace_back(p.first, p.second);
    const std::vector<Pair> expected = plain_pairs(c, c.cutoff);
    EXPECT_GT(expected.size(), 10000U) << file;
    EXPECT_EQ(got, expected) << file;
  }
}

}  // namespace
}  // namespace trevanix::spatial
