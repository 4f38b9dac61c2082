// A small summary of an atom chunk, gathered while its atoms are pushed, so
// that readers can skip whole chunks without decoding them.
#pragma once

#include <cstdint>
#include <optional>

#include "trevanix/core/coords/aabb.hpp"

namespace trevanix::core {

// Bit (Z mod 128) for every element Z present.
__extension__ typedef unsigned __int128 ElementMask;

// Least and greatest of the values seen; none until the first.
struct Extremes {
  std::optional<float> min;
  std::optional<float> max;

  void widen(float v) {
    if (!min || v < *min) min = v;
    if (!max || v > *max) max = v;
  }
  friend bool operator==(const Extremes&, const Extremes&) = default;
};

struct AtomChunkStats {
  Aabb bounds;  // finite coordinates only
  ElementMask elements = 0;
  std::uint32_t model = 0;
  std::uint32_t residue_min = 0;
  std::uint32_t residue_max = 0;
  Extremes b_factor;   // present, finite values only
  Extremes occupancy;  // present, finite values only
  bool has_altloc = false;
  bool has_missing_coords = false;
  bool has_hydrogen = false;

  bool has_element(std::uint8_t z) const { return ((elements >> (z % 128)) & 1u) != 0; }
  friend bool operator==(const AtomChunkStats&, const AtomChunkStats&) = default;
};

}  // namespace trevanix::core
