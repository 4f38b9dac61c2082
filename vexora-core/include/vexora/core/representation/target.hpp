// RepresentationTarget: what a representation draws, named by a code and a
// generational handle's two words.
#pragma once

#include <cstdint>

namespace vexora::core {

struct RepresentationTarget {
  // 0 a stored selection (`SelectionHandle`), the target of every
  // representation resolved from a spec; 1 a handle of another stored
  // object.
  std::uint32_t kind = 0;
  std::uint32_t index = 0;       // the target handle's index
  std::uint32_t generation = 0;  // the target handle's generation

  // Code and both words; nothing else is consulted.
  friend bool operator==(const RepresentationTarget&, const RepresentationTarget&) = default;
};

}  // namespace vexora::core
