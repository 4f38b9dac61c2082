// Reads of one typed atom_site column at one row, with ColumnarAtomRow's
// answers, for the lowerings over typed columns. Always inlined at each
// call, so that each field's switch over the column's kind is its own,
// well-predicted branch: one shared switch mispredicts as the fields of a
// row alternate between kinds.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "trevanix/cif/atom_site/columnar_row.hpp"

namespace trevanix::cif::lower_detail {

using Column = ColumnarAtomRow::Column;

// The sequence number of a row without one, or with one past 32 bits.
inline constexpr std::int32_t kNoSequence = std::numeric_limits<std::int32_t>::min();

inline std::int32_t sequence_number(std::optional<std::int64_t> value) {
  if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
      *value > std::numeric_limits<std::int32_t>::max()) {
    return kNoSequence;
  }
  return static_cast<std::int32_t>(*value);
}

[[gnu::always_inline]] inline bool present_at(const Column& c, std::size_t r) {
  return ColumnarAtomRow::holds_value(c, r);
}

[[gnu::always_inline]] inline std::optional<std::int64_t> integer_at(const Column& c,
                                                                     std::size_t r) {
  if (!present_at(c, r)) return std::nullopt;
  return ColumnarAtomRow::stored_integer(c, r);
}

[[gnu::always_inline]] inline std::optional<double> float_at(const Column& c, std::size_t r) {
  if (!present_at(c, r)) return std::nullopt;
  return ColumnarAtomRow::stored_float(c, r);
}

}  // namespace trevanix::cif::lower_detail
