/*
 * Appends chain rows column by column and finds the chain that holds a given residue. A chain's
 * half-open residue range is stored as a start and a count, and the lookup rebuilds the end from
 * them. The lookup is a binary search, so rows must be added in ascending order of start.
 */
#include "trevanix/core/topology/chain_table.hpp"

#include <algorithm>

namespace trevanix::core {

namespace {

constexpr std::uint64_t kRowLimit = std::uint64_t{1} << 32;

}  // namespace

Result<ChainIndex, TableError> ChainTable::push(const ChainRow& row, std::uint32_t start,
                                                std::uint32_t end) {
  const std::uint64_t rows = label_asym_id.size();
  if (rows >= kRowLimit) return err(TableError::index_overflow("chain table"));
  // Both refusals come before the first write, so a failed push leaves the columns equally long.
  if (end < start) return err(TableError::reversed_range("chain"));
  first_residue.push_back(start);
  residue_count.push_back(end - start);
  label_asym_id.push_back(row.label_asym_id);
  auth_asym_id.push_back(row.auth_asym_id);
  entity.push_back(row.entity);
  polymer_kind.push_back(row.polymer_kind);
  return static_cast<ChainIndex>(rows);
}

std::optional<ChainIndex> ChainTable::containing(std::uint32_t residue) const {
  const auto firsts = first_residue.values();
  const auto k = static_cast<std::uint64_t>(
      std::partition_point(firsts.begin(), firsts.end(),
                           [&](std::uint32_t first) { return first <= residue; }) -
      firsts.begin());
  // No chain starts at or before this residue.
  if (k == 0) return std::nullopt;
  const std::uint64_t candidate = k - 1;
  if (candidate >= kRowLimit || candidate >= residue_count.size()) return std::nullopt;
  const std::uint64_t first = firsts[candidate];
  // Added in 64 bits, so a start near the 32-bit maximum cannot wrap to a small end.
  const std::uint64_t end = first + residue_count[candidate];
  if (end >= kRowLimit) return std::nullopt;
  if (first <= residue && residue < end) return static_cast<ChainIndex>(candidate);
  return std::nullopt;
}

}  // namespace trevanix::core
