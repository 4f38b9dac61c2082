// The candidate visit on every walk: each accepted pair reaches the handler
// once, as (smaller, larger), with the distance the scalar test computes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "print_spatial_error.hpp"
#include "trevanix/spatial/queries/pair_handlers.hpp"
#include "trevanix/spatial/queries/visit.hpp"

namespace trevanix::spatial {
namespace {

using queries::visit::VisitRequest;
using queries::visit::visit_indices;
using Indices = std::vector<std::uint32_t>;
using Key = std::pair<std::uint32_t, std::uint32_t>;

constexpr float kVisitNaN = std::numeric_limits<float>::quiet_NaN();

// Counts every delivery; a correct visit delivers each pair once.
struct Recorder {
  // A new key starts at zero, so the first delivery makes it 1 and a repeated pair shows as 2 or
  // more.
  std::map<Key, int> count;
  // Holds the distance of the latest delivery; repeats are caught by the count, not here.
  std::map<Key, float> distance;
  // Once false it stays false. An atom paired with itself breaks it too, because the test is
  // strict.
  bool ordered = true;
  void operator()(const NeighborPair& p) {
    ordered = ordered && p.first < p.second;
    ++count[{p.first, p.second}];
    distance[{p.first, p.second}] = p.distance_squared;
  }
};

// The within handler's shape: no distance.
struct IndexRecorder {
  std::map<Key, int> count;
  // The key is stored as delivered, so a pair handed over as (larger, smaller) would appear under
  // a different key and fail the comparison.
  void operator()(std::uint32_t a, std::uint32_t b) { ++count[{a, b}]; }
};

struct Walk {
  const char* name;
  SpatialBackend backend;
  bool periodic;
};

// Four backends, each with and without a periodic box. Automatic is left out, since it chooses a
// walk itself; the image budget test covers it separately.
const Walk kWalks[] = {
    {"brute force", SpatialBackend::BruteForce, false},
    {"brute force, periodic", SpatialBackend::BruteForce, true},
    {"cell list", SpatialBackend::CellList, false},
    {"cell list, periodic", SpatialBackend::CellList, true},
    {"skinned cell list", SpatialBackend::SkinnedCellList, false},
    {"skinned cell list, periodic", SpatialBackend::SkinnedCellList, true},
    {"kd-tree", SpatialBackend::KdTree, false},
    {"kd-tree, periodic", SpatialBackend::KdTree, true},
};

PeriodicBox cubic(double edge) {
  // The result is dereferenced unchecked, so the edge must be one that the box accepts, like the
  // 10 and 20 used here.
  return *PeriodicBox::from_parameters({edge, edge, edge}, {90, 90, 90});
}

struct VisitRun {
  core::Result<void, SpatialError> result;
  Recorder recorder;
};

// Runs one visit and returns its result along with whatever the recorder received. The backend
// argument overwrites the one in the policy, so setting a backend on the policy passed in has no
// effect.
VisitRun visit(const std::vector<Point>& positions, std::optional<PeriodicBox> box,
          const Indices& queries, const Indices& targets, float cutoff, SpatialBackend backend,
          core::ExecutionContext& context, SpatialPolicy policy = {}) {
  // The request's two selections stay empty; the atoms to visit come from the separate query and
  // target lists.
  const core::AtomSelection none;
  policy.backend = backend;
  const VisitRequest request{positions, box, none, none, context, policy, cutoff};
  VisitRun run;
  run.result = visit_indices(request, queries, targets, run.recorder);
  return run;
}

// What every walk must deliver: the query-target pairs of distinct atoms
// with finite positions and s <= r², by the scalar rule.
std::map<Key, float> reference(const std::vector<Point>& positions,
                               const std::optional<PeriodicBox>& box, const Indices& queries,
                               const Indices& targets, float cutoff) {
  // Keys are ordered (smaller, larger), so when overlapping lists reach a pair from both ends, the
  // second result lands on the same key. Queries {0, 1} and targets {0, 1} give just the one entry
  // (0, 1).
  std::map<Key, float> out;
  const float r2 = cutoff * cutoff;
  for (const std::uint32_t q : queries) {
    for (const std::uint32_t t : targets) {
      if (q == t || !is_finite(positions[q]) || !is_finite(positions[t])) {
        continue;
      }
      // With a box, a pair has one distance, that of its nearest image, even when the cutoff
      // reaches several images.
      const float s = box ? box->minimum_image_distance_squared(positions[q], positions[t])
                          : distance_squared(positions[q], positions[t]);
      if (s <= r2) {
        out[{std::min(q, t), std::max(q, t)}] = s;
      }
    }
  }
  return out;
}

void expect_exactly(const VisitRun& run, const std::map<Key, float>& expected,
                    const std::string& what) {
  // A fatal failure returns from this helper only; the calling test goes on with its next walk.
  ASSERT_TRUE(run.result) << what << ": " << ::testing::PrintToString(run.result.error());
  EXPECT_TRUE(run.recorder.ordered) << what;
  // Turns the expected pairs into expected counts of one, so that a missing, an extra and a
  // repeated pair all fail the same comparison.
  std::map<Key, int> once;
  for (const auto& [key, s] : expected) {
    once[key] = 1;
  }
  EXPECT_EQ(run.recorder.count, once) << what;
  // The distances are compared with exact float equality and no tolerance, so a walk must compute
  // them as the scalar rule does.
  EXPECT_EQ(run.recorder.distance, expected) << what;
}

std::vector<Point> random_points(std::mt19937& rng, std::size_t n, float extent) {
  std::uniform_real_distribution<float> coord(0.0F, extent);
  std::vector<Point> out(n);
  for (Point& p : out) {
    // Values in a braced list are evaluated left to right, so x, y and z are drawn in a fixed
    // order and a given seed keeps its points on a given library.
    p = {coord(rng), coord(rng), coord(rng)};
  }
  return out;
}

// Atoms 0 and 1 differ by 0.5 in x, which gives 0.25; atoms 1 and 2 differ by 0.5 in both x and y,
// which gives 0.5. In the first call atom 1 is in both lists and must not pair with itself. In the
// self-join each pair can be reached from either end but must arrive once.
TEST(CandidateVisit, OverlappingListsGiveEachPairOnceOnEveryWalk) {
  const std::vector<Point> positions = {{1, 1, 1}, {1.5F, 1, 1}, {1, 1.5F, 1}};
  const std::map<Key, float> expected = {{{0, 1}, 0.25F}, {{0, 2}, 0.25F}, {{1, 2}, 0.5F}};
  for (const Walk& w : kWalks) {
    core::ExecutionContext context;
    const auto box = w.periodic ? std::optional(cubic(10)) : std::nullopt;
    expect_exactly(visit(positions, box, {0, 1}, {1, 2}, 2.0F, w.backend, context), expected,
                   w.name);
    expect_exactly(visit(positions, box, {0, 1, 2}, {0, 1, 2}, 2.0F, w.backend, context),
                   expected, std::string(w.name) + ", self-join");
  }
}

TEST(CandidateVisit, WithinShapedHandlerGetsIndicesOnly) {
  const std::vector<Point> positions = {{0, 0, 0}, {3, 4, 0}};
  for (const Walk& w : kWalks) {
    core::ExecutionContext context;
    const core::AtomSelection none;
    SpatialPolicy policy;
    policy.backend = w.backend;
    // Half of the edge is 10, more than the offsets 3 and 4, so the direct distance is also the
    // nearest image and both kinds of walk expect the same pair.
    const auto box = w.periodic ? std::optional(cubic(20)) : std::nullopt;
    IndexRecorder recorder;
    // s = 25 = r²: the test is inclusive.
    ASSERT_TRUE(visit_indices(VisitRequest{positions, box, none, none, context, policy, 5.0F},
                              Indices{0}, Indices{1}, recorder))
        << w.name;
    EXPECT_EQ(recorder.count, (std::map<Key, int>{{{0, 1}, 1}})) << w.name;
  }
}

TEST(CandidateVisit, RandomSetsMatchTheScalarReferenceOnEveryWalk) {
  std::mt19937 rng(20261216);
  auto positions = random_points(rng, 300, 10.0F);
  // Atoms 7 and 8 have no finite position, so no walk may deliver a pair with either of them.
  positions[7] = {kVisitNaN, 1, 1};
  positions[8] = {1, std::numeric_limits<float>::infinity(), 1};
  positions[9] = positions[10];  // a shared position: s = 0
  Indices all(positions.size());
  Indices evens;
  Indices odds;
  for (std::uint32_t i = 0; i < all.size(); ++i) {
    all[i] = i;
    (i % 2 == 0 ? evens : odds).push_back(i);
  }
  // The two ranges share atoms 100 to 199, so a pair within that part can be reached in both
  // roles, while other pairs can be reached in one only.
  Indices low(all.begin(), all.begin() + 200);
  Indices high(all.begin() + 100, all.end());
  const std::pair<const Indices*, const Indices*> lists[] = {
      {&all, &all}, {&evens, &odds}, {&low, &high}, {&high, &all}};
  // Cutoffs 3.3 and 4 make periodic grids of 3 and 2 cells per axis, 6 and 0
  // one cell: a cell is reached through several offsets.
  for (const float cutoff : {0.0F, 1.2F, 3.3F, 4.0F, 6.0F}) {
    for (const Walk& w : kWalks) {
      for (const auto& [queries, targets] : lists) {
        core::ExecutionContext context;
        // The edge equals the extent of the random points, so pairs across a face count: 0.1 and
        // 9.9 along one axis are 0.2 apart through the border. The same points without a box lose
        // those pairs.
        const auto box = w.periodic ? std::optional(cubic(10)) : std::nullopt;
        expect_exactly(visit(positions, box, *queries, *targets, cutoff, w.backend, context),
                       reference(positions, box, *queries, *targets, cutoff),
                       std::string(w.name) + " cutoff " + std::to_string(cutoff) + " lists of " +
                           std::to_string(queries->size()) + "/" +
                           std::to_string(targets->size()));
      }
    }
  }
}

TEST(CandidateVisit, EightLaneTestsAcceptWhatTheScalarTestAccepts) {
  // One query and 1 to 17 targets in one cell: the lane blocks and the
  // scalar tail must agree to the bit with the scalar distances, including
  // candidates at exactly the cutoff and excluded (NaN, self) lanes.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> coord(-2.0F, 2.0F);
  // Going up to 17 passes two full blocks of eight and every length of remainder. The target list
  // has k + 1 entries because the query is in it as well, so it holds 2 to 18 atoms.
  for (std::uint32_t k = 1; k <= 17; ++k) {
    std::vector<Point> positions = {{0.1F, 0.2F, 0.3F}};
    for (std::uint32_t i = 0; i < k; ++i) {
      positions.push_back({coord(rng), coord(rng), coord(rng)});
    }
    // This target sits on the larger cutoff and well outside the smaller one. However the float
    // rounding falls there, walk and reference must decide alike.
    positions[1] = {3.1F, 4.2F, 0.3F};  // exactly 5 from the query
    // Index 3 exists only from k = 3 on, since there are k + 1 positions. One NaN coordinate is
    // enough to exclude the atom, and its neighbours in the block must still be accepted or
    // rejected correctly.
    if (k >= 3) {
      positions[3][1] = kVisitNaN;
    }
    Indices targets;
    for (std::uint32_t i = 0; i <= k; ++i) {
      targets.push_back(i);  // includes the query itself
    }
    for (const SpatialBackend backend : {SpatialBackend::BruteForce, SpatialBackend::CellList}) {
      for (const float cutoff : {5.0F, 2.5F}) {
        core::ExecutionContext context;
        const VisitRun run = visit(positions, std::nullopt, {0}, targets, cutoff, backend, context);
        expect_exactly(run, reference(positions, std::nullopt, {0}, targets, cutoff),
                       std::to_string(k) + " candidates, backend " +
                           std::to_string(static_cast<int>(backend)));
      }
    }
  }
}

// The query list is empty, so there is no pair to find and the failure can only come from a check
// made up front.
TEST(CandidateVisit, PeriodicKdChecksTheImageBudgetBeforeTheQueries) {
  const std::vector<Point> positions = {{1, 1, 1}, {2, 2, 2}};
  SpatialPolicy policy;
  // One less than the 27 images that the expected error reports, so the budget is missed by the
  // smallest margin.
  policy.kd_periodic.maximum_image_count = 26;
  core::ExecutionContext context;
  const VisitRun run =
      visit(positions, cubic(10), {}, {0, 1}, 0.0F, SpatialBackend::KdTree, context, policy);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error(), SpatialError(SpatialError::ImageBudget{27, 26}));
  // Under Automatic the empty query list goes to brute force and succeeds.
  const VisitRun automatic =
      visit(positions, cubic(10), {}, {0, 1}, 0.0F, SpatialBackend::Automatic, context, policy);
  EXPECT_TRUE(automatic.result);
}

TEST(CandidateVisit, CancellationStopsTheKdWalkButNotBruteForce) {
  const std::vector<Point> positions = {{0, 0, 0}, {1, 0, 0}};
  core::ExecutionContext context;
  context.cancel();
  const VisitRun kd =
      visit(positions, std::nullopt, {0}, {1}, 2.0F, SpatialBackend::KdTree, context);
  ASSERT_FALSE(kd.result);
  EXPECT_EQ(kd.result.error().into_diagnostic().code, core::Code::E(1904));
  // The same cancelled context is used again. Brute force still delivers its pair and reports
  // success, so a caller cannot rely on it to notice a cancellation.
  const VisitRun brute =
      visit(positions, std::nullopt, {0}, {1}, 2.0F, SpatialBackend::BruteForce, context);
  expect_exactly(brute, {{{0, 1}, 1.0F}}, "brute force, cancelled");
}

TEST(CandidateVisit, AHandlerFailureDoesNotStopTheVisit) {
  // State for atom 0 only: the handler records E6009 for the first atom
  // beyond it and ignores the rest, while the visit itself runs to its end and succeeds.
  const std::vector<Point> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const core::AtomSelection all = core::AtomSelection::all(3);
  for (const Walk& w : kWalks) {
    core::ExecutionContext context;
    SpatialPolicy policy;
    policy.backend = w.backend;
    const auto box = w.periodic ? std::optional(cubic(10)) : std::nullopt;
    // The single slot belongs to atom 0. All three pairs are within the cutoff, with squared
    // distances 1, 1 and 2 against 4, so every walk meets an atom without a slot.
    std::vector<std::uint8_t> hits(1, 0);
    ErrorSlot error;
    WithinPairHandler handler(hits, all, all, error);
    // The visit reports success although the handler has failed: a caller must look at the error
    // slot as well as the result.
    EXPECT_TRUE(visit_indices(VisitRequest{positions, box, all, all, context, policy, 2.0F},
                              Indices{0, 1, 2}, Indices{0, 1, 2}, handler))
        << w.name;
    ASSERT_TRUE(error.has_value()) << w.name;
    // Walks differ in which pair comes first: (0, 1) or (0, 2).
    const std::string atom = error->context.at(0).value;
    EXPECT_TRUE(atom == "1" || atom == "2") << w.name << ": " << atom;
    // In either of those pairs atom 0 is handled first and gains before its partner fails. If (1,
    // 2) came first, the error would be set before atom 0 was seen and its flag would stay 0.
    EXPECT_EQ(hits[0], 1) << w.name;
  }
}

TEST(CandidateVisit, RequestChecksComeFirst) {
  const std::vector<Point> positions = {{0, 0, 0}, {1, 0, 0}};
  core::ExecutionContext context;
  // Runs one visit against target atom 1 and gives "ok" or the error as text. The text comes from
  // the PrintTo in print_spatial_error.hpp: the code, then each context item as label=value.
  const auto error_of = [&](float cutoff, SpatialBackend backend, SpatialPolicy policy,
                            const Indices& queries) {
    const VisitRun run =
        visit(positions, std::nullopt, queries, {1}, cutoff, backend, context, policy);
    return run.result ? std::string("ok") : ::testing::PrintToString(run.result.error());
  };
  SpatialPolicy skin;
  // Together with the cutoff 1e30 used below, the product would be 1e40, beyond the largest float
  // of about 3.4e38.
  skin.neighbor_skin.cutoff_ratio = 1e10F;
  SpatialPolicy bad;
  bad.kd_query_ratio = 0;
  EXPECT_EQ(error_of(-1.0F, SpatialBackend::BruteForce, {}, {0}), "TREVANIX-E4002");
  EXPECT_EQ(error_of(kVisitNaN, SpatialBackend::KdTree, {}, {0}), "TREVANIX-E4002");
  // Negative zero compares equal to zero, so it counts as a valid cutoff of 0 and not as a
  // negative one.
  EXPECT_EQ(error_of(-0.0F, SpatialBackend::BruteForce, {}, {0}), "ok");
  // The kd-tree option is rejected although brute force is the backend asked for, so options are
  // checked whether or not the walk needs them.
  EXPECT_EQ(error_of(1.0F, SpatialBackend::BruteForce, bad, {0}),
            "TREVANIX-E4002 spatial_option=kd_query_ratio");
  EXPECT_EQ(error_of(1e30F, SpatialBackend::SkinnedCellList, skin, {0}),
            "TREVANIX-E4002 spatial_option=neighbor_skin.cutoff_ratio");
  // Only atoms 0 and 1 have positions, so query 5 is out of range and the error names it.
  EXPECT_EQ(error_of(1.0F, SpatialBackend::SkinnedCellList, {}, {5}), "TREVANIX-E6009 atom=5");
  EXPECT_EQ(error_of(1.0F, SpatialBackend::KdTree, {}, {5}), "TREVANIX-E6009 atom=5");
  // Brute force skips an atom without a position rather than failing.
  EXPECT_EQ(error_of(1.0F, SpatialBackend::BruteForce, {}, {5}), "ok");
}

}  // namespace
}  // namespace trevanix::spatial
