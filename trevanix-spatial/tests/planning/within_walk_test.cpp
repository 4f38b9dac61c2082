// The within search over a cached cell list stops each query atom at its
// first target in reach, takes the queries in chunks of close neighbours,
// trims each chunk's candidates to those it can reach and searches blocks of
// atoms on several threads.
// Whatever the cell size, thread count or overlap of the two sides, it must
// select what the plain double loop selects, pairs at exactly the radius
// included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "planning/structure_fixture.hpp"
#include "trevanix/core/parallel/shared_pool.hpp"
#include "trevanix/query/execution/spatial_request.hpp"
#include "trevanix/spatial/planning/structure_spatial.hpp"
#include "trevanix/spatial/queries/first_hit_walk.hpp"

namespace trevanix::spatial {
namespace {

using core::AtomSelection;
using query::SpatialRequest;
using testing_fixture::ids;
using testing_fixture::set_of;

// Clusters of atoms far apart, a few atoms far outside every cluster, and
// pairs at exactly the radius along each axis.
std::vector<Point> scene(std::uint32_t seed, float radius) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> spread(-6.0F, 6.0F);
  std::vector<Point> points;
  for (int c = 0; c < 6; ++c) {
    const float cx = 40.0F * static_cast<float>(c % 3);
    const float cy = 55.0F * static_cast<float>(c / 3);
    for (int i = 0; i < 120; ++i) {
      points.push_back({cx + spread(random), cy + spread(random), spread(random)});
    }
  }
  points.push_back({-300.0F, 10.0F, 0.0F});
  points.push_back({500.0F, -200.0F, 90.0F});
  for (int axis = 0; axis < 3; ++axis) {
    Point a{200.0F, 200.0F, 200.0F};
    Point b = a;
    b[axis] += radius;
    points.push_back(a);
    points.push_back(b);
  }
  return points;
}

std::vector<std::uint32_t> expected_within(const std::vector<Point>& points,
                                           const std::vector<std::uint32_t>& domain,
                                           const std::vector<std::uint32_t>& target, float radius) {
  const float r2 = radius * radius;
  std::vector<std::uint32_t> out;
  for (const std::uint32_t q : domain) {
    bool near = std::find(target.begin(), target.end(), q) != target.end();
    for (const std::uint32_t t : target) {
      near = near || (t != q && distance_squared(points[q], points[t]) <= r2);
    }
    if (near) out.push_back(q);
  }
  return out;
}

// One thread when `single` (the pool `one_thread`), else the process pool.
core::ExecutionContext walk_context(bool single,
                                    const std::shared_ptr<core::SharedPool>& one_thread) {
  return single ? core::ExecutionContext(core::MemoryBudget{1 << 30}, one_thread)
                : core::ExecutionContext();
}

SpatialPolicy cell_list_policy() {
  SpatialPolicy policy;
  policy.backend = SpatialBackend::CellList;
  return policy;
}

TEST(WithinWalk, MatchesThePlainDoubleLoop) {
  const auto one_thread = core::SharedPool::start(core::PoolStartup{1, {}});
  int compared = 0;
  for (const float radius : {1.5F, 4.0F, 7.25F}) {
    const std::vector<Point> points = scene(static_cast<std::uint32_t>(radius * 4), radius);
    const core::Structure structure = testing_fixture::structure_of(points);
    const auto n = static_cast<std::uint32_t>(points.size());
    std::mt19937 random(11);
    for (int sides = 0; sides < 4; ++sides) {
      // Random sides that overlap; the last three atom pairs sit exactly a
      // radius apart, one atom of each a target and the other a query.
      std::vector<std::uint32_t> domain;
      std::vector<std::uint32_t> target;
      for (std::uint32_t a = 0; a + 6 < n; ++a) {
        const auto pick = random() % 4;
        if (pick != 0) domain.push_back(a);
        if (pick == 0 || (pick == 1 && sides % 2 == 0)) target.push_back(a);
      }
      for (std::uint32_t a = n - 6; a < n; a += 2) {
        target.push_back(a);
        domain.push_back(a + 1);
      }
      std::sort(target.begin(), target.end());
      std::sort(domain.begin(), domain.end());
      const auto want = expected_within(points, domain, target, radius);
      ASSERT_FALSE(want.empty());
      // Cells of the radius, and cells grown far past it by a small cap.
      for (const std::uint64_t cap : {std::uint64_t{1'000'000}, std::uint64_t{64}}) {
        for (const bool single : {true, false}) {
          core::ExecutionContext context = walk_context(single, one_thread);
          SpatialPolicy policy = cell_list_policy();
          policy.cell_grid.maximum_cell_count = cap;
          const StructureSpatial spatial(structure, context, std::nullopt, policy);
          const auto got = spatial.resolve(
              SpatialRequest{SpatialRequest::Within{true, radius, set_of(domain), set_of(target)}});
          ASSERT_TRUE(got.ok()) << testing_fixture::finding_text(got.error());
          EXPECT_EQ(ids(*got), want) << "radius " << radius << ", sides " << sides << ", cap "
                                     << cap << (single ? ", one thread" : ", pool threads");
          ++compared;
        }
      }
    }
  }
  EXPECT_EQ(compared, 48);
}

// A target that is one cluster and an exact-radius partner: most queries lie
// far outside its reach and are passed over before any cell is computed;
// those at exactly the radius from its edge are still found. Within, around
// and beyond all agree with the double loop, on one thread and on the pool's.
TEST(WithinWalk, TargetFarFromMostQueries) {
  const auto one_thread = core::SharedPool::start(core::PoolStartup{1, {}});
  for (const float radius : {1.5F, 5.0F}) {
    const std::vector<Point> points = scene(7, radius);
    const core::Structure structure = testing_fixture::structure_of(points);
    const auto n = static_cast<std::uint32_t>(points.size());
    std::vector<std::uint32_t> domain(n);
    std::iota(domain.begin(), domain.end(), 0U);
    // The second cluster and the first atom of each exact-radius pair.
    std::vector<std::uint32_t> target;
    for (std::uint32_t a = 120; a < 240; a += 3) target.push_back(a);
    for (std::uint32_t a = n - 6; a < n; a += 2) target.push_back(a);
    const auto within = expected_within(points, domain, target, radius);
    std::vector<std::uint32_t> around;
    std::set_difference(within.begin(), within.end(), target.begin(), target.end(),
                        std::back_inserter(around));
    std::vector<std::uint32_t> beyond;
    std::set_difference(domain.begin(), domain.end(), within.begin(), within.end(),
                        std::back_inserter(beyond));
    ASSERT_GT(around.size(), 3U);
    for (const bool single : {true, false}) {
      core::ExecutionContext context = walk_context(single, one_thread);
      SpatialPolicy policy = cell_list_policy();
      const StructureSpatial spatial(structure, context, std::nullopt, policy);
      const std::string label = "radius " + std::to_string(radius) +
                                (single ? ", one thread" : ", pool threads");
      const auto ask = [&](SpatialRequest request) {
        auto got = spatial.resolve(request);
        EXPECT_TRUE(got.ok()) << label;
        return got.ok() ? ids(*got) : std::vector<std::uint32_t>{};
      };
      EXPECT_EQ(ask(SpatialRequest{SpatialRequest::Within{true, radius, set_of(domain),
                                                          set_of(target)}}),
                within)
          << label;
      EXPECT_EQ(ask(SpatialRequest{SpatialRequest::Within{false, radius, set_of(domain),
                                                          set_of(target)}}),
                around)
          << label;
      EXPECT_EQ(ask(SpatialRequest{SpatialRequest::Beyond{radius, set_of(domain), set_of(target)}}),
                beyond)
          << label;
    }
  }
}

// The walk reads the domain straight from its form, four positions at a
// time where it can: every form selects what the double loop selects, with
// positions that are NaN, infinite or beyond 1e38 in magnitude inside the
// blocks of four and in the tail; a domain reaching past the positions gives
// its first atom past them.
TEST(WithinWalk, EveryDomainFormAndUnusualPositions) {
  using core::IndexRange;
  const float radius = 4.0F;
  std::vector<Point> points = scene(5, radius);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Query atoms only (odd atoms of the first cluster, one of the second): the
  // targets keep plain positions, so the grid does too.
  const std::vector<std::pair<std::uint32_t, Point>> unusual = {
      {3, {nan, 0.0F, 0.0F}},      {11, {inf, 1.0F, 1.0F}},       {13, {1.0F, -inf, 1.0F}},
      {17, {3.0e38F, 0.0F, 0.0F}}, {21, {0.0F, -2.0e38F, 5.0F}}, {130, {0.0F, 0.0F, 1.0e38F}},
  };
  for (const auto& [atom, p] : unusual) points[atom] = p;
  const auto n = static_cast<std::uint32_t>(points.size());
  points.push_back({nan, nan, nan});  // the tail after the last block of four
  const core::Structure structure = testing_fixture::structure_of(points);
  const std::uint32_t size = n + 1;
  ASSERT_NE(size % 4, 0U);
  // The first cluster, every second atom, and one exact-radius partner.
  std::vector<std::uint32_t> target;
  for (std::uint32_t a = 0; a < 120; a += 2) target.push_back(a);
  target.push_back(n - 6);

  std::vector<std::uint64_t> words((size + 63) / 64, 0);
  for (std::uint32_t a = 1; a < size; a += 3) words[a / 64] |= std::uint64_t{1} << (a % 64);
  const IndexRange two_blocks[] = {{2, 150}, {n - 7, size}};
  const struct {
    const char* name;
    AtomSelection domain;
  } forms[] = {
      {"all", AtomSelection::all(size)},
      {"range", AtomSelection::range(9, size)},
      {"ranges", AtomSelection::ranges(two_blocks)},
      {"indices", AtomSelection::indices({3, 11, 17, 21, 40, 130, n - 5, n})},
      {"bitmap", AtomSelection::bitmap(words, size)},
  };
  const IndexRange past_blocks[] = {{0, 3}, {size + 1, size + 4}};
  std::vector<std::uint64_t> past_words((size + 64) / 64 + 1, 0);
  past_words[0] = 0b100;
  past_words[(size + 3) / 64] |= std::uint64_t{1} << ((size + 3) % 64);
  const struct {
    const char* name;
    AtomSelection domain;
    std::uint32_t first_past;
  } past[] = {
      {"all", AtomSelection::all(size + 2), size},
      {"range", AtomSelection::range(5, size + 3), size},
      {"ranges", AtomSelection::ranges(past_blocks), size + 1},
      {"indices", AtomSelection::indices({1, size + 2, size + 5}), size + 2},
      {"bitmap", AtomSelection::bitmap(past_words, size + 4), size + 3},
  };
  const auto one_thread = core::SharedPool::start(core::PoolStartup{1, {}});
  for (const bool single : {true, false}) {
    core::ExecutionContext context = walk_context(single, one_thread);
    SpatialPolicy policy = cell_list_policy();
    const StructureSpatial spatial(structure, context, std::nullopt, policy);
    for (const auto& form : forms) {
      const std::vector<std::uint32_t> domain = ids(form.domain);
      const auto within = expected_within(points, domain, target, radius);
      std::vector<std::uint32_t> around;
      std::set_difference(within.begin(), within.end(), target.begin(), target.end(),
                          std::back_inserter(around));
      std::vector<std::uint32_t> beyond;
      std::set_difference(domain.begin(), domain.end(), within.begin(), within.end(),
                          std::back_inserter(beyond));
      ASSERT_FALSE(around.empty()) << form.name;
      const std::string label = std::string(form.name) + (single ? ", one thread" : ", pool");
      const auto ask = [&](SpatialRequest request) {
        return testing_fixture::outcome(spatial.resolve(request));
      };
      const auto text = [](const std::vector<std::uint32_t>& atoms) {
        return testing_fixture::outcome(
            core::Result<AtomSelection, core::Diagnostic>(set_of(atoms)));
      };
      EXPECT_EQ(
          ask(SpatialRequest{SpatialRequest::Within{true, radius, form.domain, set_of(target)}}),
          text(within))
          << label;
      EXPECT_EQ(
          ask(SpatialRequest{SpatialRequest::Within{false, radius, form.domain, set_of(target)}}),
          text(around))
          << label;
      EXPECT_EQ(ask(SpatialRequest{SpatialRequest::Beyond{radius, form.domain, set_of(target)}}),
                text(beyond))
          << label;
    }
    for (const auto& form : past) {
      const std::string want = "E6009 atom=" + std::to_string(form.first_past);
      EXPECT_EQ(testing_fixture::outcome(spatial.resolve(SpatialRequest{
                    SpatialRequest::Within{true, radius, form.domain, set_of(target)}})),
                want)
          << form.name;
      EXPECT_EQ(testing_fixture::outcome(spatial.resolve(
                    SpatialRequest{SpatialRequest::Beyond{radius, form.domain, set_of(target)}})),
                want)
          << form.name;
    }
  }
}

// A query on the lower face of its cell with its only target in the cell
// below, exactly a radius away: trimming the candidates must keep it.
TEST(WithinWalk, TargetExactlyARadiusBelowTheQuerysCell) {
  for (const float radius : {1.0F, 2.5F, 5.0F}) {
    for (int axis = 0; axis < 3; ++axis) {
      Point query{0.0F, 0.0F, 0.0F};
      query[axis] = radius;
      const std::vector<Point> points = {
          {0.0F, 0.0F, 0.0F}, query, {10.0F * radius, 10.0F * radius, 10.0F * radius}};
      const core::Structure structure = testing_fixture::structure_of(points);
      core::ExecutionContext context;
      SpatialPolicy policy;
      policy.backend = SpatialBackend::CellList;
      const StructureSpatial spatial(structure, context, std::nullopt, policy);
      const auto got = spatial.resolve(
          SpatialRequest{SpatialRequest::Within{true, radius, set_of({1}), set_of({0, 2})}});
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(ids(*got), std::vector<std::uint32_t>{1})
          << "radius " << radius << ", axis " << axis;
    }
  }
}

// Queries on either side of the targets' grid, at exactly the radius from a
// target and one step of f32 further: the exact one is within, the further
// one only where its rounded squared distance still is.
TEST(WithinWalk, QueriesAtTheRadiusOnEitherSideOfTheGrid) {
  for (const float radius : {1.0F, 2.5F, 5.0F}) {
    for (int axis = 0; axis < 3; ++axis) {
      for (const float side : {-1.0F, 1.0F}) {
        // Targets at 0 and at 10 radii on every axis: the queries below 0
        // or past 10 radii lie outside the grid.
        const float anchor = side < 0.0F ? 0.0F : 10.0F * radius;
        Point exact{anchor, anchor, anchor};
        exact[axis] = anchor + side * radius;
        Point beyond = exact;
        beyond[axis] = std::nextafter(exact[axis], side * std::numeric_limits<float>::infinity());
        const std::vector<Point> points = {
            {0.0F, 0.0F, 0.0F}, {10.0F * radius, 10.0F * radius, 10.0F * radius}, exact, beyond};
        const core::Structure structure = testing_fixture::structure_of(points);
        core::ExecutionContext context;
        SpatialPolicy policy;
        policy.backend = SpatialBackend::CellList;
        const StructureSpatial spatial(structure, context, std::nullopt, policy);
        const auto got = spatial.resolve(
            SpatialRequest{SpatialRequest::Within{true, radius, set_of({2, 3}), set_of({0, 1})}});
        ASSERT_TRUE(got.ok());
        const float d = beyond[axis] - anchor;
        std::vector<std::uint32_t> want{2};
        if (d * d <= radius * radius) want.push_back(3);
        EXPECT_EQ(ids(*got), want) << "radius " << radius << ", axis " << axis << ", side " << side;
      }
    }
  }
}

// Enough atoms that the pool places them in several blocks of atom numbers:
// within and around over every domain form (runs that cross the blocks'
// borders, a list, a bitmap, with the target inside the domain and not)
// must select what the double loop selects, on one thread and on the pool,
// before and after a walk over a much smaller structure on the same thread,
// whose kept working arrays the larger walk then reuses.
TEST(WithinWalk, ManyAtomsInSeveralBlocksAndAfterASmallerWalk) {
  const float radius = 3.0F;
  std::mt19937 random(23);
  std::uniform_real_distribution<float> spread(0.0F, 50.0F);
  std::vector<Point> points;
  const std::uint32_t n = 40'000;
  for (std::uint32_t a = 0; a < n; ++a) {
    points.push_back({spread(random), spread(random), spread(random)});
  }
  const core::Structure structure = testing_fixture::structure_of(points);
  // Sparse targets over the whole cloud, so that some queries find one and
  // others none; runs of them cut the domain's runs.
  std::vector<std::uint32_t> target;
  for (std::uint32_t a = 0; a < n; a += 211) {
    for (std::uint32_t b = a; b < a + 3 && b < n; ++b) target.push_back(b);
  }
  std::vector<std::uint64_t> words((n + 63) / 64, 0);
  for (std::uint32_t a = 0; a < n; ++a) {
    if (a % 5 != 0) words[a / 64] |= std::uint64_t{1} << (a % 64);
  }
  std::vector<std::uint32_t> listed;
  for (std::uint32_t a = 7; a < n; a += 3) listed.push_back(a);
  const core::IndexRange crossing[] = {{100, 9'000}, {9'001, 21'500}, {30'000, n}};
  const struct {
    const char* name;
    AtomSelection domain;
  } forms[] = {
      {"all", AtomSelection::all(n)},
      {"ranges", AtomSelection::ranges(crossing)},
      {"indices", AtomSelection::indices(listed)},
      {"bitmap", AtomSelection::bitmap(words, n)},
  };
  // Within for every atom at once: the forms' expectations are cut from it.
  std::vector<std::uint8_t> near_any(n, 0);
  const float r2 = radius * radius;
  for (const std::uint32_t t : target) near_any[t] = 1;
  for (std::uint32_t q = 0; q < n; ++q) {
    for (const std::uint32_t t : target) {
      if (near_any[q] != 0) break;
      near_any[q] = t != q && distance_squared(points[q], points[t]) <= r2 ? 1 : 0;
    }
  }
  // A small scene walked between the large ones.
  const std::vector<Point> small_points = scene(3, radius);
  const core::Structure small = testing_fixture::structure_of(small_points);
  std::vector<std::uint32_t> small_domain(small_points.size());
  std::iota(small_domain.begin(), small_domain.end(), 0U);
  const std::vector<std::uint32_t> small_target = {0, 5, 130, 250, 400};
  const auto small_within = expected_within(small_points, small_domain, small_target, radius);

  const auto one_thread = core::SharedPool::start(core::PoolStartup{1, {}});
  int compared = 0;
  for (const bool single : {true, false}) {
    core::ExecutionContext context = walk_context(single, one_thread);
    SpatialPolicy policy = cell_list_policy();
    const StructureSpatial spatial(structure, context, std::nullopt, policy);
    const StructureSpatial small_spatial(small, context, std::nullopt, policy);
    for (const auto& form : forms) {
      const std::vector<std::uint32_t> domain = ids(form.domain);
      std::vector<std::uint32_t> within;
      std::copy_if(domain.begin(), domain.end(), std::back_inserter(within),
                   [&](std::uint32_t a) { return near_any[a] != 0; });
      std::vector<std::uint32_t> around;
      std::set_difference(within.begin(), within.end(), target.begin(), target.end(),
                          std::back_inserter(around));
      ASSERT_GT(around.size(), 100U) << form.name;
      ASSERT_LT(within.size(), domain.size()) << form.name;
      const std::string label = std::string(form.name) + (single ? ", one thread" : ", pool");
      for (int pass = 0; pass < 2; ++pass) {
        const auto got_within = spatial.resolve(
            SpatialRequest{SpatialRequest::Within{true, radius, form.domain, set_of(target)}});
        const auto got_around = spatial.resolve(
            SpatialRequest{SpatialRequest::Within{false, radius, form.domain, set_of(target)}});
        ASSERT_TRUE(got_within.ok() && got_around.ok()) << label;
        EXPECT_EQ(ids(*got_within), within) << label << ", pass " << pass;
        EXPECT_EQ(ids(*got_around), around) << label << ", pass " << pass;
        const auto got_small = small_spatial.resolve(SpatialRequest{SpatialRequest::Within{
            true, radius, set_of(small_domain), set_of(small_target)}});
        ASSERT_TRUE(got_small.ok()) << label;
        EXPECT_EQ(ids(*got_small), small_within) << label << ", pass " << pass;
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, 16);
}

// A walk started from inside another walk on the same thread (from its hit
// callback) works on arrays of its own: both find what they find alone.
TEST(WithinWalk, WalkInsideAnotherWalk) {
  const float radius = 4.0F;
  const std::vector<Point> points = scene(9, radius);
  const auto n = static_cast<std::uint32_t>(points.size());
  const std::vector<std::uint32_t> outer_targets = {1, 2, 3, 200, 201};
  const std::vector<std::uint32_t> inner_targets = {130, 131, 500, 650};
  auto outer = CellList::build_with_options(points, outer_targets, std::nullopt, radius, 2.0F,
                                            1'000'000);
  auto inner = CellList::build_with_options(points, inner_targets, std::nullopt, radius, 2.0F,
                                            1'000'000);
  ASSERT_TRUE(outer.ok() && inner.ok());
  const AtomSelection all = AtomSelection::all(n);
  const auto no_pair = [](std::uint32_t, std::uint32_t, float) {};
  const auto walk = [&](const CellList& list, const std::vector<std::uint32_t>& targets,
                        auto&& on_hit) {
    std::vector<std::uint32_t> found;
    auto walked = cell_walk::walk_queries_first_hit(list, all, set_of(targets), radius, 1,
                                                    [&](std::uint32_t q) {
                                                      found.push_back(q);
                                                      on_hit();
                                                    },
                                                    no_pair);
    EXPECT_TRUE(walked.ok());
    return found;
  };
  std::vector<std::uint32_t> all_atoms(n);
  std::iota(all_atoms.begin(), all_atoms.end(), 0U);
  const auto around_of = [&](const std::vector<std::uint32_t>& targets) {
    std::vector<std::uint32_t> out;
    const auto within = expected_within(points, all_atoms, targets, radius);
    std::set_difference(within.begin(), within.end(), targets.begin(), targets.end(),
                        std::back_inserter(out));
    return out;
  };
  const auto want_outer = around_of(outer_targets);
  const auto want_inner = around_of(inner_targets);
  ASSERT_FALSE(want_outer.empty());
  ASSERT_FALSE(want_inner.empty());
  std::vector<std::vector<std::uint32_t>> nested;
  const auto got_outer = walk(*outer, outer_targets, [&] {
    if (nested.size() < 2) nested.push_back(walk(*inner, inner_targets, [] {}));
  });
  EXPECT_EQ(got_outer, want_outer);
  ASSERT_EQ(nested.size(), 2U);
  EXPECT_EQ(nested[0], want_inner);
  EXPECT_EQ(nested[1], want_inner);
  // And the kept arrays still serve a walk afterwards.
  EXPECT_EQ(walk(*inner, inner_targets, [] {}), want_inner);
}

// Queries in the order of a chain, so that runs of consecutive atoms lie
// close together and are searched as one (some runs longer than any such
// group, packed in a ball), against targets taken from the chain, and
// targets far out in empty space with queries exactly the radius from them
// and one f32 step past it: within and around agree with the double loop,
// on one thread and on the pool.
TEST(WithinWalk, ChainOrderedQueriesAgainstNearAndFarTargets) {
  const auto one_thread = core::SharedPool::start(core::PoolStartup{1, {}});
  int compared = 0;
  for (const float radius : {1.5F, 5.0F, 9.0F}) {
    std::mt19937 random(static_cast<std::uint32_t>(radius * 8));
    std::uniform_real_distribution<float> unit(-1.0F, 1.0F);
    std::vector<Point> points;
    Point at{0.0F, 0.0F, 0.0F};
    for (int i = 0; i < 6000; ++i) {
      // Steps of about a bond, and every 1000 atoms 80 atoms in a ball.
      const float step = (i % 1000) < 80 ? 0.02F : 1.4F;
      for (int k = 0; k < 3; ++k) at[k] += step * unit(random);
      points.push_back(at);
    }
    // Far targets, each with a query exactly the radius away on one axis
    // and one a step past it on an axis where the target sits at 0, so both
    // offsets are exact in f32.
    const std::vector<Point> far = {{5000.0F, 0.0F, 0.0F}, {-3000.0F, 4000.0F, 0.0F}};
    std::vector<std::uint32_t> target;
    for (std::size_t f = 0; f < far.size(); ++f) {
      target.push_back(static_cast<std::uint32_t>(points.size()));
      points.push_back(far[f]);
      Point exact = far[f];
      exact[f % 3] += radius;
      points.push_back(exact);
      Point past = far[f];
      past[(f + 1) % 3] = -std::nextafter(radius, 1e9F);
      points.push_back(past);
    }
    // Exact-radius pairs in empty space beside the chain.
    for (int axis = 0; axis < 3; ++axis) {
      Point t{200.0F, 200.0F + 20.0F * static_cast<float>(axis), 200.0F};
      Point q = t;
      q[axis] += radius;
      target.push_back(static_cast<std::uint32_t>(points.size()));
      points.push_back(t);
      points.push_back(q);
    }
    for (std::uint32_t a = 3; a < 6000; a += 401) target.push_back(a);
    std::sort(target.begin(), target.end());
    const core::Structure structure = testing_fixture::structure_of(points);
    const auto n = static_cast<std::uint32_t>(points.size());
    std::vector<std::uint32_t> domain(n);
    std::iota(domain.begin(), domain.end(), 0U);
    const auto within = expected_within(points, domain, target, radius);
    std::vector<std::uint32_t> around;
    std::set_difference(within.begin(), within.end(), target.begin(), target.end(),
                        std::back_inserter(around));
    ASSERT_GT(around.size(), 200U);
    ASSERT_LT(within.size(), domain.size() - 500);
    for (const std::uint32_t q : {6001U, 6004U}) {
      EXPECT_TRUE(std::binary_search(around.begin(), around.end(), q)) << q;
    }
    for (const std::uint32_t q : {6002U, 6005U}) {
      EXPECT_FALSE(std::binary_search(around.begin(), around.end(), q)) << q;
    }
    for (const bool single : {true, false}) {
      core::ExecutionContext context = walk_context(single, one_thread);
      SpatialPolicy policy = cell_list_policy();
      const StructureSpatial spatial(structure, context, std::nullopt, policy);
      const std::string label =
          "radius " + std::to_string(radius) + (single ? ", one thread" : ", pool threads");
      const auto got_within = spatial.resolve(
          SpatialRequest{SpatialRequest::Within{true, radius, set_of(domain), set_of(target)}});
      const auto got_around = spatial.resolve(
          SpatialRequest{SpatialRequest::Within{false, radius, set_of(domain), set_of(target)}});
      ASSERT_TRUE(got_within.ok() && got_around.ok()) << label;
      EXPECT_EQ(ids(*got_within), within) << label;
      EXPECT_EQ(ids(*got_around), around) << label;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 6);
}

}  // namespace
}  // namespace trevanix::spatial
