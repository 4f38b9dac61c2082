// Indexes over real structures: kd-tree pairs and the candidate stream
// against a plain double loop, periodic or not, and cell lists that bin
// every atom once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "print_spatial_error.hpp"
#include "real_files/mmcif_fixture.hpp"
#include "trevanix/spatial/backends/cell/cell_list.hpp"
#include "trevanix/spatial/backends/cell/periodic_grid.hpp"
#include "trevanix/spatial/backends/kd/candidate_stream.hpp"
#include "trevanix/spatial/backends/kd/kd_tree.hpp"

namespace trevanix::spatial {
namespace {

using Indices = std::vector<std::uint32_t>;
using Key = std::pair<std::uint32_t, std::uint32_t>;

// Checks the spatial indexes on atoms read from real files, where density and cell shape are not
// made up for the test. Each test walks the same structures, builds an index over all atoms and
// compares it with something computed independently. For the two pair searches that is a slow
// reference map of squared distances, passed with the found pairs to one shared comparison. For
// cell lists it is the cell recomputed from each atom's position. The radii ascend, and tests pick
// them by position, so the last must stay the largest.
constexpr float kRealStructuresRadii[] = {3.5F, 5.0F, 8.0F};
constexpr double kMargin = 1e-3;

struct Structure {
  std::string name;
  std::vector<Point> positions;
  std::optional<PeriodicBox> box;
};

// Yields up to three entries: 1aki.cif without and with its box, then 2d0f.cif with its box. A
// file that cannot be used is recorded as a failure and skipped, so the tests still run on the
// rest. ADD_FAILURE is used because the fatal gtest macros need a function returning void.
std::vector<Structure> structures() {
  std::vector<Structure> out;
  for (const char* file : {"1aki.cif", "2d0f.cif"}) {
    auto read = testing_fixture::read_mmcif_coordinates(std::string(VX_TESTDATA_DIR) + "/" + file);
    if (!read || !read->cell) {
      ADD_FAILURE() << "cannot read " << file;
      continue;
    }
    auto box = PeriodicBox::from_parameters(
        {read->cell->lengths[0], read->cell->lengths[1], read->cell->lengths[2]},
        {read->cell->angles[0], read->cell->angles[1], read->cell->angles[2]});
    if (!box) {
      ADD_FAILURE() << "no box for " << file;
      continue;
    }
    if (std::string(file) == "1aki.cif") {
      out.push_back(Structure{"1aki.cif without its cell", read->positions, std::nullopt});
    }
    out.push_back(Structure{std::string(file) + " with its cell", read->positions, box.value()});
  }
  return out;
}

// Squared distances of every pair within the largest radius, by a double
// loop in f64. Periodic: the shortest of the 27 lattice neighbours of the
// difference reduced into [-0.5, 0.5]; a pair whose reduced difference
// already lies farther than the radius from some plane pair is skipped,
// since no image can come closer than that.
std::map<Key, double> reference_pairs(const Structure& s, double radius) {
  std::map<Key, double> out;
  const auto n = static_cast<std::uint32_t>(s.positions.size());
  double spacing[3] = {0, 0, 0};
  if (s.box) {
    for (int k = 0; k < 3; ++k) {
      // Distance between the two cell faces of axis k. Multiplying a fractional difference by it
      // gives the distance measured across those faces, also in a skewed cell.
      spacing[k] = 1.0 / s.box->inverse_row_length(k);
    }
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = i + 1; j < n; ++j) {
      double d[3];
      for (int k = 0; k < 3; ++k) {
        // Widened to double before subtracting, so the reference adds no f32 rounding of its own
        // to the stored coordinates.
        d[k] = static_cast<double>(s.positions[j][k]) - static_cast<double>(s.positions[i][k]);
      }
      double best = 0;
      if (!s.box) {
        best = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      } else {
        const auto& inv = s.box->inverse;
        const auto& m = s.box->matrix;
        double f[3];
        bool far = false;
        for (int k = 0; k < 3; ++k) {
          f[k] = inv[k][0] * d[0] + inv[k][1] * d[1] + inv[k][2] * d[2];
          // Takes away whole cells: 0.9 becomes -0.1, the same separation seen through the nearer
          // face.
          f[k] -= std::round(f[k]);
          // The slack of 1.0 matches the limit for storing a pair below, so this shortcut drops
          // nothing that would be stored. With radius 8, a reduced difference of 0.4 across a
          // spacing of 30 is 12, beyond 9, and is skipped.
          far = far || std::fabs(f[k]) * spacing[k] > radius + 1.0;
        }
        if (far) {
          continue;
        }
        best = INFINITY;
        // In a skewed cell the reduced difference need not be the shortest image, so its
        // neighbours on each axis are tried as well.
        for (int a = -1; a <= 1; ++a) {
          for (int b = -1; b <= 1; ++b) {
            for (int c = -1; c <= 1; ++c) {
              const double g[3] = {f[0] + a, f[1] + b, f[2] + c};
              double len = 0;
              for (int k = 0; k < 3; ++k) {
                const double v = m[k][0] * g[0] + m[k][1] * g[1] + m[k][2] * g[2];
                len += v * v;
              }
              best = std::min(best, len);
            }
          }
        }
      }
      // Keeps pairs up to 1.0 beyond the radius, for radius 8 up to a squared distance of 81. An
      // index that returns a pair slightly too far then finds its entry here, and the comparison
      // can report it as beyond the radius. Keys have the smaller index first.
      if (best <= (radius + 1.0) * (radius + 1.0)) {
        out.emplace(Key{i, j}, best);
      }
    }
  }
  return out;
}

// Ascending from 0, which also lets the cell list test use it as the expected result after
// sorting.
Indices all_atoms(const Structure& s) {
  Indices out(s.positions.size());
  for (std::uint32_t i = 0; i < out.size(); ++i) {
    out[i] = i;
  }
  return out;
}

// The found pairs equal the reference pairs within the radius, leaving out
// of the comparison only pairs within 1e-3 Å of the radius, where f32
// coordinates and f64 arithmetic may fairly disagree.
void expect_same_pairs(const std::vector<NeighborPair>& found, const std::map<Key, double>& near,
                       float radius) {
  // Both lists are filled in map order and so are already sorted, as set_difference requires.
  std::vector<Key> required;
  std::vector<Key> allowed;
  for (const auto& [key, d2] : near) {
    const double d = std::sqrt(d2);
    // For radius 5, pairs up to 4.999 must be found and pairs up to 5.001 may be found; those
    // between are accepted either way.
    if (d <= radius - kMargin) {
      required.push_back(key);
    }
    if (d <= radius + kMargin) {
      allowed.push_back(key);
    }
  }
  std::vector<Key> got;
  for (const NeighborPair& p : found) {
    // Not reordered: a pair reported with the larger index first has no key in the reference and
    // fails the next check.
    got.emplace_back(p.first, p.second);
    const auto it = near.find(got.back());
    ASSERT_NE(it, near.end()) << p.first << "-" << p.second;
    // The tolerance grows with the squared radius: 0.0025 at radius 5, 0.0064 at radius 8.
    EXPECT_NEAR(p.distance_squared, it->second, 1e-4 * radius * radius);
  }
  std::sort(got.begin(), got.end());
  std::vector<Key> missing;
  std::set_difference(required.begin(), required.end(), got.begin(), got.end(),
                      std::back_inserter(missing));
  std::vector<Key> extra;
  // Repeats count here: a key found twice but allowed once leaves one copy in extra, so duplicates
  // fail too.
  std::set_difference(got.begin(), got.end(), allowed.begin(), allowed.end(),
                      std::back_inserter(extra));
  // The message reads missing[0] only when the check fails, which is when the list has an element.
  EXPECT_TRUE(missing.empty()) << missing.size() << " missing, first " << missing[0].first << "-"
                               << missing[0].second;
  EXPECT_TRUE(extra.empty()) << extra.size() << " beyond the radius, first " << extra[0].first
                             << "-" << extra[0].second;
  EXPECT_GE(got.size(), required.size());
  // Guards against a tolerance band wide enough to hide errors. The division is on integers: 20000
  // required pairs permit at most 199 in the band, and fewer than 100 required pairs would always
  // fail.
  EXPECT_LT(allowed.size() - required.size(), required.size() / 100);  // the band stays thin
}

TEST(RealStructures, KdPairsMatchADoubleLoop) {
  for (const Structure& s : structures()) {
    SCOPED_TRACE(s.name);
    const Indices atoms = all_atoms(s);
    auto tree = KdTree::build_with_options(s.positions, atoms, s.box, 4096);
    ASSERT_TRUE(tree.ok());
    ASSERT_EQ(tree->nodes().size(), atoms.size());
    // Computed once at the largest radius, since the double loop is slow; expect_same_pairs
    // narrows it to each smaller radius.
    const std::map<Key, double> near = reference_pairs(s, kRealStructuresRadii[2]);
    for (const float radius : kRealStructuresRadii) {
      SCOPED_TRACE(radius);
      auto found = tree->pairs(atoms, radius);
      ASSERT_TRUE(found.ok()) << testing::PrintToString(found.error());
      EXPECT_FALSE(found->empty());
      expect_same_pairs(*found, near, radius);
    }
  }
}

TEST(RealStructures, CandidateStreamMatchesADoubleLoop) {
  for (const Structure& s : structures()) {
    SCOPED_TRACE(s.name);
    const Indices atoms = all_atoms(s);
    // Queries: every third atom; targets: all atoms, so the symmetric drop
    // rule is exercised on real neighbourhoods.
    Indices queries;
    for (std::uint32_t i = 0; i < atoms.size(); i += 3) {
      queries.push_back(i);
    }
    auto tree = KdTree::build_with_options(s.positions, atoms, s.box, 4096);
    ASSERT_TRUE(tree.ok());
    const std::map<Key, double> all_near = reference_pairs(s, kRealStructuresRadii[1]);
    std::map<Key, double> near;
    for (const auto& [key, d2] : all_near) {
      // A pair belongs to the result when at least one end is a query. Pair 1-2 is left out, 1-3
      // stays through its second atom, and 0-3 can be reached from both ends yet must arrive once.
      if (key.first % 3 == 0 || key.second % 3 == 0) {
        near.emplace(key, d2);
      }
    }
    std::vector<NeighborPair> found;
    // One zeroed stamp per tree node, made anew for each structure because the node count differs.
    std::vector<std::uint64_t> stamps(tree->nodes().size(), 0);
    auto walked = for_each_candidate(
        *tree, CandidateLists{queries, atoms}, kRealStructuresRadii[1], stamps,
        [] { return false; }, [&](const NeighborPair& p) { found.push_back(p); });
    ASSERT_TRUE(walked.ok());
    // Each pair exactly once: no duplicates before any sorting.
    std::vector<Key> keys;
    for (const auto& p : found) {
      keys.emplace_back(p.first, p.second);
    }
    // Sorting brings equal keys together, which adjacent_find needs to see a repeat.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
    expect_same_pairs(found, near, kRealStructuresRadii[1]);
  }
}

TEST(RealStructures, CellListsBinEveryAtomOnce) {
  for (const Structure& s : structures()) {
    SCOPED_TRACE(s.name);
    const Indices atoms = all_atoms(s);
    for (const float edge : kRealStructuresRadii) {
      auto list = CellList::build_with_options(s.positions, atoms, s.box, edge, 2.0F, 1000000);
      ASSERT_TRUE(list.ok());
      const auto& form = list->storage().form;
      const std::vector<std::uint64_t>& starts =
          s.box ? std::get<CellStorage::Periodic>(form).starts
                : std::get<CellStorage::Bounded>(form).starts;
      const Indices& entries = s.box ? std::get<CellStorage::Periodic>(form).entries
                                     : std::get<CellStorage::Bounded>(form).entries;
      const GridDims dims = s.box ? std::get<CellStorage::Periodic>(form).dims
                                  : std::get<CellStorage::Bounded>(form).dims;
      // One start per cell plus a closing end: a 2 by 3 by 4 grid has 25. Cell c owns the entries
      // from starts[c] up to, but not including, starts[c + 1].
      ASSERT_EQ(starts.size(), dims[0] * dims[1] * dims[2] + 1);
      Indices seen;
      for (std::uint64_t c = 0; c + 1 < starts.size(); ++c) {
        for (std::uint64_t i = starts[c]; i < starts[c + 1]; ++i) {
          const std::uint32_t atom = entries[i];
          seen.push_back(atom);
          if (s.box) {
            auto cell = periodic_grid::cell(*s.box, s.positions[atom], dims);
            ASSERT_TRUE(cell.ok());
            // The cell worked out from the position must be the one whose slice held the atom, so
            // a wrong bin fails even when the atom is listed once.
            EXPECT_EQ(linear_cell(dims, *cell).value(), c);
            // Periodic cells are at least one edge thick across each axis.
            EXPECT_GE(1.0 / (s.box->inverse_row_length(0) * static_cast<double>(dims[0])),
                      edge);
          } else {
            const auto& bounded = std::get<CellStorage::Bounded>(form);
            // Uses the origin and edge stored in the list, not the requested edge, so the
            // recomputed cell refers to the list's own grid.
            auto cell = geometry::raw_cell(dims, bounded.origin, s.positions[atom], bounded.edge);
            ASSERT_TRUE(cell.ok());
            EXPECT_EQ(linear_cell(dims, *cell).value(), c);
          }
        }
      }
      std::sort(seen.begin(), seen.end());
      // A lost atom or one binned twice makes the sorted list differ from 0 to n - 1.
      EXPECT_EQ(seen, atoms);
    }
  }
}

}  // namespace
}  // namespace trevanix::spatial
