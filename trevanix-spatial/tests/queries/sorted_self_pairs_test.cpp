// The sorted self-join: the pairs of the candidate visit, sorted, whatever
// the thread count, on real files and on layouts that stress the column grid
// (exact cutoffs, far-flung atoms, atoms without a position).
#include "trevanix/spatial/queries/sorted_self_pairs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "print_spatial_error.hpp"
#include "real_files/mmcif_fixture.hpp"
#include "trevanix/core/parallel/shared_pool.hpp"

namespace trevanix::spatial::queries {
namespace {

using Pairs = std::vector<IndexPair>;

// Builds a fresh context for each call. The one-thread pool is a function-local static, so it
// starts on the first call, whichever kind of context is asked for, and later one-thread contexts
// share it. The other branch returns a default context.
core::ExecutionContext context_of(bool one_thread) {
  static const auto single = core::SharedPool::start(core::PoolStartup{1, {}});
  if (one_thread) return core::ExecutionContext(core::MemoryBudget{1ULL << 32}, single);
  return core::ExecutionContext();
}

// What the visit hands over, sorted: the pairs before the sorted walk.
core::Result<Pairs, SpatialError> visited_then_sorted(const visit::VisitRequest& request,
                                                      const std::vector<std::uint32_t>& atoms) {
  Pairs pairs;
  auto collect = [&pairs](std::uint32_t a, std::uint32_t b) { pairs.push_back({a, b}); };
  // The same list goes in as queries and as targets, which makes the visit a self-join.
  auto visited = visit::visit_indices(request, atoms, atoms, collect);
  if (!visited) return core::err(std::move(visited).error());
  // Duplicates are kept on purpose: a pair delivered twice stays twice in the list and shows up as
  // a difference in the comparison.
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// Independent reference for the layout test. The result is never sorted, so it matches a sorted
// list only when the atoms come in ascending order without repeats, as the helper below produces
// them. The cutoff is inclusive: with a cutoff of 2, r2 is 4, and lattice points (0, 0, 0) and (2,
// 0, 0) form a pair.
Pairs brute_force(const std::vector<Point>& points, const std::vector<std::uint32_t>& atoms,
                  float cutoff) {
  Pairs pairs;
  const float r2 = cutoff * cutoff;
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    if (!is_finite(points[atoms[i]])) continue;
    // Starting at i + 1 gives each pair once, smaller index first, and never pairs an atom with
    // itself.
    for (std::size_t j = i + 1; j < atoms.size(); ++j) {
      if (is_finite(points[atoms[j]]) &&
          distance_squared(points[atoms[i]], points[atoms[j]]) <= r2) {
        pairs.push_back({atoms[i], atoms[j]});
      }
    }
  }
  return pairs;
}

// Lists 0, step, 2 * step and so on below n, in ascending order: n = 10 and step = 3 give 0, 3, 6,
// 9. The step must not be zero, or the loop would never advance.
std::vector<std::uint32_t> every(std::size_t n, std::uint32_t step) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < n; i += step) out.push_back(i);
  return out;
}

struct Layout {
  std::string name;
  std::vector<Point> points;
};

// Real coordinates: single structures, the first model of an ensemble,
// and sixteen copies of a protein with its waters in a row, each
// overlapping the next, past one piece of work.
std::vector<Layout> real_layouts() {
  std::vector<Layout> out;
  for (const char* file : {"1aki.cif", "2d0f.cif", "2axd.cif"}) {
    auto read = testing_fixture::read_mmcif_coordinates(std::string(VX_TESTDATA_DIR) + "/" + file);
    // An unreadable file is recorded as a failure, and the other files are still compared. The
    // count at the end of the test then falls short as well.
    if (!read) {
      ADD_FAILURE() << "cannot read " << file;
      continue;
    }
    Layout layout{file, {}};
    for (std::size_t i = 0; i < read->positions.size(); ++i) {
      // An empty model list keeps all positions. Otherwise an atom is kept when its model equals
      // that of the first atom, so overlapping models of an ensemble are not joined with each
      // other.
      if (read->models.empty() || read->models[i] == read->models.front()) {
        layout.points.push_back(read->positions[i]);
      }
    }
    if (std::string(file) == "1aki.cif") {
      Layout row{"1aki.cif sixteen times, 25 A apart", {}};
      for (int copy = 0; copy < 16; ++copy) {
        for (const Point& p : layout.points) {
          // Copy number c moves by 25 * c along x, so the last of the sixteen sits 375 from the
          // first.
          row.points.push_back({p[0] + 25.0F * static_cast<float>(copy), p[1], p[2]});
        }
      }
      // The row must be built before the layout is moved into the list below, since it copies the
      // layout's points.
      out.push_back(std::move(row));
    }
    out.push_back(std::move(layout));
  }
  return out;
}

