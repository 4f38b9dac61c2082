// The policy check and the automatic backend choice.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "print_spatial_error.hpp"
#include "trevanix/spatial/planning/spatial_policy.hpp"

namespace trevanix::spatial {
namespace {

// "" when the policy passes, else the option name the finding quotes.
std::string failing_option(const SpatialPolicy& policy) {
  auto checked = check_policy(policy);
  if (checked) {
    return "";
  }
  // Null when the finding is of another kind; the text returned then equals no expected value in
  // the table, so the case fails readably.
  const auto* invalid = checked.error().get<SpatialError::InvalidOption>();
  return invalid != nullptr ? std::string(option_name(invalid->option)) : "not an option error";
}

// Two rows break two options at once and expect only the earlier one: the pair limit before the kd
// ratio, and the growth factor before the image count. Reordering the checks would fail here.
TEST(SpatialPolicy, OptionChecksInDeclarationOrder) {
  // Sign bit plus lowest mantissa bit, -2^-149: the negative float nearest zero. It must be
  // refused while -0.0, which compares equal to zero, passes.
  const float smallest_negative_subnormal = std::bit_cast<float>(0x80000001U);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    // Some rows capture nan or inf by reference, which a plain function pointer could not hold.
    std::function<void(SpatialPolicy&)> change;
    std::string expected;
  };
  // The growth bound is strict: 1.0 is refused, while 1.0000001F rounds to 1 + 2^-23, the next
  // float up, and passes.
  const Case cases[] = {
      {"defaults", [](SpatialPolicy&) {}, ""},
      {"skin ratio -0.0", [](SpatialPolicy& p) { p.neighbor_skin.cutoff_ratio = -0.0F; }, ""},
      {"skin ratio negative subnormal",
       [&](SpatialPolicy& p) { p.neighbor_skin.cutoff_ratio = smallest_negative_subnormal; },
       "neighbor_skin.cutoff_ratio"},
      {"skin ratio NaN", [&](SpatialPolicy& p) { p.neighbor_skin.cutoff_ratio = nan; },
       "neighbor_skin.cutoff_ratio"},
      {"skin minimum -0.0", [](SpatialPolicy& p) { p.neighbor_skin.minimum = -0.0F; }, ""},
      {"skin minimum infinite", [&](SpatialPolicy& p) { p.neighbor_skin.minimum = inf; },
       "neighbor_skin.minimum"},
      {"pair limit 0 and kd ratio 0",
       [](SpatialPolicy& p) {
         p.brute_force_pair_limit = 0;
         p.kd_query_ratio = 0;
       },
       "brute_force_pair_limit"},
      {"kd target minimum 0", [](SpatialPolicy& p) { p.kd_target_minimum = 0; },
       "kd_target_minimum"},
      {"kd ratio 0", [](SpatialPolicy& p) { p.kd_query_ratio = 0; }, "kd_query_ratio"},
      {"cell cap 0", [](SpatialPolicy& p) { p.cell_grid.maximum_cell_count = 0; },
       "cell_grid.maximum_cell_count"},
      {"growth 1.0", [](SpatialPolicy& p) { p.cell_grid.edge_growth_factor = 1.0F; },
       "cell_grid.edge_growth_factor"},
      {"growth just above 1", [](SpatialPolicy& p) { p.cell_grid.edge_growth_factor = 1.0000001F; },
       ""},
      {"growth NaN", [&](SpatialPolicy& p) { p.cell_grid.edge_growth_factor = nan; },
       "cell_grid.edge_growth_factor"},
      {"image budget 0", [](SpatialPolicy& p) { p.kd_periodic.maximum_image_count = 0; },
       "kd_periodic.maximum_image_count"},
      {"growth and image budget both bad",
       [](SpatialPolicy& p) {
         p.cell_grid.edge_growth_factor = 0.5F;
         p.kd_periodic.maximum_image_count = 0;
       },
       "cell_grid.edge_growth_factor"},
  };
  for (const Case& c : cases) {
    // A fresh default policy for each row, so one row's change cannot reach the next.
    SpatialPolicy policy;
    c.change(policy);
    EXPECT_EQ(failing_option(policy), c.expected) << c.name;
  }
}

TEST(SpatialPolicy, AutomaticBackendFromQueryAndTargetCounts) {
  struct Case {
    std::uint64_t q;
    std::uint64_t t;
    SpatialBackend expected;
  };
  // Rows sit on either side of each default limit. 500 x 500 is 250000 pairs and stays brute
  // force; 501 x 500 does not. 20000 / 2500 is exactly 8 targets per query and gives the cell
  // list, while 2499 queries tip it to the kd-tree. 19999 targets are too few for the kd-tree even
  // at 13 queries, and zero queries make zero pairs.
  const Case cases[] = {
      {500, 500, SpatialBackend::BruteForce},      {501, 500, SpatialBackend::CellList},
      {1000, 100000, SpatialBackend::KdTree},      {12500, 100000, SpatialBackend::CellList},
      {2499, 20000, SpatialBackend::KdTree},       {2500, 20000, SpatialBackend::CellList},
      {13, 19999, SpatialBackend::CellList},       {0, 4000000000, SpatialBackend::BruteForce},
  };
  const SpatialPolicy policy;
  for (const Case& c : cases) {
    auto backend = resolve_backend(policy, c.q, c.t);
    ASSERT_TRUE(backend) << c.q << " x " << c.t;
    EXPECT_EQ(*backend, c.expected) << c.q << " x " << c.t;
  }
}

TEST(SpatialPolicy, ExplicitBackendIsKeptAndOverflowIsARangeError) {
  SpatialPolicy policy;
  policy.backend = SpatialBackend::KdTree;
  // One pair would be brute force under the automatic choice, so getting the kd-tree shows the
  // counts were not consulted.
  EXPECT_EQ(*resolve_backend(policy, 1, 1), SpatialBackend::KdTree);
  policy.backend = SpatialBackend::Automatic;
  // 2^32 x 2^32 is 2^64, one past the largest 64-bit value. A wrapped product would be 0 and look
  // like a tiny brute force search.
  auto overflow = resolve_backend(policy, std::uint64_t{1} << 32, std::uint64_t{1} << 32);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error(), SpatialError(SpatialError::NumericRange{}));
}

}  // namespace
}  // namespace trevanix::spatial
