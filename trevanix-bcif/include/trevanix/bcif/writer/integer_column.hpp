// Builds one integer column row by row; `finish` encodes the values and,
// when some row was absent, the mask.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "trevanix/bcif/writer/encoded_column.hpp"
#include "trevanix/bcif/writer/integer_encoding.hpp"
#include "trevanix/bcif/writer/mask_builder.hpp"

namespace trevanix::bcif::writer {

class IntegerColumnBuilder {
 public:
  // `name` is a static item name; `expected_rows` has been checked by the
  // caller and is the capacity of the value list.
  IntegerColumnBuilder(std::string_view name, std::uint64_t expected_rows);

  void push(std::int64_t value) {
    values_.push_back(value);
    mask_.push_present();
  }
  // An absent row holds 0 in the data.
  void push(Absent kind) {
    values_.push_back(0);
    mask_.push(kind);
  }

  // Pushes the last `rows` rows again, in order; `rows` is at most rows().
  void repeat_last(std::uint64_t rows) {
    append_copy_of_last(values_, rows);
    mask_.repeat_last(rows);
  }

  std::uint64_t rows() const { return mask_.rows(); }

  EncodeResult<document::EncodedColumn> finish() &&;

 private:
  std::vector<std::int64_t> values_;
  MaskBuilder mask_;
  std::string_view name_;
};

}  // namespace trevanix::bcif::writer
