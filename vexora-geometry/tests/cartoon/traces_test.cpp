/*
 * Checks what PolymerTraces::rebuild_from leaves in each column of the traces, and pins the
 * numbers behind the secondary-structure codes. Both rebuild tests start from traces that already
 * hold four points, so entries left over from before would show. Positions, atoms, guides and
 * ranges come from the arguments, while codes and B factors are reset to the new number of
 * positions.
 */
#include "vexora/geometry/cartoon/traces.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vexora::geometry {
namespace {

PolymerTraces filled_traces() {
  PolymerTraces t;
  t.positions = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 1, 1}};
  t.atoms = {10, 11, 12, 13};
  t.secondary = {SecondaryStructure::Helix, SecondaryStructure::Helix, SecondaryStructure::Strand,
                 SecondaryStructure::Turn};
  t.b_factors = {10.0f, 11.0f, 12.0f, 13.0f};
  t.ranges = {{0, 4, 2}};
  return t;
}

TEST(PolymerTraces, RebuildWithoutPositionsEmptiesCodesAndBFactors) {
  auto t = filled_traces();
  t.rebuild_from({}, {}, {}, {});
  EXPECT_TRUE(t.positions.empty());
  EXPECT_TRUE(t.atoms.empty());
  EXPECT_TRUE(t.secondary.empty());
  EXPECT_TRUE(t.b_factors.empty());
  EXPECT_TRUE(t.guides.empty());
  EXPECT_TRUE(t.ranges.empty());
}

TEST(PolymerTraces, RebuildGivesEveryPointNoneAndNan) {
  auto t = filled_traces();
  const std::vector<math::Vec3> positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  const std::vector<math::Vec3> guides = {{0, 0, 1}, {0, 0, 1}, {0, 1, 0}};
  // Three points replace four, so the codes and B factors have to shrink as well as change.
  t.rebuild_from(positions, {5, 6, 7}, guides, {{0, 3, 0}});
  EXPECT_EQ(t.positions, positions);
  EXPECT_EQ(t.atoms, (std::vector<std::uint32_t>{5, 6, 7}));
  EXPECT_EQ(t.guides, guides);
  EXPECT_EQ(t.ranges, (std::vector<TraceRange>{{0, 3, 0}}));
  ASSERT_EQ(t.secondary.size(), 3u);
  ASSERT_EQ(t.b_factors.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(t.secondary[i], SecondaryStructure::None);
    // NaN compares unequal to itself, so EXPECT_EQ could not check this.
    EXPECT_TRUE(std::isnan(t.b_factors[i]));
  }
}

TEST(SecondaryStructure, IsOneByteWithFiveCodes) {
  // Residue codes are kept as bytes and cast straight to this enum, so its numbers have to stay as
  // they are.
  static_assert(sizeof(SecondaryStructure) == 1);
  EXPECT_EQ(static_cast<int>(SecondaryStructure::None), 0);
  EXPECT_EQ(static_cast<int>(SecondaryStructure::Coil), 1);
  EXPECT_EQ(static_cast<int>(SecondaryStructure::Helix), 2);
  EXPECT_EQ(static_cast<int>(SecondaryStructure::Strand), 3);
  EXPECT_EQ(static_cast<int>(SecondaryStructure::Turn), 4);
}

}  // namespace
}  // namespace vexora::geometry
