// What each geometric request selects, and the findings in their order of
// precedence.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "planning/structure_fixture.hpp"
#include "real_files/mmcif_fixture.hpp"
#include "trevanix/query/execution/spatial_request.hpp"
#include "trevanix/spatial/planning/structure_spatial.hpp"

namespace trevanix::spatial {
namespace {

using core::AtomSelection;
using query::SpatialRequest;
using testing_fixture::outcome;
using testing_fixture::set_of;
using testing_fixture::structure_of;

// Sends spatial requests to a StructureSpatial over a few hand-placed atoms and compares each
// answer as text: a bracketed id list on success, the finding's code and details on failure.
// Resolver holds the structure, the context and the spatial object for one backend and turns a
// request form into that text. The three-atom table and the periodic test run once per backend, so
// the answers must not depend on which index does the search. The ragged-ensemble test builds its
// StructureSpatial directly, because its structure comes from ragged_of and not from one list of
// positions.
constexpr float kDispatchNaN = std::numeric_limits<float>::quiet_NaN();

// Atoms 1 and 2 lie exactly 5 (3-4-5) and 10 from atom 0. The squares 25 and 100 are exact in f32,
// so a radius of 5 tests the bound itself without rounding.
const std::vector<Point> kThree = {{0, 0, 0}, {3, 4, 0}, {10, 0, 0}};

struct Resolver {
  explicit Resolver(const std::vector<Point>& positions, SpatialBackend backend,
                    std::optional<PeriodicBox> box = std::nullopt)
      : structure(structure_of(positions)),
        spatial(structure, context, box, policy_of(backend)) {}
  // Static, because the constructor calls it while the members are still being initialised.
  static SpatialPolicy policy_of(SpatialBackend backend) {
    SpatialPolicy p;
    p.backend = backend;
    return p;
  }
  // The form is taken by value and that copy is moved into the request, so a table entry stays
  // intact for the next backend.
  std::string operator()(SpatialRequest::Form form) const {
    return outcome(spatial.resolve(SpatialRequest{std::move(form)}));
  }
  // Members are initialised in this order, whatever order the constructor lists. The spatial
  // member is built from the other two, so it must stay last.
  core::ExecutionContext context;
  core::Structure structure;
  StructureSpatial spatial;
};

const SpatialBackend kDispatchBackends[] = {SpatialBackend::Automatic, SpatialBackend::BruteForce,
                                            SpatialBackend::CellList, SpatialBackend::KdTree,
                                            SpatialBackend::SkinnedCellList};

TEST(GeometricDispatch, EachKindOverThreeAtoms) {
  const AtomSelection all = AtomSelection::all(3);
  const AtomSelection first = set_of({0});
  const AtomSelection second = set_of({1});
  const AtomSelection middle = set_of({1, 2});
  // The three atoms have ids 0 to 2, so id 7 here and id 3 in the selection of four have no
  // position.
  const AtomSelection with_missing = set_of({0, 7});
  const AtomSelection none;
  const AtomSelection four = AtomSelection::all(4);
  // The requests borrow their selections: every one is named above.
  using R = SpatialRequest;
  struct Case {
    const char* name;
    R::Form form;
    // Some cases hold two faults and pin which finding wins: a zone with an empty target gives
    // E5003 even at radius -1, while an iso-layer from 2 to 1 gives E4002 even though its target
    // is empty.
    const char* expected;
  };
  // Radius bounds are inclusive: the layer 5 to 10 keeps atoms 1 and 2, and beyond 5 drops atom 1.
  // An iso-layer from 0 keeps the target atom, at distance 0 from itself; one from 0.5 loses it.
  // Cylinder forms take the upper height before the lower. A reversed or NaN height selects
  // nothing, but a reversed or NaN radius interval is a finding.
  const Case cases[] = {
      {"within", R::Within{true, 5, all, first}, "[0,1]"},
      {"around", R::Within{false, 5, all, first}, "[1]"},
      {"beyond", R::Beyond{5, all, first}, "[2]"},
      {"spherical zone", R::SphericalZone{5, all, first}, "[0,1]"},
      {"spherical layer 5 to 10", R::SphericalLayer{5, 10, all, first}, "[1,2]"},
      {"spherical layer 0 to 0", R::SphericalLayer{0, 0, all, first}, "[0]"},
      {"iso-layer 0.5 to 5", R::IsoLayer{0.5F, 5, all, first}, "[1]"},
      {"iso-layer 0 to 5", R::IsoLayer{0, 5, all, first}, "[0,1]"},
      {"iso-layer -0.0 to 5", R::IsoLayer{-0.0F, 5, all, first}, "[0,1]"},
      {"iso-layer 6 to 20", R::IsoLayer{6, 20, all, first}, "[2]"},
      {"cylindrical zone 5, z -1..1", R::CylindricalZone{5, 1, -1, all, first}, "[0,1]"},
      {"cylindrical layer 4 to 20", R::CylindricalLayer{4, 20, 1, -1, all, first}, "[1,2]"},
      {"cylindrical zone, bounds reversed", R::CylindricalZone{8, -5, 5, all, first}, "[]"},
      {"cylindrical zone, NaN bound", R::CylindricalZone{8, kDispatchNaN, -5, all, first}, "[]"},
      {"point (10,0,0) radius 0", R::Point{10, 0, 0, 0, all}, "[2]"},
      {"point within a subset domain", R::Point{0, 0, 0, 100, middle}, "[1,2]"},
      {"within radius 0", R::Within{true, 0, all, second}, "[1]"},
      {"within an empty target", R::Within{true, 5, all, none}, "[]"},
      {"beyond an empty target", R::Beyond{5, all, none}, "[0,1,2]"},
      {"within an empty domain", R::Within{true, 5, none, first}, "[]"},
      {"zone of an empty target", R::SphericalZone{5, all, none}, "E5003"},
      {"zone of an empty target, empty domain", R::SphericalZone{-1, none, none}, "E5003"},
      {"point radius -1", R::Point{0, 0, 0, -1, none}, "E4002 geometry=invalid radius interval"},
      {"layer 2 to 1", R::SphericalLayer{2, 1, all, first},
       "E4002 geometry=invalid radius interval"},
      {"iso-layer 2 to 1 over an empty target", R::IsoLayer{2, 1, all, none},
       "E4002 geometry=invalid radius interval"},
      {"iso-layer NaN", R::IsoLayer{0, kDispatchNaN, all, first},
       "E4002 geometry=invalid radius interval"},
      {"zone radius infinite", R::SphericalZone{std::numeric_limits<float>::infinity(), all, first},
       "E4002 geometry=invalid radius interval"},
      {"within a negative radius", R::Within{true, -1, all, first}, "E4002"},
      {"within a domain atom without a position", R::Within{true, 5, four, first}, "E6009 atom=3"},
      {"zone of a target atom without a position", R::SphericalZone{5, all, with_missing},
       "E6009 atom=7"},
  };
  for (const SpatialBackend backend : kDispatchBackends) {
    // One Resolver serves the whole table, so a case must not be affected by what earlier ones
    // left in the index cache.
    const Resolver resolve(kThree, backend);
    for (const Case& c : cases) {
      EXPECT_EQ(resolve(c.form), c.expected) << c.name << ", backend " << static_cast<int>(backend);
    }
  }
}

TEST(GeometricDispatch, CentroidFormsNeedAFinitePosition) {
  // The NaN sits in x for atom 1 and in y for atom 2, so looking at x alone would let atom 2
  // through.
  const std::vector<Point> positions = {{0, 0, 0}, {kDispatchNaN, 1, 1}, {1, kDispatchNaN, 1}};
  const Resolver resolve(positions, SpatialBackend::Automatic);
  const AtomSelection all = AtomSelection::all(3);
  EXPECT_EQ(resolve(SpatialRequest::SphericalZone{5, all, set_of({1, 2})}), "E5003");
  // NaN atoms are skipped when the centroid is taken and when selecting.
  EXPECT_EQ(resolve(SpatialRequest::SphericalZone{5, all, all}), "[0]");
}

TEST(GeometricDispatch, CylinderBoundsAreOffsetsFromTheCentroid) {
  const std::vector<Point> positions = {{1, 1, 1}, {2, 1, 101}, {20, 1, 101}, {1, 1, -50}};
  const Resolver resolve(positions, SpatialBackend::Automatic);
  const AtomSelection all = AtomSelection::all(4);
  // The centroid is atom 0 at z = 1. Atom 1 is 100 above it and 1 off the axis, so it is in; atom
  // 2 is 19 off the axis and atom 3 is 51 below, so both are out.
  EXPECT_EQ(resolve(SpatialRequest::CylindricalZone{8, 200, -5, all, set_of({0})}), "[0,1]");
  EXPECT_EQ(resolve(SpatialRequest::CylindricalLayer{0.5F, 8, 200, -5, all, set_of({0})}), "[1]");
}

TEST(GeometricDispatch, PeriodicDistancesAreMinimumImages) {
  const std::vector<Point> positions = {{9.5F, 5, 5}, {5, 5, 5}, {0.5F, 5, 5}, {9.5F, 0, 0}};
  const auto box = PeriodicBox::from_parameters({10, 10, 10}, {90, 90, 90});
  const AtomSelection all = AtomSelection::all(4);
  for (const SpatialBackend backend : kDispatchBackends) {
    const Resolver resolve(positions, backend, *box);
    // Atom 3 at x = 9.5 has an image at -0.5, which is 0.5 from the origin; the other atoms stay
    // more than 7 away.
    EXPECT_EQ(resolve(SpatialRequest::Point{0, 0, 0, 1.5F, all}), "[3]");
    // 9.5 and 0.5 are one apart across the face.
    EXPECT_EQ(resolve(SpatialRequest::Within{false, 1.1F, all, set_of({0})}), "[2]")
        << static_cast<int>(backend);
    // Atom 0 is at distance 0 from itself, below the lower bound of 0.5, so only atom 2 at
    // distance 1 remains.
    EXPECT_EQ(resolve(SpatialRequest::IsoLayer{0.5F, 1.1F, all, set_of({0})}), "[2]")
        << static_cast<int>(backend);
  }
}

TEST(GeometricDispatch, RaggedEnsembleHasNoPositions) {
  // 2axd.cif read whole: one structure per model, so no positions of its own.
  const auto read =
      testing_fixture::read_mmcif_coordinates(std::string(VX_TESTDATA_DIR) + "/2axd.cif");
  ASSERT_TRUE(read.has_value());
  ASSERT_GT(read->positions.size(), 20U);
  const core::Structure ragged =
      testing_fixture::ragged_of({read->positions, read->positions});
  core::ExecutionContext context;
  const StructureSpatial spatial(ragged, context, std::nullopt);
  const AtomSelection domain = set_of({5, 9, 12});
  EXPECT_EQ(outcome(spatial.resolve(SpatialRequest{SpatialRequest::Point{0, 0, 0, 3, domain}})),
            "E6009 atom=5");
  // Target atom 9 has no position either, but the domain is checked first, so its lowest id is
  // reported.
  EXPECT_EQ(outcome(spatial.resolve(
                SpatialRequest{SpatialRequest::Within{true, 3, domain, set_of({9})}})),
            "E6009 atom=5");
  // A centroid form checks its target first, so atom 12 is reported although the domain starts at
  // 5.
  EXPECT_EQ(outcome(spatial.resolve(
                SpatialRequest{SpatialRequest::SphericalZone{3, domain, set_of({12})}})),
            "E6009 atom=12");
}

}  // namespace
}  // namespace trevanix::spatial
