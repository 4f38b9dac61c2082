// One atom_site column decoded in two steps around the taking of its memory.
// `prepare` checks the column whole and settles the width of every row
// array, `reserve` takes the arrays' memory, `finish` writes the rows. A
// caller decoding columns on the pool reserves on its own thread: memory
// that a pool thread takes stays with that thread's heap once freed, where
// the next read cannot use it, so a read's peak would grow with every read.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "trevanix/bcif/codec/integer_stream.hpp"
#include "trevanix/bcif/codec/value_budget.hpp"
#include "trevanix/bcif/columns/decoded_column.hpp"
#include "trevanix/bcif/container/direct_file.hpp"
#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/result.hpp"

namespace trevanix::bcif {

class ColumnDecoding {
 public:
  // Draws the column's rows (and its mask's) from `budget`, then checks
  // what can be checked before writing: integer and text columns whose
  // chains stream are checked whole here and fail here; any other column
  // is decoded whole by the general decoder here. Float columns are
  // decoded by `finish`. The column must outlive the decoding.
  static core::Result<ColumnDecoding, core::Diagnostic> prepare(const DirectColumn& column, std::uint64_t rows,
                                                                bool float_slot, std::uint64_t output_bound,
                                                                codec::ValueBudget* budget);

  // Takes the memory of the row arrays that `finish` writes.
  void reserve();

  // Writes the rows. Fails as DecodedColumn::decode_borrowed does, with the
  // same `budget` as `prepare`.
  core::Result<DecodedColumn, core::Diagnostic> finish(codec::ValueBudget* budget) &&;

 private:
  enum class Kind : std::uint8_t { Ready, Floats, Streamed };

  const DirectColumn* column_ = nullptr;
  std::uint64_t rows_ = 0;
  std::uint64_t output_bound_ = 0;
  Kind kind_ = Kind::Ready;
  // Ready: the decoded values. Streamed: the empty arrays of the values'
  // final kind and width, which `reserve` sizes.
  std::optional<ColumnValues> values_;
  std::vector<float> floats_;
  // Text rows wider than 16 bits, shared once written.
  std::vector<std::uint32_t> wide_text_;
  std::optional<codec::IntegerStream> stream_;
  // A streamed text column: each string's dictionary index, and the index
  // of the empty text that -1 stands for.
  std::vector<std::uint32_t> slices_;
  std::uint32_t empty_ = 0;
  // The mask: streamed when its chain streams and every value is 0, 1 or
  // 2; otherwise left to the general decoder in `finish`.
  std::optional<codec::IntegerStream> mask_stream_;
  std::vector<std::uint8_t> mask_;
};

}  // namespace trevanix::bcif
