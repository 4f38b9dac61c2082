// Input limits shared by every structure reader.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

#include "trevanix/core/diagnostic/diagnostic.hpp"

namespace trevanix::core {

// Each limit is a count; the largest count means unlimited. A limit is
// violated only by a value strictly greater than it.
struct Limits {
  static constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

  // The most bytes of input a reader accepts ("input bytes").
  std::uint64_t input_bytes = kUnlimited;
  // The three limits below travel unchanged from the caller to the readers;
  // no reader checks them yet. The second 64-bit limit of the record.
  std::uint64_t count_limit = 1000;
  // The most rows one category or declared table may hold ("rows per category").
  std::uint64_t rows_per_category = kUnlimited;
  // The two 32-bit limits of the record.
  std::uint32_t depth_limit = 64;
  // One below the largest 32-bit value, which marks absent indices.
  std::uint32_t index_limit = 4'294'967'294U;

  // E1901 with "limit" = the limit's name and "value" = the offending amount.
  static Diagnostic exceeded(std::string_view limit, std::uint64_t value);
  static Diagnostic exceeded(std::string_view limit, std::string_view value);

  friend bool operator==(const Limits&, const Limits&) = default;
};

}  // namespace trevanix::core
