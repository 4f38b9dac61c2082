// The canonical order of a pair list, shared by every backend that returns
// pairs.
#pragma once

#include <vector>

#include "trevanix/spatial/model/neighbor_pair.hpp"

namespace trevanix::spatial {

// Sorts by (first, second) and keeps the first of each run of equal keys, so
// each unordered atom pair occurs once. Which of several found distances
// survives is not specified.
void canonicalise(std::vector<NeighborPair>& pairs);

}  // namespace trevanix::spatial
