// IndexRange: a half-open interval [start, end) of atom indices, start <= end.
#pragma once

#include <cstdint>

namespace trevanix::core {

struct IndexRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;

  std::uint64_t len() const { return end > start ? std::uint64_t{end} - start : 0; }
  bool is_empty() const { return end <= start; }

  friend bool operator==(const IndexRange&, const IndexRange&) = default;
};

}  // namespace trevanix::core
