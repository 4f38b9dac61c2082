/*
 * Turns table errors and missing-row conditions into readable messages.
 */
#include "trevanix/core/topology/table_error.hpp"

namespace trevanix::core {

std::string TableError::text() const {
  if (const auto* e = as_index_overflow()) {
    return std::string(e->table) + " exceeds its supported capacity";
  }
  // With overflow ruled out, the value must hold a reversed range; std::get throws on any other
  // alternative.
  return std::string(std::get<ReversedRange>(value).what) + " child range is reversed";
}

std::string missing_row_text(std::string_view row_kind) {
  return std::string(row_kind) + " index does not exist";
}

}  // namespace trevanix::core
