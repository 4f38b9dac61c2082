// The residue rows of one chain as cartoon builders walk them. A chain whose
// residue range is absent, or runs past the u32 residue rows, is skipped
// rather than read out of range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "trevanix/core/topology/chain_table.hpp"

namespace vexora::geometry::detail {

// Residue rows [first, end) of a chain.
struct ResidueRows {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
};

inline std::optional<ResidueRows> chain_residues(const trevanix::core::ChainTable& chains,
                                                 std::size_t chain) {
  const auto first = chains.first_residue.get(chain);
  const auto count = chains.residue_count.get(chain);
  if (!first || !count) return std::nullopt;
  const std::uint64_t end = std::uint64_t{*first} + *count;
  if (end > 0xFFFFFFFFu) return std::nullopt;
  return ResidueRows{*first, static_cast<std::uint32_t>(end)};
}

}  // namespace vexora::geometry::detail
