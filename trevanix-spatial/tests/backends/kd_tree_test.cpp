// Kd-tree: build checks, the unique tree shape, pairs (plain and periodic)
// and the candidate stream with its two visitors.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "trevanix/spatial/backends/kd/candidate_stream.hpp"
#include "trevanix/spatial/backends/kd/kd_tree.hpp"
#include "print_spatial_error.hpp"

namespace trevanix::spatial {
namespace {

// Quiet NaN and infinity stand for unusable coordinates in the tree tests and for cutoffs that
// must be refused.
constexpr float kKdNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kKdInf = std::numeric_limits<float>::infinity();
using Indices = std::vector<std::uint32_t>;

// Cubic cell with right angles. The result is unwrapped without a check, so pass an edge that
// from_parameters accepts.
PeriodicBox cube_kd_tree(double edge) {
  return PeriodicBox::from_parameters({edge, edge, edge}, {90, 90, 90}).value();
}

// Gives 0, 1, ..., n - 1, so a test can name all its atoms as targets or queries; n = 0 gives an
// empty list.
Indices iota_kd_tree(std::uint32_t n) {
  Indices out(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    out[i] = i;
  }
  return out;
}

// For input that must build: a failure is recorded here, so callers need no check of their own.
// Tests of refused input call build_with_options directly. Without a box the tree is plain; images
// is the limit that periodic searches are later held to.
KdTree build(const std::vector<Point>& positions, const Indices& targets,
             std::optional<PeriodicBox> box = std::nullopt, std::uint64_t images = 4096) {
  auto tree = KdTree::build_with_options(positions, targets, box, images);
  EXPECT_TRUE(tree.ok());
  return std::move(tree).value();
}

// An error becomes an empty list, but only after the failed expectation is recorded, so a test
// that expects no pairs cannot pass because the search failed.
std::vector<NeighborPair> pairs_of(const KdTree& tree, const Indices& queries, float cutoff) {
  auto found = tree.pairs(queries, cutoff);
  EXPECT_TRUE(found.ok());
  return found.ok() ? found.value() : std::vector<NeighborPair>{};
}

// Each case fixes which error wins. With two atoms, target 2 is out of range and a limit of 0 is
// invalid as well, yet the index is reported. Of the bad targets 7 and 9, the first is named.
TEST(KdTree, BuildChecksInOrder) {
  const std::vector<Point> positions = {{0, 0, 0}, {1, 0, 0}};
  const struct {
    Indices targets;
    std::uint64_t images;
    SpatialError error;
  } cases[] = {
      // The index check comes before the option check.
      {{0, 2}, 0, SpatialError::AtomOutOfRange{2}},
      {{1, 7, 9}, 4096, SpatialError::AtomOutOfRange{7}},
      {{0, 1}, 0, SpatialError::InvalidOption{SpatialOption::KdPeriodicMaximumImageCount}},
  };
  for (const auto& c : cases) {
    // No box is given, so an image limit of 0 is refused even for a plain tree.
    auto tree = KdTree::build_with_options(positions, c.targets, std::nullopt, c.images);
    ASSERT_FALSE(tree.ok());
    EXPECT_EQ(tree.error(), c.error);
  }
}

// The two zeros compare equal with <, so the sign has to break the tie before the index does. The
// order is then atom 1 (-0.0), atom 0 (+0.0), and the median at rank 2 / 2 = 1 is atom 0. Ordering
// by index alone would make atom 1 the root.
TEST(KdTree, SignedZeroOrdersBeforePositiveZero) {
  const std::vector<Point> positions = {{0.0F, 0, 0}, {-0.0F, 0, 0}};
  const KdTree tree = build(positions, {0, 1});
  ASSERT_EQ(tree.root(), std::optional<std::uint32_t>(0));
  ASSERT_EQ(tree.nodes().size(), 2U);
  EXPECT_EQ(tree.nodes()[0].entry.index, 0U);
  EXPECT_EQ(tree.nodes()[0].left, std::optional<std::uint32_t>(1));
  EXPECT_EQ(tree.nodes()[0].right, std::nullopt);
  EXPECT_EQ(tree.nodes()[1].entry.index, 1U);
  // The child sits at depth 1 and so splits on axis 1, although it has no children to divide.
  EXPECT_EQ(tree.nodes()[1].axis, 1U);
}

// With equal coordinates the index decides, and the order in which targets are passed must not
// matter: {2, 0, 1} ranks as 0, 1, 2. The median at rank 3 / 2 = 1 is atom 1, with atom 0 to its
// left and atom 2 to its right.
TEST(KdTree, EqualCoordinatesOrderByIndex) {
  const std::vector<Point> positions(3, Point{1, 2, 3});
  const KdTree tree = build(positions, {2, 0, 1});
  std::vector<std::uint32_t> preorder;
  for (const Node& n : tree.nodes()) {
    preorder.push_back(n.entry.index);
  }
  EXPECT_EQ(preorder, (Indices{1, 0, 2}));
  // Children are node numbers in the pre-order array, not atom indices: node 1 holds atom 0 and
  // node 2 holds atom 2.
  EXPECT_EQ(tree.nodes()[0].left, std::optional<std::uint32_t>(1));
  EXPECT_EQ(tree.nodes()[0].right, std::optional<std::uint32_t>(2));
}

// Checks the subtree of `node` against the tree's invariants and returns
// the node numbers one past its last.
std::uint32_t check_subtree(const KdTree& tree, std::uint32_t node, std::uint32_t depth,
                            std::vector<Entry>& below) {
  const Node& n = tree.nodes()[node];
  // The split axis cycles through 0, 1, 2 with depth, starting at 0 in the root.
  EXPECT_EQ(n.axis, depth % 3);
  std::vector<Entry> left;
  std::vector<Entry> right;
  // The next unused node number in pre-order. Each recursive call moves it past a whole subtree,
  // so a gap or an overlap in the numbering shows up at the next child or in the final return
  // value.
  std::uint32_t next = node + 1;
  if (n.left) {
    EXPECT_EQ(*n.left, next);  // pre-order: the left subtree follows its node
    next = check_subtree(tree, *n.left, depth + 1, left);
  }
  if (n.right) {
    // The right subtree starts just past the last node of the left one, or directly after this
    // node if there is no left child.
    EXPECT_EQ(*n.right, next);
    next = check_subtree(tree, *n.right, depth + 1, right);
  }
  // The strict order the tree must follow on this node's axis: coordinate, then sign of zero, then
  // atom index. For x = -0.0 and y = +0.0, x != y is false but the sign bits differ, and the
  // second half of the return puts x first.
  const auto before = [&](const Entry& a, const Entry& b) {
    const float x = a.position[n.axis];
    const float y = b.position[n.axis];
    if (x != y || std::signbit(x) != std::signbit(y)) {
      return x < y || (x == y && std::signbit(x));
    }
    return a.index < b.index;
  };
  // Comparing whole subtrees, not just the direct children, catches an entry that was placed on
  // the wrong side several levels further down.
  for (const Entry& e : left) {
    EXPECT_TRUE(before(e, n.entry));
  }
  for (const Entry& e : right) {
    EXPECT_TRUE(before(n.entry, e));
  }
  // The node is the median: ⌊n / 2⌋ entries of its subtree rank below it.
  EXPECT_EQ(left.size(), (left.size() + right.size() + 1) / 2);
  // Hands this subtree's entries up to the caller, which needs them for its own order and median
  // checks. The median rule fixes the sizes: 2 entries give 1 left and 0 right, 5 give 2 and 2.
  below.insert(below.end(), left.begin(), left.end());
  below.push_back(n.entry);
  below.insert(below.end(), right.begin(), right.end());
  return next;
}

TEST(KdTree, ShapeOfRandomTrees) {
  std::mt19937 rng(7);
  // Nine values per axis allow 729 different points, so the run with 1000 atoms must contain exact
  // duplicates that only the index can order.
  std::uniform_int_distribution<int> coordinate(-4, 4);  // many ties
  for (std::uint32_t n : {1U, 2U, 5U, 64U, 1000U}) {
    std::vector<Point> positions(n + 2);
    for (Point& p : positions) {
      p = Point{static_cast<float>(coordinate(rng)), static_cast<float>(coordinate(rng)),
                static_cast<float>(coordinate(rng))};
    }
    positions[n] = Point{kKdNaN, 0, 0};
    positions[n + 1] = Point{0, kKdInf, 0};
    const KdTree tree = build(positions, iota_kd_tree(n + 2));
    ASSERT_EQ(tree.nodes().size(), n);  // the two non-finite targets are left out
    ASSERT_EQ(tree.root(), std::optional<std::uint32_t>(0));
    std::vector<Entry> all;
    // A return value of n means the walk from the root numbered all n nodes without a gap.
    EXPECT_EQ(check_subtree(tree, 0, 0, all), n);
  }
}

TEST(KdTree, Pairs) {
  const struct {
    const char* name;
    std::vector<Point> positions;
    float cutoff;
    std::vector<NeighborPair> expected;
  } cases[] = {
      {"at the cutoff", {{0, 0, 0}, {3, 4, 0}}, 5.0F, {{0, 1, 25.0F}}},
      {"just beyond", {{0, 0, 0}, {3, 4.001F, 0}}, 5.0F, {}},
      {"one point twice", {{1, 1, 1}, {1, 1, 1}}, -0.0F, {{0, 1, 0.0F}}},
      {"non-finite atoms",
       {{0, 0, 0}, {kKdNaN, 0, 0}, {0, 0, kKdInf}, {0, 0, 1}},
       2.0F,
       {{0, 3, 1.0F}}},
  };
  // The cutoff is inclusive: 3² + 4² = 25 matches 5², while 4.001 gives about 25.008 and drops
  // out. A cutoff of -0.0 counts as zero and still pairs coincident atoms. Non-finite atoms may be
  // targets and queries; they yield no pair and no error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto n = static_cast<std::uint32_t>(c.positions.size());
    const KdTree tree = build(c.positions, iota_kd_tree(n));
    EXPECT_EQ(pairs_of(tree, iota_kd_tree(n), c.cutoff), c.expected);
  }
}

TEST(KdTree, PairsChecksCutoffThenQueries) {
  const std::vector<Point> positions = {{0, 0, 0}, {1, 0, 0}};
  const KdTree tree = build(positions, {0, 1});
  for (const float cutoff : {-1.0F, kKdNaN, kKdInf, -kKdInf}) {
    // The query list is empty, so the cutoff has to be rejected even when there is nothing to
    // search.
    auto found = tree.pairs({}, cutoff);
    ASSERT_FALSE(found.ok()) << cutoff;
    EXPECT_EQ(found.error(), SpatialError{SpatialError::InvalidCutoff{}});
  }
  // The cutoff is valid here, so the query check is reached; it names 2, the first bad index in
  // the list, not 3.
  auto found = tree.pairs(Indices{0, 2, 3}, 1.0F);
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), SpatialError{SpatialError::AtomOutOfRange{2}});
}

