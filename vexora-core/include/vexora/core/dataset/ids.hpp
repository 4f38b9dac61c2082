// Identities of paged data: a dataset and a logical row of it. Both are plain
// 64-bit numbers; the wrappers keep one from being passed as the other.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace vexora::core {

struct DatasetId {
  std::uint64_t value = 0;

  friend auto operator<=>(const DatasetId&, const DatasetId&) = default;
};

struct LogicalRow {
  std::uint64_t value = 0;

  friend auto operator<=>(const LogicalRow&, const LogicalRow&) = default;
};

// The debug forms, "DatasetId(4)" and "LogicalRow(9)"; the display form is
// the plain decimal number.
std::string debug_text(DatasetId id);
std::string debug_text(LogicalRow row);

}  // namespace vexora::core