// The expected pairs come from the plain visit on one thread, sorted afterwards. The sorted join
// must return the same list for the same backend, atoms and cutoff, both on one thread and on the
// default context.
TEST(SortedSelfPairs, RealFilesGiveTheVisitsPairsOnAnyThreadCount) {
  // The kd-tree walk is sorted afterwards as before; these take the columns.
  const SpatialBackend backends[] = {SpatialBackend::Automatic, SpatialBackend::CellList,
                                     SpatialBackend::SkinnedCellList};
  int compared = 0;
  for (const Layout& layout : real_layouts()) {
    const core::AtomSelection unused = core::AtomSelection::empty();
    for (const auto& atoms : {every(layout.points.size(), 1), every(layout.points.size(), 3)}) {
      for (const float cutoff : {3.5F, 5.0F}) {
        for (const SpatialBackend backend : backends) {
          SpatialPolicy policy;
          policy.backend = backend;
          core::ExecutionContext reference_context = context_of(true);
          const visit::VisitRequest reference_request{layout.points, std::nullopt,      unused,
                                                      unused,        reference_context, policy,
                                                      cutoff};
          const auto want = visited_then_sorted(reference_request, atoms);
          ASSERT_TRUE(want.ok()) << ::testing::PrintToString(want.error());
          // Without this check, two empty lists would agree and the comparison would prove
          // nothing.
          ASSERT_FALSE(want->empty());
          for (const bool one_thread : {true, false}) {
            core::ExecutionContext context = context_of(one_thread);
            const visit::VisitRequest request{layout.points, std::nullopt, unused, unused,
                                              context,       policy,       cutoff};
            const auto got = sorted_self_pairs(request, atoms);
            ASSERT_TRUE(got.ok()) << ::testing::PrintToString(got.error());
            EXPECT_EQ(*got, *want) << layout.name << ", " << atoms.size() << " atoms, cutoff "
                                   << cutoff << ", backend " << static_cast<int>(backend)
                                   << (one_thread ? ", one thread" : ", pool threads");
            ++compared;
          }
        }
      }
    }
  }
  // Four layouts (three files and the row of copies), two atom lists, two cutoffs, three backends
  // and two thread choices make 96 comparisons. A skipped file or an early end of a loop changes
  // the count.
  EXPECT_EQ(compared, 4 * 2 * 2 * 3 * 2);
}

