// structure_revision: the revision value of a placed structure that cached
// per-structure results (focus centres, selection bounds) compare besides
// the provider's coordinate revision.
#pragma once

#include <cstdint>

#include "vexora/core/scene/state.hpp"

namespace vexora::render {

// It rises whenever a trajectory segment is installed (the store raises both
// frame revisions then), which is when the positions read for the structure
// change other than through its provider.
inline std::uint64_t structure_revision(const core::PlacedStructure& placed) {
  return placed.trajectory_revisions[1];
}

}  // namespace vexora::render