TEST(KdTree, WithoutRootFindsNothing) {
  const std::vector<Point> positions = {{kKdNaN, 0, 0}, {0, 0, 0}};
  // Two ways to end up without a root: no targets at all, and a single target whose coordinate is
  // NaN. Atom 1 is finite but is not a target, so querying it finds nothing either.
  for (const Indices& targets : {Indices{}, Indices{0}}) {
    const KdTree tree = build(positions, targets);
    EXPECT_FALSE(tree.root().has_value());
    EXPECT_TRUE(pairs_of(tree, {0, 1}, 100.0F).empty());
  }
}

TEST(KdTree, PairsMatchTestingEveryPair) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> coordinate(-20.0F, 20.0F);
  std::vector<Point> positions(600);
  for (Point& p : positions) {
    p = Point{coordinate(rng), coordinate(rng), coordinate(rng)};
  }
  // Targets every second atom and a block; queries every third atom.
  Indices targets;
  Indices queries;
  for (std::uint32_t i = 0; i < 600; ++i) {
    if (i % 2 == 0 || (i > 100 && i < 200)) {
      targets.push_back(i);
    }
    if (i % 3 == 0) {
      queries.push_back(i);
    }
  }
  const KdTree tree = build(positions, targets);
  // The lists overlap, so the double loop meets some pairs from both sides: atoms 0 and 6 are in
  // both lists and appear as (0, 6) and (6, 0). Storing the smaller index first makes the two
  // entries match.
  for (const float cutoff : {0.5F, 3.0F, 7.5F}) {
    std::vector<NeighborPair> expected;
    for (const std::uint32_t q : queries) {
      for (const std::uint32_t t : targets) {
        const float d2 = distance_squared(positions[q], positions[t]);
        if (q != t && d2 <= cutoff * cutoff) {
          expected.push_back(NeighborPair{std::min(q, t), std::max(q, t), d2});
        }
      }
    }
    // The vectors are compared element by element, so pairs() must return ascending (first,
    // second) order. Sorting also brings duplicates together, which std::unique needs.
    std::sort(expected.begin(), expected.end(), [](const auto& l, const auto& r) {
      return std::pair(l.first, l.second) < std::pair(r.first, r.second);
    });
    expected.erase(std::unique(expected.begin(), expected.end(),
                               [](const auto& l, const auto& r) {
                                 return l.first == r.first && l.second == r.second;
                               }),
                   expected.end());
    EXPECT_EQ(pairs_of(tree, queries, cutoff), expected) << cutoff;
  }
}

