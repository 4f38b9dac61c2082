// Index builds inside an execution context: the estimate is reserved first,
// lowered to what the index keeps, and given back on failure and on drop.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "print_spatial_error.hpp"
#include "trevanix/core/execution/execution_context.hpp"
#include "trevanix/spatial/backends/cell/cell_list.hpp"
#include "trevanix/spatial/backends/kd/kd_tree.hpp"

namespace trevanix::spatial {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
using core::ExecutionContext;
using core::MemoryBudget;
using Indices = std::vector<std::uint32_t>;

Indices iota(std::uint32_t n) {
  Indices out(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    out[i] = i;
  }
  return out;
}

PeriodicBox cube(double edge) {
  return PeriodicBox::from_parameters({edge, edge, edge}, {90, 90, 90}).value();
}

// Ten atoms on the x axis, of which 3 and 8 are not finite. One NaN coordinate is enough, so eight
// atoms are left to index.
std::vector<Point> ten_with_two_nan() {
  std::vector<Point> positions;
  for (int i = 0; i < 10; ++i) {
    positions.push_back(Point{static_cast<float>(i), 0, 0});
  }
  positions[3][1] = kNaN;
  positions[8][2] = kNaN;
  return positions;
}

// All ten targets count in the estimate, 10 * 72 = 720; the finished tree has a node for each of
// the eight finite atoms and holds 8 * 56 = 448.
TEST(KdBuildIn, ReservesEstimateThenKeepsPerNode) {
  const auto positions = ten_with_two_nan();
  ExecutionContext context;
  {
    auto tree = KdTree::build_in(positions, iota(10), std::nullopt, 4096, context);
    ASSERT_TRUE(tree.ok());
    EXPECT_EQ(context.memory()->peak_reserved(), 720U);  // 72 per target
    EXPECT_EQ(context.memory()->reserved(), 448U);       // 56 per indexed atom
    EXPECT_EQ(tree->reserved_bytes(), 448U);
    EXPECT_EQ(tree->nodes().size(), 8U);
    // The tree keeps its reservation when it moves.
    KdTree moved = std::move(tree).value();
    EXPECT_EQ(context.memory()->reserved(), 448U);
  }
  // Both the moved-from tree and its successor are gone here, and the 448 bytes were given back
  // once.
  EXPECT_EQ(context.memory()->reserved(), 0U);
}

// Several cases carry more than one fault, so the error shows the order of checks: cancellation,
// then target indices, then the reservation, and the image limit last. In the cancelled case index
// 99 and an image limit of 0 are wrong too.
TEST(KdBuildIn, Failures) {
  const auto positions = ten_with_two_nan();
  const struct {
    const char* name;
    std::size_t budget;
    bool cancel;
    Indices targets;
    std::uint64_t images;
    SpatialError error;
    // 0 means the call failed before or at the reservation; 720 means the bytes were granted
    // first.
    std::size_t peak;  // what was reserved on the way
  } cases[] = {
      {"refused", 719, false, iota(10), 4096, SpatialError::Memory{MemoryError::Exceeded{720, 719}},
       0},
      {"nothing left", 0, false, iota(10), 4096,
       SpatialError::Memory{MemoryError::Exceeded{720, 0}}, 0},
      {"cancelled", 1000000, true, {0, 99}, 0, SpatialError::Cancelled{}, 0},
      {"index first", 1000000, false, {0, 10}, 0, SpatialError::AtomOutOfRange{10}, 0},
      // The build itself fails after the reservation: it is given back.
      {"bad option", 1000000, false, iota(10), 0,
       SpatialError::InvalidOption{SpatialOption::KdPeriodicMaximumImageCount}, 720},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExecutionContext context(MemoryBudget{c.budget});
    if (c.cancel) {
      context.cancel();
    }
    auto tree = KdTree::build_in(positions, c.targets, cube(20), c.images, context);
    ASSERT_FALSE(tree.ok());
    EXPECT_EQ(tree.error(), c.error);
    EXPECT_EQ(context.memory()->reserved(), 0U);
    EXPECT_EQ(context.memory()->peak_reserved(), c.peak);
  }
}

// The periodic estimate counts all five targets, the NaN one included, while the held bytes count
// the four finite entries. With one cell that is 20 + 8 * 3 = 44, then 8 * 2 + 4 * 4 = 32. Without
// a finite target the bounded list needs no bytes at all.
TEST(CellBuildIn, EstimateAndHeldBytes) {
  const std::vector<Point> two = {{0, 0, 0}, {3, 0, 0}};
  const std::vector<Point> five = {{1, 1, 1}, {kNaN, 0, 0}, {9, 9, 9}, {-1, 1, 1}, {4, 11, 1}};
  const std::vector<Point> none = {{kNaN, 0, 0}};
  const struct {
    const char* name;
    const std::vector<Point>* positions;
    std::optional<PeriodicBox> box;
    float edge;
    std::size_t estimate;
    std::size_t held;
  } cases[] = {
      // 4 F + 8 (2 n + 1 + min(n, F)) = 8 + 8 * 7; then 4 * 2 + 8 * (3 + 2).
      {"bounded", &two, std::nullopt, 2.0F, 64, 48},
      // 4 T + 8 (2 n + 1) = 20 + 8 * 55; then 8 * 28 + 4 * 4.
      {"periodic", &five, cube(10), 3.0F, 460, 240},
      {"periodic, one cell", &five, cube(10), 0.0F, 44, 32},
      {"no finite target", &none, std::nullopt, 2.0F, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExecutionContext context;
    const auto n = static_cast<std::uint32_t>(c.positions->size());
    {
      auto list = CellList::build_in(*c.positions, iota(n), c.box, c.edge, 2.0F, 1000000, context);
      ASSERT_TRUE(list.ok()) << testing::PrintToString(list.error());
      // The peak outlasts the shrink, so the estimate can still be read after the build.
      EXPECT_EQ(context.memory()->peak_reserved(), c.estimate);
      EXPECT_EQ(context.memory()->reserved(), c.held);
      EXPECT_EQ(list->reserved_bytes(), c.held);
    }
    EXPECT_EQ(context.memory()->reserved(), 0U);
  }
}

// Cancellation is seen before the edge, and the edge before the growth factor: the cancelled case
// also has a NaN edge and a growth of 1, the edge case also a growth of 1.
TEST(CellBuildIn, Failures) {
  const std::vector<Point> two = {{0, 0, 0}, {3, 0, 0}};
  const std::vector<Point> far = {{0, 0, 0}, {3e38F, 0, 0}};
  // The extent, 6e38, is past the largest f32, about 3.4e38, although both points are finite.
  const std::vector<Point> wider_than_f32 = {{-3e38F, 0, 0}, {3e38F, 0, 0}};
  const struct {
    const char* name;
    const std::vector<Point>* positions;
    std::size_t budget;
    bool cancel;
    float edge;
    float growth;
    // The tiny edge ends with 1000 cells, the limit passed below: 4 * 2 + 8 * (2 * 1000 + 1 + 2) =
    // 16032 bytes.
    SpatialError error;
  } cases[] = {
      {"refused", &two, 63, false, 2.0F, 2.0F,
       SpatialError::Memory{MemoryError::Exceeded{64, 63}}},
      {"cancelled", &two, 1000, true, kNaN, 1.0F, SpatialError::Cancelled{}},
      {"edge", &two, 1000, false, -1.0F, 1.0F, SpatialError::InvalidCutoff{}},
      {"growth", &two, 1000, false, 2.0F, 1.0F,
       SpatialError::InvalidOption{SpatialOption::CellGridEdgeGrowthFactor}},
      // Sizing fails while estimating, before anything is reserved: an
      // extent past f32 has no grid.
      {"sizing", &wider_than_f32, 1000, false, 1.0F, 2.0F, SpatialError::NumericRange{}},
      // A tiny edge over a finite extent is capped at the cell count
      // instead: the grid is sized, then refused by the budget.
      {"tiny edge", &far, 1000, false, 1e-38F, 1.0000001F,
       SpatialError::Memory{MemoryError::Exceeded{16032, 1000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExecutionContext context(MemoryBudget{c.budget});
    if (c.cancel) {
      context.cancel();
    }
    auto list = CellList::build_in(*c.positions, Indices{0, 1}, std::nullopt, c.edge, c.growth,
                                   1000, context);
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error(), c.error);
    EXPECT_EQ(context.memory()->reserved(), 0U);
    // Every case fails before or at the reservation, so even the peak stays 0; a refused request
    // leaves no trace in it.
    EXPECT_EQ(context.memory()->peak_reserved(), 0U);
  }
}

}  // namespace
}  // namespace trevanix::spatial
