// Every spatial error becomes one coded finding with fixed context items.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "trevanix/spatial/error/spatial_error.hpp"

namespace trevanix::spatial {
namespace {

using core::Code;
using core::Severity;
using Items = std::vector<std::pair<std::string, std::string>>;

// Turns the context into plain string pairs in its own order, so one equality check covers labels,
// values, order and count together. An extra, missing or swapped item makes the lists differ.
Items items_of(const core::Diagnostic& d) {
  Items out;
  for (const auto& item : d.context) {
    out.emplace_back(std::string(item.label), item.value);
  }
  return out;
}

// Each row pairs one error value with the code, severity and context it must give. Rows with an
// empty list demand that no context is attached at all. The row that casts 8 pins a numeric option
// value to its name, the same pair that index 8 holds in the test below.
TEST(SpatialError, FindingOfEachVariant) {
  const struct {
    SpatialError error;
    Code code;
    Severity severity;
    Items context;
  } cases[] = {
      {SpatialError::Memory{MemoryError::ZeroBudget{}}, Code::E(1901), Severity::Breaking,
       {{"execution_memory", "execution memory budget must be non-zero"}}},
      {SpatialError::Memory{MemoryError::Exceeded{7200, 0}}, Code::E(1901), Severity::Breaking,
       {{"execution_memory", "execution requested 7200 bytes with 0 bytes available"}}},
      {SpatialError::Cancelled{}, Code::E(1904), Severity::Breaking,
       {{"spatial_operation", "cancelled"}}},
      {SpatialError::InvalidCutoff{}, Code::E(4002), Severity::Invalidating, {}},
      {SpatialError::AtomOutOfRange{4294967295U}, Code::E(6009), Severity::Invalidating,
       {{"atom", "4294967295"}}},
      {SpatialError::AtomOutOfRange{0}, Code::E(6009), Severity::Invalidating, {{"atom", "0"}}},
      {SpatialError::InvalidCell{}, Code::E(5004), Severity::Invalidating, {}},
      {SpatialError::Internal{}, Code::E(9001), Severity::Breaking, {}},
      {SpatialError::InvalidOption{static_cast<SpatialOption>(8)}, Code::E(4002),
       Severity::Invalidating, {{"spatial_option", "kd_periodic.maximum_image_count"}}},
      {SpatialError::InvalidOption{SpatialOption::CellGridEdgeGrowthFactor}, Code::E(4002),
       Severity::Invalidating, {{"spatial_option", "cell_grid.edge_growth_factor"}}},
      {SpatialError::ImageBudget{125, 64}, Code::E(4002), Severity::Invalidating,
       {{"required_periodic_images", "125"}, {"maximum_periodic_images", "64"}}},
      {SpatialError::NumericRange{}, Code::E(4002), Severity::Invalidating,
       {{"spatial_numeric_range", "exceeded"}}},
      {SpatialError::WorkerPanicked{}, Code::E(4002), Severity::Invalidating,
       {{"spatial_worker", "panicked"}}},
  };
  for (const auto& c : cases) {
    const core::Diagnostic d = c.error.into_diagnostic();
    SCOPED_TRACE(d.code.text());
    EXPECT_EQ(d.code, c.code);
    EXPECT_EQ(d.severity, c.severity);
    // Order counts here: for ImageBudget{125, 64} the required count must come before the maximum,
    // and both must be decimal text, "125" and "64".
    EXPECT_EQ(items_of(d), c.context);
    // The optional parts must stay unset for every variant, so code, severity and context carry
    // the whole finding.
    EXPECT_FALSE(d.message.has_value());
    EXPECT_FALSE(d.span.has_value());
    EXPECT_FALSE(d.row_present);
    EXPECT_FALSE(d.category.has_value());
    EXPECT_FALSE(d.field.has_value());
  }
}

// The array index is the numeric value of the enumerator, so reordering or renumbering the options
// breaks this test even when the names themselves stay the same.
TEST(SpatialError, OptionNamesFollowTheirCodes) {
  const char* names[] = {
      "brute_force_pair_limit",       "kd_target_minimum",
      "kd_query_ratio",               "unresolved_backend",
      "neighbor_skin.cutoff_ratio",   "neighbor_skin.minimum",
      "cell_grid.maximum_cell_count", "cell_grid.edge_growth_factor",
      "kd_periodic.maximum_image_count",
  };
  // The bound equals the length of the array, and both must grow together when an option is added.
  // On failure int{code} prints a number, since a std::uint8_t would be streamed as a character.
  for (std::uint8_t code = 0; code < 9; ++code) {
    EXPECT_EQ(option_name(static_cast<SpatialOption>(code)), names[code]) << int{code};
  }
}

}  // namespace
}  // namespace trevanix::spatial
