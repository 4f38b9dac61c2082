// The quick placement of a query in its cell truncates to 32 bits: wherever
// it answers, it must give the cell the checked computation gives, and
// past the range a 32-bit integer holds it must leave the point to that
// computation instead of giving a wrapped cell.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "trevanix/spatial/queries/cell_walk.hpp"

namespace trevanix::spatial::cell_walk {
namespace {

TEST(QuickCell, AgreesWithTheCheckedCellAndDeclinesPastThirtyTwoBits) {
  CellStorage::Bounded grid;
  grid.origin = {0.0F, -10.0F, 0.0F};
  grid.edge = 1.0F;
  // A long first axis, so that cells past 2^31 exist on it.
  grid.dims = {8'000'000'000ULL, 4, 4};
  struct Case {
    float x;
    bool quick;  // whether the quick placement answers
  };
  const Case cases[] = {
      {-3.0F, true},           {0.0F, true},           {0.5F, true},
      {1.0F, true},            {2'147'483.5F, true},   {1.9e9F, true},
      {1.99e9F, true},         {2.0e9F, false},        {2'147'483'648.0F, false},
      {3.0e9F, false},         {4.3e9F, false},        {7.9e9F, false},
  };
  const float inverse_edge = 1.0F / grid.edge;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    const Point p{c.x, -7.5F, 3.25F};
    const std::optional<CellCoord> quick = detail::quick_cell(grid, inverse_edge, p);
    const auto checked = detail::cell_of_point(grid, p);
    ASSERT_TRUE(checked.ok());
    ASSERT_EQ(quick.has_value(), c.quick);
    if (quick) {
      EXPECT_EQ(*quick, checked.value());
    }
    // Past 2^31 the checked cell is still the exact one, not a wrapped one.
    if (c.x >= 0.0F) {
      EXPECT_EQ(checked.value()[0], static_cast<std::uint64_t>(c.x));
    }
    EXPECT_EQ(checked.value()[1], 2U);
    EXPECT_EQ(checked.value()[2], 3U);
  }
}

}  // namespace
}  // namespace trevanix::spatial::cell_walk
