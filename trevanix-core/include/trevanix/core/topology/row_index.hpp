// Typed row indices of the topology. Model and residue rows are addressed by
// plain 32-bit unsigned indices.
#pragma once

#include <cstdint>

namespace trevanix::core {

using AtomIndex = std::uint32_t;
using ChainIndex = std::uint32_t;
using EntityIndex = std::uint32_t;

}  // namespace trevanix::core
