// A radius far below the spacing of the atoms: the cell grid must grow its
// edge past the cell cap rather than fail, and atoms sharing a position
// must still be found.
#include <gtest/gtest.h>

#include <optional>
#include <random>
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

// Resolves requests with radii from 1e-5 down to 1e-30, with and without a periodic box, where
// only atoms at distance zero can match. Two tests use the random atoms made here, whose fixed
// seed gives the same positions on every run; the third uses a real file. Matches come from an
// atom being its own target or from positions copied on purpose, so the expected ids are known
// beforehand. The last test also compares each backend's answers with those of brute force.
std::vector<Point> random_atoms(std::uint32_t n, float extent) {
  std::mt19937 rng(4242);
  std::uniform_real_distribution<float> coord(0.0F, extent);
  std::vector<Point> out(n);
  for (Point& p : out) {
    // A braced list is evaluated left to right, so x, y and z are drawn in that order with every
    // compiler.
    p = {coord(rng), coord(rng), coord(rng)};
  }
  return out;
}

TEST(SmallRadius, WithinOfAllSucceedsUnderAutomatic) {
  const auto positions = random_atoms(1000, 100.0F);
  const core::Structure structure = testing_fixture::structure_of(positions);
  const AtomSelection all = AtomSelection::all(1000);
  for (const bool periodic : {false, true}) {
    core::ExecutionContext context;
    std::optional<PeriodicBox> box;
    if (periodic) {
      // The box edge equals the extent of the random coordinates, so the atoms fill the cell.
      box = *PeriodicBox::from_parameters({100, 100, 100}, {90, 90, 90});
    }
    const StructureSpatial spatial(structure, context, box);
    // Domain and target are the same selection and the target's atoms are kept, so every atom
    // matches itself at distance 0 and all 1000 must come back.
    auto within = spatial.resolve(SpatialRequest{SpatialRequest::Within{true, 1e-5F, all, all}});
    ASSERT_TRUE(within) << testing_fixture::finding_text(within.error());
    EXPECT_EQ(within->len(), 1000U);
    // The automatic choice for 1000 x 1000 is the cached cell list.
    EXPECT_EQ(spatial.cached_count(), 1U);
  }
}

TEST(SmallRadius, AtomsSharingAPositionAreFoundOnEveryBackend) {
  auto positions = random_atoms(1000, 100.0F);
  std::vector<std::uint32_t> odds;
  for (std::uint32_t i = 1; i < 1000; i += 2) {
    odds.push_back(i);
  }
  std::vector<std::uint32_t> copies;
  for (std::uint32_t k = 0; k < 10; ++k) {
    // Gives 40, 130 and so on up to 850: always even, so no target atom is moved, and ascending,
    // so copies can be compared directly with the sorted result.
    const std::uint32_t even = 40 + 90 * k;
    // For k = 1, atom 130 moves onto odds[37], which is atom 75. The largest index is 9 * 37 =
    // 333, below the 500 odds, so each copy gets a different source.
    positions[even] = positions[odds[k * 37 % odds.size()]];
    copies.push_back(even);
  }
  const core::Structure structure = testing_fixture::structure_of(positions);
  const AtomSelection all = AtomSelection::all(1000);
  const AtomSelection target = AtomSelection::from_sorted(odds);
  for (const bool periodic : {false, true}) {
    for (const SpatialBackend backend :
         {SpatialBackend::Automatic, SpatialBackend::BruteForce, SpatialBackend::CellList,
          SpatialBackend::KdTree, SpatialBackend::SkinnedCellList}) {
      core::ExecutionContext context;
      SpatialPolicy policy;
      policy.backend = backend;
      std::optional<PeriodicBox> box;
      if (periodic) {
        box = *PeriodicBox::from_parameters({100, 100, 100}, {90, 90, 90});
      }
      const StructureSpatial spatial(structure, context, box, policy);
      // The false leaves the target's own atoms out, so only the even atoms placed on an odd one
      // should remain.
      auto around =
          spatial.resolve(SpatialRequest{SpatialRequest::Within{false, 1e-5F, all, target}});
      ASSERT_TRUE(around) << testing_fixture::finding_text(around.error());
      EXPECT_EQ(testing_fixture::ids(*around), copies)
          << "backend " << static_cast<int>(backend) << (periodic ? ", periodic" : "");
    }
  }
}

