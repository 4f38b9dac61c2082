// Eight candidates' squared distances at once, in exactly the scalar order
// of operations (d = p - c per component, (dx² + dy²) + dz², all f32), so a
// lane accepts exactly what the scalar test accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "trevanix/spatial/model/positions.hpp"

namespace trevanix::spatial {

inline constexpr std::size_t kLanes = 8;

struct LaneBlock {
  alignas(32) float x[kLanes];
  alignas(32) float y[kLanes];
  alignas(32) float z[kLanes];
  alignas(32) float s[kLanes];

  // A lane that must never pass: NaN coordinates give a NaN distance.
  void exclude(std::size_t lane) {
    x[lane] = y[lane] = z[lane] = std::numeric_limits<float>::quiet_NaN();
  }
  void set(std::size_t lane, const Point& c) {
    x[lane] = c[0];
    y[lane] = c[1];
    z[lane] = c[2];
  }
  void distances_from(const Point& p) {
    for (std::size_t l = 0; l < kLanes; ++l) {
      const float dx = p[0] - x[l];
      const float dy = p[1] - y[l];
      const float dz = p[2] - z[l];
      s[l] = (dx * dx + dy * dy) + dz * dz;
    }
  }
};

// Walks `candidates` (atom indices) against point p: full blocks of eight
// through the lanes, the rest one at a time. `usable(c)` says whether c may
// be tested (index, self and finiteness checks); `accept(c, s)` gets every
// usable candidate with s <= r2, in candidate order.
template <class Usable, class Accept>
void for_each_near(std::span<const std::uint32_t> candidates, Positions positions, const Point& p,
                   float r2, Usable&& usable, Accept&& accept) {
  std::size_t i = 0;
  LaneBlock block;
  for (; i + kLanes <= candidates.size(); i += kLanes) {
    for (std::size_t l = 0; l < kLanes; ++l) {
      const std::uint32_t c = candidates[i + l];
      if (usable(c)) {
        block.set(l, positions[c]);
      } else {
        block.exclude(l);
      }
    }
    block.distances_from(p);
    for (std::size_t l = 0; l < kLanes; ++l) {
      if (block.s[l] <= r2) {
        accept(candidates[i + l], block.s[l]);
      }
    }
  }
  for (; i < candidates.size(); ++i) {
    const std::uint32_t c = candidates[i];
    if (!usable(c)) {
      continue;
    }
    const float s = distance_squared(p, positions[c]);
    if (s <= r2) {
      accept(c, s);
    }
  }
}

}  // namespace trevanix::spatial
