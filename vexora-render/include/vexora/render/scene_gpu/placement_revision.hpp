// The digest every table that positions items by their owner's placement
// compares to see whether any placement moved.
#pragma once

#include <cstdint>

#include "vexora/core/scene/state.hpp"

namespace vexora::render {

// FNV-1a 64, one 32-bit word at a time, over every placed structure in slot
// order: its slot index, then the 16 words of its placement matrix.
std::uint64_t placement_revision(const core::Scene& scene);

}  // namespace vexora::render
