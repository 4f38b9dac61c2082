// The settings of an analysis that a selection reads: the tolerances of
// equality comparisons, the identifier namespace of the unqualified chain,
// residue and atom-name keywords, and the radius set of the radius column.
#pragma once

#include <cstdint>

namespace trevanix::query {

struct AnalysisPolicy {
  double relative_tolerance = 1e-9;
  double absolute_tolerance = 1e-12;
  // 0 label names, 1 author names, 2 explicit names required.
  std::uint8_t namespace_mode = 1;
  // 0 set A, 1 and 2 the small per-symbol sets, 3 set B.
  std::uint8_t radius_model = 0;
};

}  // namespace trevanix::query
