// TableError: why a push to a topology table was refused. Nothing is
// appended when it is returned.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace trevanix::core {

struct TableError {
  // The table would need a row index or pool offset beyond 32 bits. `table`
  // is "model table", "chain table", "residue table" or "entity table".
  struct IndexOverflow {
    std::string_view table;
    friend bool operator==(const IndexOverflow&, const IndexOverflow&) = default;
  };
  // The child range ends before it starts. `what` is "residue" or "chain".
  struct ReversedRange {
    std::string_view what;
    friend bool operator==(const ReversedRange&, const ReversedRange&) = default;
  };

  std::variant<IndexOverflow, ReversedRange> value;

  static TableError index_overflow(std::string_view table) { return {IndexOverflow{table}}; }
  static TableError reversed_range(std::string_view what) { return {ReversedRange{what}}; }

  const IndexOverflow* as_index_overflow() const { return std::get_if<IndexOverflow>(&value); }
  const ReversedRange* as_reversed_range() const { return std::get_if<ReversedRange>(&value); }

  // "residue table exceeds its supported capacity", "chain child range is reversed".
  std::string text() const;

  friend bool operator==(const TableError&, const TableError&) = default;
};

// What a caller reports when asked to change a row that does not exist, for
// example "residue index does not exist".
std::string missing_row_text(std::string_view row_kind);

}  // namespace trevanix::core
