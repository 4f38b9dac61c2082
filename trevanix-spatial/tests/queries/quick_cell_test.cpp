// The quick placement of a query in its cell truncates to 32 bits: wherever
// it answers, it must give the cell the checked computation gives, and
// past the range a 32-bit integer holds it must leave the point to that
// computation instead of giving a wrapped cell.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>

#include "trevanix/spatial/queries/first_hit_walk.hpp"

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

// Four atoms at a time, the placement must give each lane the cell the quick
// placement gives one atom at a time, and decline the block whenever it
// declines any atom of it: truncation toward zero, clamping to either border,
// an axis longer than a 32-bit integer holds and values past 2e9 cells.
TEST(QuickCell, FourAtATimeAgreesAtomByAtom) {
  CellStorage::Bounded long_axis;
  long_axis.origin = {0.0F, -10.0F, 0.0F};
  long_axis.edge = 1.0F;
  long_axis.dims = {8'000'000'000ULL, 4, 4};
  CellStorage::Bounded small;
  small.origin = {-2.5F, 1.0F, 100.0F};
  small.edge = 0.75F;
  small.dims = {5, 7, 3};
  // Plain values, and values near or past the range of a 32-bit truncation;
  // a block holds at most one of the latter, on a lane that moves.
  const float plain[] = {-3.0F, -0.5F, -0.0F, 0.0F,  0.5F,   0.74F,  0.75F,
                         1.0F,  2.9F,  3.75F, 5.0F,  99.5F,  100.0F, 101.2F};
  const float odd[] = {1.99e9F, 2.0e9F, -1.9e9F, -2.5e9F, 3.0e9F, 3.0e38F, 7.1e6F};
  const std::size_t n = std::size(plain);
  int blocks = 0;
  int declined = 0;
  for (const CellStorage::Bounded* grid : {&long_axis, &small}) {
    const float inverse_edge = 1.0F / grid->edge;
    const detail::BlockCells four(*grid, inverse_edge);
    for (std::size_t start = 0; start < 3 * std::size(odd) * 4; ++start) {
      Point points[4];
      for (std::size_t a = 0; a < 4; ++a) {
        for (std::size_t k = 0; k < 3; ++k) {
          points[a][k] = plain[(start + 5 * a + 7 * k) % n];
        }
      }
      if (start % 3 != 0) {
        const std::size_t lane = start % 12;
        points[lane / 3][lane % 3] = odd[(start / 3) % std::size(odd)];
      }
      std::int32_t cells[12];
      const bool answered = four.cells(points, cells);
      bool all_quick = true;
      for (std::size_t a = 0; a < 4; ++a) {
        const auto quick = detail::quick_cell(*grid, inverse_edge, points[a]);
        all_quick = all_quick && quick.has_value();
        if (answered && quick) {
          for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(static_cast<std::uint64_t>(cells[3 * a + k]), (*quick)[k])
                << "block " << start << ", atom " << a << ", axis " << k;
          }
        }
      }
      EXPECT_EQ(answered, all_quick) << "block " << start;
      ++blocks;
      declined += answered ? 0 : 1;
    }
  }
  // Both outcomes occur.
  EXPECT_GT(declined, 0);
  EXPECT_LT(declined, blocks);
}

}  // namespace
}  // namespace trevanix::spatial::cell_walk