// Inside the cell the atoms are 9 Å apart, too far for 1.5. Across the x face, atom 1 has an image
// at -0.5, which is 1 Å from atom 0.
TEST(KdTree, PeriodicPairAcrossAFace) {
  const std::vector<Point> positions = {{0.5F, 5, 5}, {9.5F, 5, 5}};
  const KdTree plain = build(positions, {0, 1});
  EXPECT_TRUE(pairs_of(plain, {0, 1}, 1.5F).empty());
  const KdTree periodic = build(positions, {0, 1}, cube_kd_tree(10));
  const std::vector<NeighborPair> expected = {{0, 1, 1.0F}};
  EXPECT_EQ(pairs_of(periodic, {0, 1}, 1.5F), expected);
  // Querying only atom 1 still reports (0, 1): the smaller index comes first, whichever atom was
  // the query.
  EXPECT_EQ(pairs_of(periodic, {1}, 1.5F), expected);
}

// Even a cutoff of 0 reaches ceil(0 + 1) = 1 cell each way, which makes 3 x 3 x 3 = 27 images. A
// limit of 26 is therefore one too few and 27 just enough; the error carries the needed count,
// then the limit.
TEST(KdTree, PeriodicImageBudget) {
  const std::vector<Point> positions = {{1, 1, 1}, {2, 2, 2}};
  const KdTree tree = build(positions, {0, 1}, cube_kd_tree(10), 26);
  auto found = tree.pairs(Indices{0}, 0.0F);
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), SpatialError(SpatialError::ImageBudget{27, 26}));
  // The budget is checked per finite query.
  EXPECT_TRUE(tree.pairs(Indices{}, 0.0F).ok());
  const KdTree enough = build(positions, {0, 1}, cube_kd_tree(10), 27);
  EXPECT_TRUE(enough.pairs(Indices{0}, 0.0F).ok());
}

