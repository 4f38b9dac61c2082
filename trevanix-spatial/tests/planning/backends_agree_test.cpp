// Every backend, and the automatic choice, selects what a plain double loop
// over domain and target selects, by the same f32 rule: on seeded random
// sets (no box, cubic and triclinic cells, NaN atoms, shared positions) and
// on real structures (1aki.cif with and without its cell, 2d0f.cif with its
// triclinic cell), distances near a radius included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "planning/structure_fixture.hpp"
#include "real_files/mmcif_fixture.hpp"
#include "trevanix/query/execution/spatial_request.hpp"
#include "trevanix/spatial/planning/structure_spatial.hpp"
#include "trevanix/spatial/queries/pair_handlers.hpp"
#include "trevanix/spatial/queries/visit.hpp"

namespace trevanix::spatial {
namespace {

using core::AtomSelection;
using query::SpatialRequest;
using Indices = std::vector<std::uint32_t>;

// Radius 0 can match only pairs whose computed distance is exactly zero, such as the shared
// positions that random_set makes.
constexpr float kRadii[] = {0.0F, 1e-5F, 1.5F, 3.5F, 5.0F, 8.0F, 12.5F};
// Inner radius of the iso-layer searches. The radii 0 and 1e-5 lie below it, so the first test
// asks for no layer at those two.
constexpr float kInner = 0.5F;
// Stands for "no usable target atom". It fails best <= r2 for every radius in the table, so such
// an atom ends up beyond.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

const SpatialBackend kBackends[] = {SpatialBackend::Automatic, SpatialBackend::BruteForce,
                                    SpatialBackend::CellList, SpatialBackend::KdTree,
                                    SpatialBackend::SkinnedCellList};

// An atom's number is its index in positions. The waters hold such numbers in ascending order,
// which from_sorted relies on, and an empty box means plain distances without periodic images.
struct DataSet {
  std::string name;
  std::vector<Point> positions;
  std::optional<PeriodicBox> box;
  Indices waters;
};

// The squared distance by the rule every backend follows: f32 differences
// without a box, the narrowed minimum-image delta with one.
float separation(const DataSet& d, std::uint32_t a, std::uint32_t b) {
  return d.box ? d.box->minimum_image_distance_squared(d.positions[a], d.positions[b])
               : distance_squared(d.positions[a], d.positions[b]);
}

// Random atoms in [0, extent)^3. Distances that fall at or next to a radius
// are kept: every backend must decide them as the f32 rule does.
DataSet random_set(const std::string& name, std::uint32_t seed, std::size_t n, float extent,
                   std::optional<PeriodicBox> box) {
  // The fixed seed repeats the same set on every run with one standard library; the distribution's
  // exact values may differ between libraries.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> coord(0.0F, extent);
  DataSet d{name, {}, box, {}};
  while (d.positions.size() < n) {
    d.positions.push_back(Point{coord(rng), coord(rng), coord(rng)});
  }
  // NaN atoms, and atoms sharing an earlier atom's position.
  for (std::size_t i = 5; i < n; i += 37) {
    // The step of 37 moves the NaN to the next axis each time: atom 5 gets it in z, atom 42 in x,
    // atom 79 in y. One NaN coordinate is enough to make the position non-finite.
    d.positions[i][i % 3] = std::numeric_limits<float>::quiet_NaN();
  }
  for (std::size_t i = 11; i < n; i += 41) {
    // Atom 11 takes the place of atom 8, atom 52 that of atom 49, which gives pairs at distance
    // zero. Starting at 11 keeps i - 3 in range. Up to 500 atoms, this step neither overwrites nor
    // copies a NaN atom; the first overlap would be at atom 708.
    d.positions[i] = d.positions[i - 3];
  }
  for (std::uint32_t i = 0; i < n; i += 7) {
    d.waters.push_back(i);
  }
  return d;
}

// Gives nothing when the file cannot be read, when a cell is asked for but absent, or when its
// parameters make no valid box. The limit counts atoms from the start of the file.
std::optional<DataSet> real_set(const std::string& file, bool with_cell, std::size_t limit) {
  const auto read =
      testing_fixture::read_mmcif_coordinates(std::string(VX_TESTDATA_DIR) + "/" + file);
  if (!read) {
    return std::nullopt;
  }
  DataSet d{file + (with_cell ? " with its cell" : ""), {}, std::nullopt, {}};
  if (with_cell) {
    if (!read->cell) {
      return std::nullopt;
    }
    auto box = PeriodicBox::from_parameters(read->cell->lengths, read->cell->angles);
    if (!box) {
      return std::nullopt;
    }
    d.box = *box;
  }
  for (std::size_t i = 0; i < read->positions.size() && d.positions.size() < limit; ++i) {
    if (!read->models.empty() && read->models[i] != read->models[0]) {
      break;  // the first model only
    }
    if (i < read->residue_names.size() && read->residue_names[i] == "HOH") {
      // Must run before the atom is appended: the size at this point is the number the atom is
      // about to get.
      d.waters.push_back(static_cast<std::uint32_t>(d.positions.size()));
    }
    d.positions.push_back(read->positions[i]);
  }
  return d;
}

std::vector<DataSet> data_sets() {
  std::vector<DataSet> out;
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> angle(70.0, 110.0);
  out.push_back(random_set("random, no box", 1, 500, 30.0F, std::nullopt));
  out.push_back(random_set("random, cubic",
                           2, 500, 30.0F,
                           *PeriodicBox::from_parameters({30, 30, 30}, {90, 90, 90})));
  for (std::uint32_t seed = 3; seed < 5; ++seed) {
    // Any three angles from 70 to 110 degrees form a real cell: two of them add up to at least
    // 140, more than the third, and all three to at most 330, less than 360.
    const Vec3d angles{angle(rng), angle(rng), angle(rng)};
    auto box = PeriodicBox::from_parameters({28, 31, 33}, angles);
    if (box) {
      // Fewer atoms: every triclinic distance tries 27 lattice neighbours.
      out.push_back(random_set("random, triclinic " + std::to_string(angles[0]) + "/" +
                                   std::to_string(angles[1]) + "/" + std::to_string(angles[2]),
                               seed, 250, 30.0F, *box));
    }
  }
  struct File {
    const char* name;
    bool cell;
    std::size_t limit;
  };
  // 2d0f is cut to its first atoms so the periodic brute-force loops stay
  // quick; the cell keeps all its faces.
  for (const File& f : {File{"1aki.cif", false, 100000}, File{"1aki.cif", true, 100000},
                        File{"2d0f.cif", true, 600}, File{"2axd.cif", false, 100000},
                        File{"1l2y.cif", false, 100000}}) {
    auto d = real_set(f.name, f.cell, f.limit);
    if (!d) {
      // A file that fails to load marks the test as failed, but the remaining sets are still
      // compared.
      ADD_FAILURE() << "cannot read " << f.name;
      continue;
    }
    out.push_back(std::move(*d));
  }
  return out;
}

// The domain holds the atoms a search may return, the target the atoms it measures to.
struct Sides {
  std::string name;
  AtomSelection domain;
  AtomSelection target;
};

// Covers a target equal to the domain, one inside it, one disjoint from it and one that partly
// overlaps it. A set without waters also gives an empty target and an empty domain.
std::vector<Sides> sides_of(const DataSet& d, std::uint32_t seed) {
  const auto n = static_cast<std::uint32_t>(d.positions.size());
  const AtomSelection all = AtomSelection::all(n);
  const AtomSelection waters = AtomSelection::from_sorted(d.waters);
  std::mt19937 rng(seed);
  Indices half_a;
  Indices half_b;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (rng() % 2 == 0) {
      half_a.push_back(i);
    }
    // A second draw, independent of the first, so about a quarter of the atoms fall in both halves
    // and a quarter in neither.
    if (rng() % 2 == 0) {
      half_b.push_back(i);
    }
  }
  return {{"all/all", all, all},
          {"all/waters", all, waters},
          {"waters/rest", waters, all.difference(waters)},
          {"random halves", AtomSelection::from_sorted(half_a),
           AtomSelection::from_sorted(half_b)}};
}

// Per domain atom, the smallest squared distance to another target atom
// with a finite position (+inf when none), by a plain double loop.
std::map<std::uint32_t, float> nearest_target(const DataSet& d, const Sides& s) {
  std::map<std::uint32_t, float> out;
  for (const std::uint32_t a : s.domain) {
    float best = kInfinity;
    if (is_finite(d.positions[a])) {
      for (const std::uint32_t t : s.target) {
        // The atom itself is passed over, or its zero distance would hide its nearest neighbour.
        // Non-finite atoms are skipped on both sides, so a NaN atom in the domain keeps +inf but
        // still gets an entry.
        if (t != a && is_finite(d.positions[t])) {
          best = std::min(best, separation(d, a, t));
        }
      }
    }
    out[a] = best;
  }
  return out;
}

// The lists within and beyond split the domain between them, and around is within minus the
// target. All four come out ascending because the map is walked in key order.
struct Expected {
  Indices within;
  Indices around;
  Indices beyond;
  Indices iso_layer;
};

Expected expected_for(const Sides& s, const std::map<std::uint32_t, float>& nearest, float r) {
  Expected e;
  // Distances stay squared and in f32, so no square root can shift a pair across the limit: radius
  // 3.5 compares against 12.25, and a pair at exactly 12.25 counts as close.
  const float r2 = r * r;
  const float inner2 = kInner * kInner;
  for (const auto& [a, best] : nearest) {
    const bool in_target = s.target.contains(a);
    // A member of the target is close whatever its distance, even with a NaN position, where best
    // is +inf.
    const bool close = in_target || best <= r2;
    (close ? e.within : e.beyond).push_back(a);
    if (close && !in_target) {
      e.around.push_back(a);
    }
    // Members of the target count as distance 0. That is below the inner limit of 0.25, so they
    // never enter the layer, while an atom at exactly 0.25 does if the outer radius allows it.
    const float s2 = in_target ? 0.0F : best;
    if (inner2 <= s2 && s2 <= r2) {
      e.iso_layer.push_back(a);
    }
  }
  return e;
}

// A failed search is recorded with its finding and yields an empty list, so the loops go on to the
// other backends.
Indices selected(const core::Result<AtomSelection, core::Diagnostic>& r, const std::string& what) {
  if (!r) {
    ADD_FAILURE() << what << ": " << testing_fixture::finding_text(r.error());
    return {};
  }
  return testing_fixture::ids(*r);
}

// The reference distances are computed once per pair of sides and reused for every radius and
// backend, since only the limits change. Raising the seed per data set varies the random halves.
TEST(BackendsAgree, EverySearchMatchesThePlainDoubleLoop) {
  std::uint32_t seed = 1;
  for (const DataSet& d : data_sets()) {
    const core::Structure structure = testing_fixture::structure_of(d.positions);
    for (const Sides& s : sides_of(d, seed++)) {
      const auto nearest = nearest_target(d, s);
      for (const float r : kRadii) {
        const Expected e = expected_for(s, nearest, r);
        for (const SpatialBackend backend : kBackends) {
          const std::string what = d.name + ", " + s.name + ", radius " + std::to_string(r) +
                                   ", backend " + std::to_string(static_cast<int>(backend));
          // Context, policy and search object are built anew for each radius and backend, while
          // the searches below share them.
          core::ExecutionContext context;
          SpatialPolicy policy;
          policy.backend = backend;
          const StructureSpatial spatial(structure, context, d.box, policy);
          const auto ask = [&](SpatialRequest::Form form) {
            return spatial.resolve(SpatialRequest{std::move(form)});
          };
          // With true, the result keeps domain atoms that are also in the target; with false, as
          // below, it leaves them out.
          EXPECT_EQ(selected(ask(SpatialRequest::Within{true, r, s.domain, s.target}), what),
                    e.within)
              << what << " within";
          EXPECT_EQ(selected(ask(SpatialRequest::Within{false, r, s.domain, s.target}), what),
                    e.around)
              << what << " around";
          EXPECT_EQ(selected(ask(SpatialRequest::Beyond{r, s.domain, s.target}), what), e.beyond)
              << what << " beyond";
          if (r >= kInner) {
            EXPECT_EQ(selected(ask(SpatialRequest::IsoLayer{kInner, r, s.domain, s.target}), what),
                      e.iso_layer)
                << what << " iso-layer";
          }
        }
      }
    }
  }
}

// The visit itself, with the within handler, on every backend.
TEST(BackendsAgree, CandidateVisitMatchesThePlainDoubleLoop) {
  // Starts away from the seeds of the test above, so the random halves differ from the ones used
  // there.
  std::uint32_t seed = 100;
  for (const DataSet& d : data_sets()) {
    for (const Sides& s : sides_of(d, seed++)) {
      const auto nearest = nearest_target(d, s);
      const Indices queries = helpers::collect_selection_indices(s.domain);
      const Indices targets = helpers::collect_selection_indices(s.target);
      for (const float r : {0.0F, 3.5F, 8.0F}) {
        const Expected e = expected_for(s, nearest, r);
        for (const SpatialBackend backend : kBackends) {
          core::ExecutionContext context;
          SpatialPolicy policy;
          policy.backend = backend;
          // Marks are indexed by atom number, not by place in the query list, so the buffer spans
          // all positions. It starts at zero for every run, or hits of an earlier backend would
          // count for this one.
          std::vector<std::uint8_t> hits(d.positions.size(), 0);
          ErrorSlot error;
          WithinPairHandler handler(hits, s.domain, s.target, error);
          const queries::visit::VisitRequest request{d.positions, d.box,  s.domain, s.target,
                                                     context,     policy, r};
          const std::string what = d.name + ", " + s.name + ", radius " + std::to_string(r) +
                                   ", backend " + std::to_string(static_cast<int>(backend));
          ASSERT_TRUE(queries::visit::visit_indices(request, queries, targets, handler)) << what;
          Indices around;
          for (const std::uint32_t a : s.domain) {
            // Atoms that are also in the target are dropped before comparing, so this checks the
            // marks of the other domain atoms only.
            if (hits[a] != 0 && !s.target.contains(a)) {
              around.push_back(a);
            }
          }
          EXPECT_EQ(around, e.around) << what;
          // The handler has its own error slot, checked here in addition to the result of the
          // visit.
          EXPECT_FALSE(error.has_value()) << what;
        }
      }
    }
  }
}

}  // namespace
}  // namespace trevanix::spatial
