// The validity mask shared by every column builder: one value per row,
// 0 present, 1 absent as ".", 2 absent as "?". The list exists only from
// the first absent row on, so a column without absent rows has no mask.
// Kept one byte per row: every column of a table may hold its mask at once,
// and the values are widened only while one column is encoded.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "trevanix/bcif/writer/integer_encoding.hpp"

namespace trevanix::bcif::writer {

// Appends a copy of the last `count` values of `values` (at most its size).
template <class T>
void append_copy_of_last(std::vector<T>& values, std::uint64_t count) {
  const std::size_t end = values.size();
  const auto n = static_cast<std::size_t>(count);
  // Copied by index: the resize may move the values being copied.
  values.resize(end + n);
  std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(end - n), n,
              values.begin() + static_cast<std::ptrdiff_t>(end));
}

// How a row is absent, with its mask value.
enum class Absent : std::uint8_t { Dot = 1, Question = 2 };

class MaskBuilder {
 public:
  explicit MaskBuilder(std::uint64_t capacity_hint) : capacity_hint_(capacity_hint) {}

  void push_present() {
    if (mask_) mask_->push_back(0);
    ++rows_;
  }

  // Creates the list at the first absent row, back-filled with zeros for
  // the rows before it.
  void push(Absent kind) {
    if (!mask_) {
      mask_.emplace();
      mask_->reserve(capacity_hint_ > rows_ ? capacity_hint_ : rows_ + 1);
      mask_->assign(rows_, 0);
    }
    mask_->push_back(static_cast<std::uint8_t>(kind));
    ++rows_;
  }

  // Pushes the last `rows` rows again, in order; `rows` is at most rows().
  void repeat_last(std::uint64_t rows) {
    if (mask_) append_copy_of_last(*mask_, rows);
    rows_ += rows;
  }

  std::uint64_t rows() const { return rows_; }
  const std::optional<std::vector<std::uint8_t>>& mask() const { return mask_; }

 private:
  std::optional<std::vector<std::uint8_t>> mask_;
  std::uint64_t capacity_hint_;
  std::uint64_t rows_ = 0;
};

// The column's encoded mask; none when every row was present.
EncodeResult<std::optional<EncodedData>> encode_mask(const MaskBuilder& mask);

}  // namespace trevanix::bcif::writer