TEST(KdTree, ImageBudgetArithmetic) {
  const struct {
    ImageReach reach;
    std::uint64_t maximum;
    std::optional<SpatialError> error;
  } cases[] = {
      {{1, 1, 1}, 27, std::nullopt},
      {{2, 2, 2}, 64, SpatialError::ImageBudget{125, 64}},
      {{0, 0, 0}, 1, std::nullopt},
      {{1, -1, 1}, 1000, SpatialError::NumericRange{}},
      {{std::int64_t{1} << 40, std::int64_t{1} << 40, 1}, ~std::uint64_t{0},
       SpatialError::NumericRange{}},
  };
  // The count is (2x + 1)(2y + 1)(2z + 1), so a reach of 2 needs 125 images, and a count equal to
  // the limit passes. A negative reach is a range error, as is 2^40 on two axes: the product is
  // beyond 2^82 and fits no 64-bit limit, not even the largest.
  for (const auto& c : cases) {
    auto checked = validate_image_budget(c.reach, c.maximum);
    ASSERT_EQ(checked.ok(), !c.error.has_value());
    if (c.error) {
      EXPECT_EQ(checked.error(), *c.error);
    }
  }
  // A cutoff of 15 in a 10 Å cube reaches ceil(1.5 + 1) = 3 cells each way.
  auto reach = image_reach(cube_kd_tree(10), 15.0F);
  ASSERT_TRUE(reach.ok());
  EXPECT_EQ(*reach, (ImageReach{3, 3, 3}));
  // Here the cutoff spans about 3e41 cells, far more than a 64-bit reach can hold, and this is
  // reported as an invalid cell.
  auto huge = image_reach(cube_kd_tree(1e-3), 3e38F);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error(), SpatialError{SpatialError::InvalidCell{}});
}

// Visitor that keeps pairs in the order they arrive. The tests read it after the walk, so the walk
// has to call this very object.
struct Collected {
  std::vector<NeighborPair> pairs;
  void operator()(const NeighborPair& p) { pairs.push_back(p); }
};

