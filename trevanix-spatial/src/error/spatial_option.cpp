/*
 * Maps a SpatialOption to its text name by using the enumerator's numeric value as an index into a
 * fixed table.
 */
#include "trevanix/spatial/error/spatial_option.hpp"

#include <array>

namespace trevanix::spatial {

std::string_view option_name(SpatialOption option) {
  // Entries must stay in enumerator order; codes of 9 and above become unknown_option.
  static constexpr std::array<std::string_view, 9> kNames = {
      "brute_force_pair_limit",
      "kd_target_minimum",
      "kd_query_ratio",
      "unresolved_backend",
      "neighbor_skin.cutoff_ratio",
      "neighbor_skin.minimum",
      "cell_grid.maximum_cell_count",
      "cell_grid.edge_growth_factor",
      "kd_periodic.maximum_image_count",
  };
  const auto code = static_cast<std::size_t>(option);
  return code < kNames.size() ? kNames[code] : std::string_view("unknown_option");
}

}  // namespace trevanix::spatial
