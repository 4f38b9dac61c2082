/*
 * Sorts pairs by (first, second), then removes repeats in place. std::unique drops only
 * neighbouring equals, so the sort must come first; which duplicate's distance survives is
 * unspecified.
 */
#include "trevanix/spatial/backends/brute/canonicalise.hpp"

#include <algorithm>

namespace trevanix::spatial {

void canonicalise(std::vector<NeighborPair>& pairs) {
  std::sort(pairs.begin(), pairs.end(), [](const NeighborPair& l, const NeighborPair& r) {
    return l.first != r.first ? l.first < r.first : l.second < r.second;
  });
  const auto last =
      std::unique(pairs.begin(), pairs.end(), [](const NeighborPair& l, const NeighborPair& r) {
        return l.first == r.first && l.second == r.second;
      });
  pairs.erase(last, pairs.end());
}

}  // namespace trevanix::spatial