TEST(KdTree, PlainVisitorReportsEachPairOnce) {
  const std::vector<Point> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const Indices queries = {0, 1};
  const Indices targets = {0, 1, 2};
  const KdTree tree = build(positions, targets);
  // Atoms 0 and 1 are both queries and targets, so the walk could meet their pair from either
  // side; it must report it once. A plain tree takes an empty stamp list.
  Collected collected;
  auto walked = for_each_candidate(tree, CandidateLists{queries, targets}, 2.0F, {},
                                   [] { return false; }, collected);
  ASSERT_TRUE(walked.ok());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> keys;
  for (const auto& p : collected.pairs) {
    keys.emplace_back(p.first, p.second);
  }
  // Visiting order depends on the tree's shape, so the keys are sorted before they are compared.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}, {0, 2}, {1, 2}}));
}

TEST(KdTree, PeriodicVisitorExaminesEachNodeOncePerQuery) {
  // Many images of the query reach its partner; the stamps let it count once.
  const std::vector<Point> positions = {{0.5F, 5, 5}, {9.5F, 5, 5}};
  const Indices all = {0, 1};
  const KdTree tree = build(positions, all, cube_kd_tree(10));
  // One stamp per node, starting at zero; the periodic walk is given this storage by its caller.
  std::vector<std::uint64_t> stamps(tree.nodes().size(), 0);
  Collected collected;
  auto walked = for_each_candidate(tree, CandidateLists{all, all}, 1.5F, stamps,
                                   [] { return false; }, collected);
  ASSERT_TRUE(walked.ok());
  EXPECT_EQ(collected.pairs, (std::vector<NeighborPair>{{0, 1, 1.0F}}));

  // In a 3 Å cell with cutoff 2, two images of atom 0 (x 0.5 and 3.5) both
  // reach atom 1 at x 2.5: still one pair, at the minimum-image distance.
  const std::vector<Point> small = {{0.5F, 1, 1}, {2.5F, 1, 1}};
  // The direct separation is 2 Å, exactly at the cutoff, and the image at 3.5 is 1 Å away. The
  // expected squared distance of 1.0, not 4.0, shows that the nearest image is reported whichever
  // one reaches the node.
  const KdTree tight = build(small, all, cube_kd_tree(3));
  std::vector<std::uint64_t> small_stamps(tight.nodes().size(), 0);
  Collected once;
  ASSERT_TRUE(for_each_candidate(tight, CandidateLists{all, all}, 2.0F, small_stamps,
                                 [] { return false; }, once)
                  .ok());
  EXPECT_EQ(once.pairs, (std::vector<NeighborPair>{{0, 1, 1.0F}}));
  EXPECT_EQ(pairs_of(tight, all, 2.0F), (std::vector<NeighborPair>{{0, 1, 1.0F}}));
}

TEST(KdTree, CandidateStreamFailures) {
  const std::vector<Point> positions = {{1, 1, 1}, {2, 2, 2}};
  const Indices all = {0, 1};
  const Indices none = {};
  // An empty query list does not avoid the budget error here, whereas pairs() on a tree with the
  // same limit accepts one.
  const KdTree tight = build(positions, all, cube_kd_tree(10), 26);
  std::vector<std::uint64_t> stamps(2, 0);
  Collected collected;
  // The budget is checked before the queries are looked at.
  auto budget = for_each_candidate(tight, CandidateLists{none, all}, 0.0F, stamps,
                                   [] { return false; }, collected);
  ASSERT_FALSE(budget.ok());
  EXPECT_EQ(budget.error(), SpatialError(SpatialError::ImageBudget{27, 26}));

  const KdTree plain = build(positions, all);
  // The callback asks to stop from its first call, and the walk must answer with the Cancelled
  // error rather than a normal end.
  auto cancelled = for_each_candidate(plain, CandidateLists{all, all}, 1.0F, {},
                                      [] { return true; }, collected);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), SpatialError{SpatialError::Cancelled{}});

  const Indices beyond = {0, 5};
  auto out_of_range = for_each_candidate(plain, CandidateLists{beyond, all}, 1.0F, {},
                                         [] { return false; }, collected);
  ASSERT_FALSE(out_of_range.ok());
  EXPECT_EQ(out_of_range.error(), SpatialError{SpatialError::AtomOutOfRange{5}});
  EXPECT_TRUE(collected.pairs.empty());
}

}  // namespace
}  // namespace trevanix::spatial

