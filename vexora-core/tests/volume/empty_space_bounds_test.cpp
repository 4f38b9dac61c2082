/*
 * Checks the min/max pairs that build_empty_space_bounds returns for a grid cut into bricks, two
 * floats per brick with the brick's x index running fastest. coded_grid gives samples whose value
 * tells their voxel, so an expected bound reads back as a position. The last test passes no
 * samples: it expects errors for sizes that are too large and uses the allocation counter to show
 * that the overflow cases allocate nothing beyond the error itself.
 */
#include "vexora/core/volume/empty_space_bounds.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "support/allocation_counter.hpp"

namespace vexora::core {
namespace {

// A brick without a usable sample keeps +inf as its min and -inf as its max. Infinities compare
// equal to themselves, so the tests can compare whole result vectors.
constexpr float kEmptySpaceBoundsInf = std::numeric_limits<float>::infinity();
constexpr float kEmptySpaceBoundsNaN = std::numeric_limits<float>::quiet_NaN();

// Sample value x + 100y + 10000z, so a brick's min and max name its first
// and last voxel.
std::vector<float> coded_grid(std::uint32_t nx, std::uint32_t ny, std::uint32_t nz) {
  std::vector<float> v;
  for (std::uint32_t z = 0; z < nz; ++z) {
    for (std::uint32_t y = 0; y < ny; ++y) {
      // x has to run fastest to match the expected bounds. Codes stay distinct while nx and ny are
      // at most 100, and exact as floats: the 16-cube ends at 151515, well below 2^24.
      for (std::uint32_t x = 0; x < nx; ++x) v.push_back(float(x + 100 * y + 10000 * z));
    }
  }
  return v;
}

TEST(EmptySpaceBounds, BricksShareOneLayer) {
  const auto samples = coded_grid(16, 16, 16);
  auto out = build_empty_space_bounds({16, 16, 16}, {2, 2, 2}, samples);
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(out.value().size(), 16u);
  EXPECT_EQ(out.value()[0], 0.0f);
  // The max comes from voxel (8, 8, 8), which is also the first voxel of brick (1, 1, 1): a brick
  // reaches one layer past its own eight voxels per axis.
  EXPECT_EQ(out.value()[1], 8.0f + 800 + 80000);
  EXPECT_EQ(out.value()[2], 8.0f);                 // brick (1, 0, 0)
  EXPECT_EQ(out.value()[14], 8.0f + 800 + 80000);  // brick (1, 1, 1)
  EXPECT_EQ(out.value()[15], 15.0f + 1500 + 150000);
}

TEST(EmptySpaceBounds, ClippedExtraAndMissingBricks) {
  struct Case {
    std::array<std::uint32_t, 3> dims;
    std::array<std::uint32_t, 3> bricks;
    std::vector<float> samples;
    std::vector<float> expected;
  };
  std::vector<float> nine = coded_grid(9, 1, 1);
  std::vector<float> nans(9, kEmptySpaceBoundsNaN);
  const std::vector<Case> cases = {
      {{9, 1, 1}, {2, 1, 1}, nine, {0, 8, 8, 8}},  // brick 1 holds only voxel 8
      {{9, 1, 1},
       {3, 1, 1},
       nine,
       {0, 8, 8, 8, kEmptySpaceBoundsInf, -kEmptySpaceBoundsInf}},  // beyond the grid
      {{9, 1, 1},
       {2, 1, 1},
       {0, 1, 2},
       {0, 2, kEmptySpaceBoundsInf, -kEmptySpaceBoundsInf}},  // short sample list
      {{9, 1, 1},
       {2, 1, 1},
       nans,
       {kEmptySpaceBoundsInf, -kEmptySpaceBoundsInf, kEmptySpaceBoundsInf,
        -kEmptySpaceBoundsInf}},  // NaN is ignored
      {{9, 1, 1}, {0, 1, 1}, nine, {}},
  };
  for (const Case& c : cases) {
    auto out = build_empty_space_bounds(c.dims, c.bricks, c.samples);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value(), c.expected);
  }
}

TEST(EmptySpaceBounds, IndexSpaceOverflowFailsBeforeAllocating) {
  struct Case {
    std::array<std::uint32_t, 3> dims;
    std::array<std::uint32_t, 3> bricks;
  };
  // The first grid has 2^22 * 2^22 * 2^21 = 2^65 voxels. In the second case the 2^63 bricks still
  // fit in 64 bits, but two bounds for each make 2^64 floats.
  const std::vector<Case> cases = {
      {{1u << 22, 1u << 22, 1u << 21}, {1, 1, 1}},
      {{8, 8, 8}, {1u << 21, 1u << 21, 1u << 21}},
  };
  // The error's own text is the only allocation allowed.
  const std::size_t start = testing::allocation_count();
  const CoreError reference =
      CoreError::invalid_density_volume("brick bounds exceed the 64-bit index space");
  const std::size_t error_allocations = testing::allocation_count() - start;
  for (const Case& c : cases) {
    const std::size_t before = testing::allocation_count();
    auto out = build_empty_space_bounds(c.dims, c.bricks, {});
    // Read before any assertion runs, because an assertion may allocate and would be counted too.
    const std::size_t after = testing::allocation_count();
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(after - before, error_allocations);
    EXPECT_EQ(out.error(), reference);
    EXPECT_EQ(out.error().text(),
              "invalid density volume: brick bounds exceed the 64-bit index space");
  }
  // Within the index space but more than can be reserved.
  auto huge = build_empty_space_bounds({8, 8, 8}, {1u << 20, 1u << 20, 1u << 20}, {});
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().kind(), CoreError::Kind::InvalidDensityVolume);
}

}  // namespace
}  // namespace vexora::core