// Layouts against a plain double loop: atoms exactly a cutoff apart along
// every axis and diagonal, on and off column borders; clusters so far
// apart that the columns must widen to stay few; two atoms on one spot;
// atoms without a position.
TEST(SortedSelfPairs, ExactCutoffsFarClustersAndMissingPositions) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<Layout> layouts;
  {
    Layout lattice{"unit lattice", {}};
    for (int x = 0; x < 9; ++x) {
      for (int y = 0; y < 9; ++y) {
        for (int z = 0; z < 9; ++z) {
          lattice.points.push_back(
              {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
        }
      }
    }
    Layout shifted{"unit lattice off the origin", lattice.points};
    // Both the offsets and the doubled z are exact in float at this size, so spacings stay exact:
    // neighbours are 1 apart in x and y and 2 apart in z. The x offset also puts the whole lattice
    // at negative coordinates.
    for (Point& p : shifted.points) p = {p[0] - 1000.25F, p[1] + 0.5F, p[2] * 2.0F};
    layouts.push_back(std::move(lattice));
    layouts.push_back(std::move(shifted));
  }
  {
    Layout far{"clusters a million apart", {}};
    // Six clusters of twelve atoms stand on a grid of three by two: c % 3 picks the x place and
    // the integer division c / 3 the y place. Near 1e6 a float moves in steps of 0.0625, so the
    // small offsets are rounded there; both sides of the comparison read the same rounded
    // positions.
    for (int c = 0; c < 6; ++c) {
      for (int k = 0; k < 12; ++k) {
        far.points.push_back({1.0e6F * static_cast<float>(c % 3) + 0.7F * static_cast<float>(k),
                              -1.0e6F * static_cast<float>(c / 3) + 0.3F * static_cast<float>(k % 4),
                              0.5F * static_cast<float>(k % 3)});
      }
    }
    // Atoms 4 and 5 now coincide, so the pair (4, 5) has squared distance 0 and is accepted even
    // at cutoff 0.
    far.points[5] = far.points[4];
    // Atom 7 has a NaN and atom 20 an infinity, and neither may appear in a pair. The list with
    // step 2 still contains 20 but not 7 or 5.
    far.points[7] = {nan, 0.0F, 0.0F};
    far.points[20] = {0.0F, inf, 0.0F};
    layouts.push_back(std::move(far));
  }
  int compared = 0;
  for (const Layout& layout : layouts) {
    const core::AtomSelection unused = core::AtomSelection::empty();
    for (const auto& atoms : {every(layout.points.size(), 1), every(layout.points.size(), 2)}) {
      for (const float cutoff : {0.0F, 1.0F, 1.4142135F, 2.0F, 3.0F}) {
        for (const bool one_thread : {true, false}) {
          SpatialPolicy policy;
          policy.backend = SpatialBackend::CellList;
          core::ExecutionContext context = context_of(one_thread);
          const visit::VisitRequest request{layout.points, std::nullopt, unused, unused,
                                            context,       policy,       cutoff};
          const auto got = sorted_self_pairs(request, atoms);
          ASSERT_TRUE(got.ok()) << ::testing::PrintToString(got.error());
          // An empty result is allowed here, unlike with the real files: at cutoff 0 the lattices
          // have no pair at all.
          EXPECT_EQ(*got, brute_force(layout.points, atoms, cutoff))
              << layout.name << ", cutoff " << cutoff << ", " << atoms.size() << " atoms";
          ++compared;
        }
      }
    }
  }
  // Three layouts, two atom lists, five cutoffs and two thread choices make 60.
  EXPECT_EQ(compared, 3 * 2 * 5 * 2);
}

// Failures come as the visit gives them: a bad cutoff or option, an atom
// past the positions, a refused budget, a cancelled context.
TEST(SortedSelfPairs, FailuresAreTheVisits) {
  const std::vector<Point> points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {9, 9, 9}};
  const core::AtomSelection unused = core::AtomSelection::empty();
  SpatialPolicy cells;
  cells.backend = SpatialBackend::CellList;
  SpatialPolicy bad_ratio = cells;
  // The backend stays the cell list, so this case shows that a kd-tree option is checked even when
  // no kd-tree is asked for.
  bad_ratio.kd_query_ratio = 0;
  struct Case {
    const char* name;
    std::vector<std::uint32_t> atoms;
    float cutoff;
    SpatialPolicy policy;
    std::uint64_t budget;
    bool cancel;
  };
  // Each row spoils one thing and leaves the rest usable: atom 7, for example, is past the four
  // positions, and the budget of 8 is too small for the work.
  const Case cases[] = {
      {"negative cutoff", {0, 1, 2}, -1.0F, cells, 1ULL << 30, false},
      {"invalid option", {0, 1, 2}, 1.0F, bad_ratio, 1ULL << 30, false},
      {"atom past the positions", {0, 1, 7}, 1.0F, cells, 1ULL << 30, false},
      {"budget refused", {0, 1, 2, 3}, 1.5F, cells, 8, false},
      {"cancelled", {0, 1, 2, 3}, 1.5F, cells, 1ULL << 30, true},
  };
  for (const Case& c : cases) {
    // Each call has its own context, so what the first one uses of the budget cannot affect the
    // second.
    core::ExecutionContext want_context{core::MemoryBudget{c.budget}};
    core::ExecutionContext got_context{core::MemoryBudget{c.budget}};
    // Both contexts are cancelled before either call, so the outcome does not depend on timing.
    if (c.cancel) {
      want_context.cancel();
      got_context.cancel();
    }
    const visit::VisitRequest want_request{points, std::nullopt, unused, unused,
                                           want_context, c.policy, c.cutoff};
    const visit::VisitRequest got_request{points,      std::nullopt, unused, unused,
                                          got_context, c.policy,     c.cutoff};
    const auto want = visited_then_sorted(want_request, c.atoms);
    const auto got = sorted_self_pairs(got_request, c.atoms);
    ASSERT_FALSE(want.ok()) << c.name;
    ASSERT_FALSE(got.ok()) << c.name;
    // The whole error is compared, so failing for a different reason than the visit also counts as
    // a mismatch.
    EXPECT_EQ(got.error(), want.error()) << c.name;
  }
}

}  // namespace
}  // namespace trevanix::spatial::queries
