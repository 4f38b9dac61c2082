// Cell lists: build checks, bounded and periodic grid sizing, the cell of a
// point, neighbours, and how the targets are binned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "print_spatial_error.hpp"
#include "trevanix/spatial/backends/cell/cell_list.hpp"
#include "trevanix/spatial/backends/cell/periodic_grid.hpp"

namespace trevanix::spatial {
namespace {

constexpr float kCellNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::uint64_t kDefaultCap = 1000000;
constexpr float kDefaultGrowth = 2.0F;
using Indices = std::vector<std::uint32_t>;

// With right angles opposite faces lie one edge apart, so a slab count along an axis follows from
// edge and slab width alone.
PeriodicBox cell_cube(double edge) {
  return PeriodicBox::from_parameters({edge, edge, edge}, {90, 90, 90}).value();
}

Indices iota_cell_list(std::uint32_t n) {
  Indices out(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    out[i] = i;
  }
  return out;
}

// The early cases hold several faults at once and fix the order of checks: edge, targets, cell
// limit, growth factor. The first row is wrong in all four and reports the edge; with a good edge
// the same row reports atom 5, and with good targets the cell limit.
TEST(CellList, BuildChecksInOrder) {
  const std::vector<Point> positions = {{0, 0, 0}, {1, 1, 1}};
  const struct {
    float edge;
    Indices targets;
    std::uint64_t cap;
    float growth;
    SpatialError error;
  } cases[] = {
      {-1.0F, {0, 5}, 0, 1.0F, SpatialError::InvalidCutoff{}},
      {kCellNaN, {0}, 10, 2.0F, SpatialError::InvalidCutoff{}},
      {kInf, {0}, 10, 2.0F, SpatialError::InvalidCutoff{}},
      {1.0F, {0, 5}, 0, 1.0F, SpatialError::AtomOutOfRange{5}},
      {1.0F, {0, 2}, 10, 2.0F, SpatialError::AtomOutOfRange{2}},
      {1.0F, {0}, 0, 1.0F, SpatialError::InvalidOption{SpatialOption::CellGridMaximumCellCount}},
      {1.0F, {0}, 10, 1.0F, SpatialError::InvalidOption{SpatialOption::CellGridEdgeGrowthFactor}},
      {1.0F,
       {0},
       10,
       kCellNaN,
       SpatialError::InvalidOption{SpatialOption::CellGridEdgeGrowthFactor}},
      {1.0F, {0}, 10, kInf, SpatialError::InvalidOption{SpatialOption::CellGridEdgeGrowthFactor}},
  };
  for (const auto& c : cases) {
    for (const auto& box : {std::optional<PeriodicBox>(), std::optional(cell_cube(10))}) {
      auto list = CellList::build_with_options(positions, c.targets, box, c.edge, c.growth, c.cap);
      ASSERT_FALSE(list.ok());
      EXPECT_EQ(list.error(), c.error) << c.edge << " " << c.cap << " " << c.growth;
    }
  }
}

// Throws std::bad_variant_access when the list holds another form, so a test that expects a
// bounded grid fails there. The reference is valid only while the list lives.
const CellStorage::Bounded& bounded(const CellList& list) {
  return std::get<CellStorage::Bounded>(list.storage().form);
}

// The extent of 3 at edge 2 gives floor(3 / 2) + 1 = 2 cells along x and one along each flat axis.
// Cell c owns the entries from starts[c] up to starts[c + 1], so two cells need three starts.
TEST(CellList, BoundedTwoCells) {
  const std::vector<Point> positions = {{0, 0, 0}, {3, 0, 0}};
  auto list = CellList::build_with_options(positions, Indices{0, 1}, std::nullopt, 2.0F, kDefaultGrowth,
                                           kDefaultCap);
  ASSERT_TRUE(list.ok());
  const auto& cells = bounded(*list);
  EXPECT_EQ(cells.dims, (GridDims{2, 1, 1}));
  EXPECT_EQ(cells.starts, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(cells.entries, (Indices{0, 1}));
  EXPECT_EQ(cells.occupied, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(cells.max_occupancy, 1U);
  EXPECT_EQ(cells.edge, 2.0F);
  EXPECT_EQ(cells.origin, (Point{0, 0, 0}));
  EXPECT_EQ(list->requested_edge(), 2.0F);
  EXPECT_FALSE(list->periodic_box().has_value());
}

// Each axis gets floor(extent / edge) + 1 cells, and the edge is multiplied by the growth factor
// until the product fits the limit. In the doubling case edge 64 still gives 16 per axis, 4096
// cells; edge 128 gives 8, and 512 fits in 1000.
TEST(CellList, BoundedGrids) {
  const std::vector<Point> spread = {{0, 0, 0}, {1000, 1000, 1000}, {500, 10, 990}};
  const std::vector<Point> wide = {{0, 0, 0}, {100, 100, 100}};
  const std::vector<Point> one_point = {{4, 5, 6}, {4, 5, 6}, {4, 5, 6}};
  const std::vector<Point> with_non_finite = {{0, 0, 0}, {kCellNaN, 0, 0}, {5, 5, 5}, {1, kInf, 1}};
  const struct {
    const char* name;
    const std::vector<Point>* positions;
    float edge;
    float growth;
    std::uint64_t cap;
    GridDims dims;
    float effective_edge;
    std::uint64_t max_occupancy;
  } cases[] = {
      {"edge 0: one cell", &with_non_finite, 0.0F, 2.0F, 10, {1, 1, 1}, 1.0F, 2},
      {"edge -0.0: one cell", &with_non_finite, -0.0F, 2.0F, 10, {1, 1, 1}, 1.0F, 2},
      {"one point", &one_point, 3.5F, 2.0F, 10, {1, 1, 1}, 3.5F, 3},
      {"doubling to fit the cap", &spread, 1.0F, 2.0F, 1000, {8, 8, 8}, 128.0F, 1},
      // The edge of 1e-5 would give 10^7 cells per axis; capped per axis it
      // grows 17 times to 1.31072, leaving 77 cells per axis.
      {"tiny edge", &wide, 1e-5F, kDefaultGrowth, kDefaultCap, {77, 77, 77},
       1.3107199668884277F, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto n = static_cast<std::uint32_t>(c.positions->size());
    auto list = CellList::build_with_options(*c.positions, iota_cell_list(n), std::nullopt, c.edge,
                                             c.growth, c.cap);
    ASSERT_TRUE(list.ok()) << testing::PrintToString(list.error());
    const auto& cells = bounded(*list);
    EXPECT_EQ(cells.dims, c.dims);
    // Doubling a binary float is exact, so the grown edge can be compared for equality: 1e-5F
    // doubled 17 times has no added rounding error.
    EXPECT_EQ(cells.edge, c.effective_edge);
    EXPECT_EQ(cells.max_occupancy, c.max_occupancy);
  }
  EXPECT_EQ(static_cast<double>(1.3107199668884277F), 1.3107199668884277);
}

// The extent holds about 7 million such edges along x and y against a limit of 1000 cells, so the
// edge must grow but cannot. The sizing has to notice this and fail instead of looping.
TEST(CellList, GridThatCannotGrowFails) {
  // The smallest subnormal times 1.0000001 is itself: growing never ends.
  const std::vector<Point> positions = {{0, 0, 0}, {1e-38F, 1e-38F, 0}};
  const float edge = std::ldexp(1.0F, -149);
  auto list = CellList::build_with_options(positions, Indices{0, 1}, std::nullopt, edge, 1.0000001F,
                                           1000);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error(), SpatialError{SpatialError::NumericRange{}});
  auto geometry = geometry::grid_geometry({0, 0, 0}, {1e-38F, 1e-38F, 0}, 1000, edge, 1.0000001F);
  ASSERT_FALSE(geometry.ok());
  EXPECT_EQ(geometry.error(), SpatialError{SpatialError::NumericRange{}});
}

// A point on the upper border needs its own cell: extent 4 at edge 2 is 3 cells per axis, 27 in
// all. A limit of 26 forces one growth step, to edge 4 or, with factor 1.5, to edge 3, and both
// leave 2 per axis.
TEST(CellList, GridGeometry) {
  const struct {
    Point min, max;
    std::uint64_t cap;
    float edge, growth;
    // None stands for a NumericRange failure. The last number is the cell count, which may equal
    // the limit, as the grid of 10 * 10 * 10 shows.
    std::optional<GridGeometry> expected;
  } cases[] = {
      {{0, 0, 0}, {3, 0, 0}, 100, 2.0F, 2.0F, GridGeometry{{2, 1, 1}, 2.0F, 2}},
      {{0, 0, 0}, {4, 4, 4}, 100, 2.0F, 2.0F, GridGeometry{{3, 3, 3}, 2.0F, 27}},
      {{0, 0, 0}, {4, 4, 4}, 26, 2.0F, 2.0F, GridGeometry{{2, 2, 2}, 4.0F, 8}},
      {{0, 0, 0}, {4, 4, 4}, 26, 2.0F, 1.5F, GridGeometry{{2, 2, 2}, 3.0F, 8}},
      // An extent that overflows f32 has no grid.
      {{-3e38F, 0, 0}, {3e38F, 0, 0}, 100, 1.0F, 2.0F, std::nullopt},
      // 10^32 cells per axis, past f32: capped, then grown to edge 10.14.
      {{0, 0, 0}, {100, 100, 100}, 1000, 1e-30F, 2.0F,
       GridGeometry{{10, 10, 10}, std::ldexp(1e-30F, 103), 1000}},
      // A per-axis product beyond u64, even after capping each axis.
      {{0, 0, 0}, {1e30F, 1e30F, 1e30F}, ~std::uint64_t{0}, 1.0F, 2.0F, std::nullopt},
  };
  for (const auto& c : cases) {
    auto g = geometry::grid_geometry(c.min, c.max, c.cap, c.edge, c.growth);
    ASSERT_EQ(g.ok(), c.expected.has_value()) << c.max[0];
    if (c.expected) {
      EXPECT_EQ(*g, *c.expected) << c.max[0];
    } else {
      EXPECT_EQ(g.error(), SpatialError{SpatialError::NumericRange{}});
    }
  }
}

// Cell numbers are floor((point - origin) / edge), clamped to the grid. For x = 3.5 that is
// floor(2.5 / 2) = 1, and for 500 it is 249, pulled back to the last cell, 3. Non-finite
// coordinates have no cell and are refused rather than clamped.
TEST(CellList, RawCell) {
  const GridDims dims{4, 2, 1};
  const Point origin{1, 1, 1};
  const struct {
    Point point;
    std::optional<CellCoord> cell;
  } cases[] = {
      {{1, 1, 1}, CellCoord{0, 0, 0}},       {{3.5F, 3.0F, 1.5F}, CellCoord{1, 1, 0}},
      {{-50, -50, -50}, CellCoord{0, 0, 0}},  // clamped to the border
      {{500, 500, 500}, CellCoord{3, 1, 0}}, {{kCellNaN, 1, 1}, std::nullopt},
      {{kInf, 1, 1}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto cell = geometry::raw_cell(dims, origin, c.point, 2.0F);
    ASSERT_EQ(cell.ok(), c.cell.has_value()) << c.point[0];
    if (c.cell) {
      EXPECT_EQ(*cell, *c.cell);
    } else {
      EXPECT_EQ(cell.error(), SpatialError{SpatialError::NumericRange{}});
    }
  }
  // A point whose cell number leaves f32 (a tiny edge) is clamped to the
  // border like any point past the grid.
  auto tiny = geometry::raw_cell(dims, origin, {500, 0, 1}, 1e-30F);
  ASSERT_TRUE(tiny.ok());
  // Each axis is clamped on its own: x far above goes to 3, y below the origin to 0, and z lies on
  // the origin.
  EXPECT_EQ(*tiny, (CellCoord{3, 0, 0}));
  auto zero = geometry::raw_cell({0, 1, 1}, origin, {2, 1, 1}, 1.0F);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error(), SpatialError{SpatialError::NumericRange{}});
}

// Cell coordinates below 2e9 come from a 32-bit truncation and those above
// from the checked floor: on both sides, at a cell's border and one f32 step
// below it, each is the floor of the offset clamped to the grid.
TEST(CellList, RawCellOnEitherSideOfTheTruncationRange) {
  // More cells than 32 bits can count, so 4.3e9 and 7.9e9 are real cells here; 9.0e9 and 3.0e38
  // lie past the end and clamp to 7999999999. The short y axis clamps from 3.0 on.
  const GridDims dims{8'000'000'000ULL, 3, 1};
  const Point origin{0, 0, 0};
  const float xs[] = {0.0F,    -0.0F,  0.5F,   1.0F,   std::nextafter(1.0F, 0.0F),
                      2.9F,    1.99e9F, 2.0e9F, 2.2e9F, std::nextafter(2.0e9F, 0.0F),
                      4.3e9F,  7.9e9F, 9.0e9F, 3.0e38F};
  const float ys[] = {0.25F, 1.0F, 2.999F, 3.0F, 7.5F, 1.0e30F};
  for (const float x : xs) {
    for (const float y : ys) {
      auto cell = geometry::raw_cell(dims, origin, {x, y, 0.5F}, 1.0F);
      ASSERT_TRUE(cell.ok()) << x << ", " << y;
      // The reference works in double, which holds each f32 exactly. The comparison comes before
      // the cast because converting a double beyond the 64-bit range to an integer is undefined.
      const auto floor_of = [](float v, std::uint64_t dim) {
        const double f = std::floor(static_cast<double>(v));
        return f >= static_cast<double>(dim - 1) ? dim - 1 : static_cast<std::uint64_t>(f);
      };
      EXPECT_EQ(*cell, (CellCoord{floor_of(x, dims[0]), floor_of(y, dims[1]), 0}))
          << x << ", " << y;
    }
  }
  for (const float bad : {kCellNaN, kInf, -kInf}) {
    auto cell = geometry::raw_cell(dims, origin, {bad, 1.0F, 0.5F}, 1.0F);
    ASSERT_FALSE(cell.ok()) << bad;
    EXPECT_EQ(cell.error(), SpatialError{SpatialError::NumericRange{}});
  }
}

// Slabs must fill the box exactly, so the count is the face distance over the edge, rounded down
// and at least 1: 10 / 3 gives 3 slabs, each 3.33 thick, where a bounded grid of that extent would
// have 4 cells.
TEST(CellList, PeriodicDimensions) {
  auto flat = PeriodicBox::from_parameters({10, 20, 40}, {90, 90, 90});
  auto monoclinic = PeriodicBox::from_parameters({10, 10, 10}, {90, 120, 90});
  ASSERT_TRUE(flat.ok());
  ASSERT_TRUE(monoclinic.ok());
  const struct {
    PeriodicBox box;
    float edge;
    std::uint64_t cap;
    GridDims dims;
  } cases[] = {
      {cell_cube(10), 3.0F, kDefaultCap, {3, 3, 3}},
      {cell_cube(10), 6.0F, kDefaultCap, {1, 1, 1}},
      {cell_cube(10), 0.0F, kDefaultCap, {1, 1, 1}},
      {cell_cube(10), 100.0F, kDefaultCap, {1, 1, 1}},
      {flat.value(), 3.0F, kDefaultCap, {3, 6, 13}},
      // 3 * 6 * 13 = 234 cells exceed 100; the slabs double to 6 thick.
      {flat.value(), 3.0F, 100, {1, 3, 6}},
      // 10^7 slabs per axis would overflow the product; each axis is capped
      // first, then the slabs grow 2^20-fold to 0.105 thick: 9 per axis.
      {cell_cube(10), 1e-6F, 1000, {9, 9, 9}},
      // 10^31 slabs per axis, past any count: capped before the range
      // check, then grown 2^100-fold to 0.127 thick.
      {cell_cube(10), 1e-30F, 1000, {7, 7, 7}},
      // The faces across x are 10 sin 60 = 8.66 apart: two slabs of 4.
      {monoclinic.value(), 4.0F, kDefaultCap, {2, 2, 2}},
  };
  for (const auto& c : cases) {
    auto dims = periodic_grid::periodic_dimensions(c.box, c.cap, c.edge, kDefaultGrowth);
    ASSERT_TRUE(dims.ok()) << c.edge;
    EXPECT_EQ(*dims, c.dims) << c.edge << " cap " << c.cap;
  }
}

// The point is wrapped into the box before it is binned. For (-1, 13.4, 25) the fractions are 0.9,
// 0.34 and 0.5, times 3 slabs 2.7, 1.02 and 1.5, so the cell is (2, 1, 1).
TEST(CellList, PeriodicCell) {
  const PeriodicBox box = cell_cube(10);
  const struct {
    Point point;
    GridDims dims;
    std::optional<CellCoord> cell;
    // An axis of 0 and one too large for a double to count have different errors; 2^53 + 1 is the
    // first whole number a double cannot hold.
    std::optional<SpatialError> error;
  } cases[] = {
      {{0, 0, 0}, {3, 3, 3}, CellCoord{0, 0, 0}, std::nullopt},
      // Wrapped onto the far face (fractional 1.0): the last cell.
      {{-1e-16F, 0, 0}, {3, 3, 3}, CellCoord{2, 0, 0}, std::nullopt},
      {{-1, 13.4F, 25}, {3, 3, 3}, CellCoord{2, 1, 1}, std::nullopt},
      {{1, 1, 1}, {3, 0, 3}, std::nullopt, SpatialError::InvalidCell{}},
      {{1, 1, 1}, {(std::uint64_t{1} << 53) + 1, 1, 1}, std::nullopt,
       SpatialError::NumericRange{}},
  };
  for (const auto& c : cases) {
    auto cell = periodic_grid::cell(box, c.point, c.dims);
    ASSERT_EQ(cell.ok(), c.cell.has_value()) << c.point[1];
    if (c.cell) {
      EXPECT_EQ(*cell, *c.cell);
    } else {
      EXPECT_EQ(cell.error(), *c.error);
    }
  }
}

// A cell's linear number is (x * ny + y) * nz + z, with z running fastest. Offsets wrap around,
// also when negative or longer than the axis: in the 3 * 4 * 5 grid x = 0 - 7 becomes 2, y = 3 + 1
// becomes 0 and z = -1 becomes 4, giving 44.
TEST(CellList, PeriodicNeighbour) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const struct {
    GridDims dims;
    CellCoord cell;
    periodic_grid::CellOffset offset;
    // None means NumericRange: the sum 1 + kMax overflows, a dimension does not fit a signed
    // 64-bit number, or a dimension is 0.
    std::optional<std::uint64_t> linear;
  } cases[] = {
      {{3, 3, 3}, {0, 0, 0}, {-1, 0, 0}, 18},
      {{3, 3, 3}, {2, 2, 2}, {1, 1, 1}, 0},
      {{3, 3, 3}, {1, 1, 1}, {0, 0, 0}, 13},
      {{3, 4, 5}, {0, 3, 0}, {-7, 1, -1}, (2 * 4 + 0) * 5 + 4},
      {{1, 1, 1}, {0, 0, 0}, {-1, 1, -1}, 0},
      {{3, 3, 3}, {1, 0, 0}, {kMax, 0, 0}, std::nullopt},
      {{~std::uint64_t{0}, 1, 1}, {0, 0, 0}, {0, 0, 0}, std::nullopt},
      {{3, 0, 3}, {0, 0, 0}, {0, 0, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto linear = periodic_grid::periodic_neighbour(c.dims, c.cell, c.offset);
    ASSERT_EQ(linear.ok(), c.linear.has_value()) << c.offset[0];
    if (c.linear) {
      EXPECT_EQ(*linear, *c.linear);
    } else {
      EXPECT_EQ(linear.error(), SpatialError{SpatialError::NumericRange{}});
    }
  }
}

TEST(CellList, PeriodicBinning) {
  const std::vector<Point> positions = {
      {1, 1, 1}, {kCellNaN, 0, 0}, {9, 9, 9}, {-1, 1, 1}, {4, 11, 1}};
  auto list = CellList::build_with_options(positions, iota_cell_list(5), cell_cube(10), 3.0F,
                                           kDefaultGrowth, kDefaultCap);
  ASSERT_TRUE(list.ok());
  const auto& cells = std::get<CellStorage::Periodic>(list->storage().form);
  EXPECT_EQ(cells.dims, (GridDims{3, 3, 3}));
  // 27 cells and the closing end. The lookups below read up to starts[27], so a wrong size has to
  // stop the test here.
  ASSERT_EQ(cells.starts.size(), 28U);
  EXPECT_EQ(cells.starts.back(), 4U);
  // Cell 0 holds atom 0; atom 4 wraps to (4, 1, 1): cell (1, 0, 0) = 9;
  // atoms 2 and 3 (wrapped to x = 9) share cell (2, 2, 2) = 26 and (2, 0, 0) = 18.
  const auto atoms_of = [&](std::uint64_t c) {
    return Indices(cells.entries.begin() + static_cast<std::ptrdiff_t>(cells.starts[c]),
                   cells.entries.begin() + static_cast<std::ptrdiff_t>(cells.starts[c + 1]));
  };
  EXPECT_EQ(atoms_of(0), Indices{0});
  EXPECT_EQ(atoms_of(9), Indices{4});
  EXPECT_EQ(atoms_of(18), Indices{3});
  EXPECT_EQ(atoms_of(26), Indices{2});
  ASSERT_TRUE(list->periodic_box().has_value());

  // With no finite target a periodic list keeps its form, since the box alone gives the grid, and
  // just has no entries. A bounded grid has no extent to be sized from, and the list becomes
  // Empty.
  auto none = CellList::build_with_options(positions, Indices{1}, cell_cube(10), 3.0F,
                                           kDefaultGrowth, kDefaultCap);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(std::get<CellStorage::Periodic>(none->storage().form).entries.empty());
  auto empty = CellList::build_with_options(positions, Indices{1}, std::nullopt, 3.0F, kDefaultGrowth,
                                            kDefaultCap);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(std::holds_alternative<CellStorage::Empty>(empty->storage().form));
}

// Checks properties instead of fixed numbers, since the values of uniform_real_distribution may
// differ between standard libraries even for one seed.
TEST(CellList, EveryFiniteTargetBinnedOnceInItsCell) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> coordinate(-30.0F, 30.0F);
  std::vector<Point> positions(2000);
  for (Point& p : positions) {
    p = Point{coordinate(rng), coordinate(rng), coordinate(rng)};
  }
  positions[17][1] = kCellNaN;
  Indices targets;
  for (std::uint32_t i = 0; i < 2000; i += 3) {
    targets.push_back(i);
  }
  // An extent near 60 at edge 4 gives far more than 500 cells, and edge 8 still about 8 per axis,
  // 512, so the edge has to grow beyond the 4.0 passed in.
  auto list = CellList::build_with_options(positions, targets, std::nullopt, 4.0F, 2.0F, 500);
  ASSERT_TRUE(list.ok());
  const auto& cells = bounded(*list);
  EXPECT_LE(cells.dims[0] * cells.dims[1] * cells.dims[2], 500U);
  Indices seen;
  std::uint64_t largest = 0;
  for (std::uint64_t c = 0; c + 1 < cells.starts.size(); ++c) {
    largest = std::max(largest, cells.starts[c + 1] - cells.starts[c]);
    for (std::uint64_t i = cells.starts[c]; i < cells.starts[c + 1]; ++i) {
      const std::uint32_t atom = cells.entries[i];
      // Uses the edge and origin stored in the list, not the 4.0 asked for: the atoms were binned
      // with the grown edge, and another edge would name other cells.
      auto cell = geometry::raw_cell(cells.dims, cells.origin, positions[atom], cells.edge);
      ASSERT_TRUE(cell.ok());
      EXPECT_EQ(linear_cell(cells.dims, *cell).value(), c);
      EXPECT_TRUE(i == cells.starts[c] || cells.entries[i - 1] < atom);  // target order
      seen.push_back(atom);
    }
  }
  // The entries were collected cell by cell; sorted, they match the ascending targets only if none
  // is missing, repeated or extra.
  std::sort(seen.begin(), seen.end());
  Indices finite;
  for (const std::uint32_t t : targets) {
    if (is_finite(positions[t])) {
      finite.push_back(t);
    }
  }
  EXPECT_EQ(seen, finite);
  EXPECT_EQ(cells.max_occupancy, largest);
}

}  // namespace
}  // namespace trevanix::spatial
