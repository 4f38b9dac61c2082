// RepresentationTarget: what a representation draws, named by kind and a
// handle's two words.
#pragma once

#include <cstdint>

namespace vexora::core {

struct RepresentationTarget {
  // 0 an atom selection, 1 a density volume, 2 a categorical segmentation.
  std::uint32_t kind = 0;
  std::uint32_t index = 0;       // the target handle's index
  std::uint32_t generation = 0;  // the target handle's generation

  // Kind and both words; nothing else is consulted.
  friend bool operator==(const RepresentationTarget&, const RepresentationTarget&) = default;
};

}  // namespace vexora::core