// Radii whose square underflows f32, or whose grid would need more cells
// than a 64-bit count holds: the cell edge is capped before any range check,
// so the cell-list backends answer as brute force does.
TEST(SmallRadius, TinyRadiiOnARealFileAgreeOnEveryBackend) {
  auto read = testing_fixture::read_mmcif_coordinates(std::string(VX_TESTDATA_DIR) + "/1aki.cif");
  ASSERT_TRUE(read && read->cell);
  const auto n = static_cast<std::uint32_t>(read->positions.size());
  // Two atoms share a position, so «around» has something to find.
  std::vector<Point> positions = read->positions;
  // The last atom moves onto atom 0. With atom 0 left out of rest below, it is the one atom
  // outside the target and has a target atom at distance 0.
  positions[n - 1] = positions[0];
  const core::Structure structure = testing_fixture::structure_of(positions);
  const AtomSelection all = AtomSelection::all(n);
  const AtomSelection rest = all.difference(AtomSelection::from_sorted({0}));
  for (const bool periodic : {false, true}) {
    std::optional<PeriodicBox> box;
    if (periodic) {
      box = *PeriodicBox::from_parameters(read->cell->lengths, read->cell->angles);
    }
    // Holds the brute-force answers for this box setting. It is declared inside the loop because
    // the periodic pass needs a reference of its own.
    std::optional<std::vector<std::vector<std::uint32_t>>> reference;
    // Brute force must stay first: the first backend to run fills the reference that the others
    // are compared with.
    for (const SpatialBackend backend :
         {SpatialBackend::BruteForce, SpatialBackend::Automatic, SpatialBackend::CellList,
          SpatialBackend::KdTree, SpatialBackend::SkinnedCellList}) {
      const std::string what =
          "backend " + std::to_string(static_cast<int>(backend)) + (periodic ? ", periodic" : "");
      core::ExecutionContext context;
      SpatialPolicy policy;
      policy.backend = backend;
      const StructureSpatial spatial(structure, context, box, policy);
      std::vector<std::vector<std::uint32_t>> answers;
      // Each element is wrapped in Form because a braced list needs one common type. In f32 the
      // square of 1e-30 becomes 0, while that of 1e-20 is about 1e-40, a subnormal above 0, so
      // both kinds of tiny square are tried.
      for (SpatialRequest::Form form :
           {SpatialRequest::Form{SpatialRequest::Within{true, 1e-30F, all, all}},
            SpatialRequest::Form{SpatialRequest::IsoLayer{0.0F, 1e-20F, all, all}},
            SpatialRequest::Form{SpatialRequest::Within{false, 1e-30F, all, rest}},
            SpatialRequest::Form{SpatialRequest::IsoLayer{0.0F, 1e-20F, all, rest}}}) {
        auto got = spatial.resolve(SpatialRequest{std::move(form)});
        ASSERT_TRUE(got) << what << ": " << testing_fixture::finding_text(got.error());
        answers.push_back(testing_fixture::ids(*got));
      }
      // With all atoms on both sides, each one matches itself, so even a squared radius of 0 must
      // return all n.
      EXPECT_EQ(answers[0].size(), n) << what;
      EXPECT_EQ(answers[1].size(), n) << what;
      // Only atom 0 lies outside rest, and the last atom, now at the same position, is its
      // partner.
      EXPECT_EQ(answers[2], (std::vector<std::uint32_t>{0})) << what;
      if (!reference) {
        reference = answers;
      }
      EXPECT_EQ(answers, *reference) << what;
    }
  }
}

}  // namespace
}  // namespace trevanix::spatial