namespace trevanix::spatial {
namespace {

// CPU seconds of this thread: time spent waiting for a core on a loaded
// machine does not count.
double thread_seconds() {
  timespec t{};
  // Reads the calling thread's CPU clock. Only the difference between two readings on the same
  // thread means anything.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// A placeholder 1 Å cell (as NMR entries carry) under atoms spread over
// 30 Å: every pair lies within 5 Å of some image, through thousands of
// images. Duplicates are dropped as they are found, so the list holds each
// pair once, and its memory is reserved as it grows.
TEST(KdTree, PeriodicPairsOnATinyCellStayWithinTheirMemory) {
  constexpr std::uint32_t kAtoms = 1976;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> coord(0.0F, 30.0F);
  std::vector<Point> positions(kAtoms);
  for (Point& p : positions) {
    p = {coord(rng), coord(rng), coord(rng)};
  }
  const Indices all = iota_kd_tree(kAtoms);
  // A cutoff of 5 in a 1 Å cell reaches 6 cells each way, so 13³ = 2197 images, within the default
  // limit of 4096 that build() passes.
  const KdTree tree = build(positions, all, cube_kd_tree(1.0));
  auto found = tree.pairs(all, 5.0F);
  ASSERT_TRUE(found.ok()) << testing::PrintToString(found.error());
  // All 1976 x 1975 / 2 = 1,951,300 pairs are expected, since no point is farther than about 0.87
  // Å from some image of another.
  ASSERT_EQ(found->size(), std::size_t{kAtoms} * (kAtoms - 1) / 2);
  // Checks 196 evenly spaced pairs for the exact minimum-image distance; the first image to find a
  // pair need not be the nearest.
  for (std::size_t i = 0; i < found->size(); i += 9973) {
    const NeighborPair& p = (*found)[i];
    EXPECT_EQ(p.distance_squared, cube_kd_tree(1.0).minimum_image_distance_squared(
                                      positions[p.first], positions[p.second]));
  }

  // A budget below the pairs: the memory error, not an abort.
  const auto account = core::MemoryAccount::create(core::MemoryBudget{1'000'000});
  auto refused = tree.pairs(all, 5.0F, account);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().is<SpatialError::Memory>())
      << testing::PrintToString(refused.error());
  // The refused search must give back what it had reserved, and its peak shows that the limit held
  // during the search too.
  EXPECT_EQ(account->reserved(), 0U);
  EXPECT_LE(account->peak_reserved(), 1'000'000U);

  // The candidate stream over that cell is no slower than testing every
  // target (best of five, to ride out a loaded machine).
  const Indices queries = iota_kd_tree(100);
  // The stamps are not cleared between the five timed runs, so marks left by one run must not hide
  // nodes from the next.
  std::vector<std::uint64_t> stamps(tree.nodes().size(), 0);
  const auto best_of_five = [](auto&& run) {
    // Starts above any real time, so the first run always replaces it.
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
      const double start = thread_seconds();
      run();
      best = std::min(best, thread_seconds() - start);
    }
    return best;
  };
  std::size_t streamed = 0;
  const double kd = best_of_five([&] {
    // Reset in each run, so the count compared below belongs to the last run alone.
    streamed = 0;
    ASSERT_TRUE(for_each_candidate(
        tree, CandidateLists{queries, all}, 5.0F, stamps, [] { return false; },
        [&](const NeighborPair&) { ++streamed; }));
  });
  // The plain loop counts 100 x 1975 = 197,500 hits, in which the 4950 pairs between two queries
  // appear twice. The stream should therefore report 192,550.
  std::size_t tested = 0;
  const PeriodicBox box = cube_kd_tree(1.0);
  const double brute = best_of_five([&] {
    tested = 0;
    for (const std::uint32_t q : queries) {
      for (const std::uint32_t t : all) {
        // Compares squares, so 25 stands for the cutoff of 5, and the bound is inclusive as in the
        // stream.
        if (t != q && box.minimum_image_distance_squared(positions[q], positions[t]) <= 25.0F) {
          ++tested;
        }
      }
    }
  });
  // Pairs of two queries are reported once, not from both sides.
  EXPECT_EQ(streamed, tested - 100 * 99 / 2);
  // The bound allows 2.5 times the plain loop's time; the extra 5 ms keeps timer noise from
  // deciding when both times are short.
  EXPECT_LT(kd, 2.5 * brute + 0.005) << kd << " s against " << brute << " s";
}

}  // namespace
}  // namespace trevanix::spatial
