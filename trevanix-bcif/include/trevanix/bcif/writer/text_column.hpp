// Builds one text column row by row and finishes it into a single
// StringArray step over the column's dictionary. Absent rows point at the
// entry of the empty text, shared with present empty texts; only the mask
// tells them apart.
#pragma once

#include <cstdint>
#include <string_view>

#include "trevanix/bcif/writer/encoded_column.hpp"
#include "trevanix/bcif/writer/integer_encoding.hpp"
#include "trevanix/bcif/writer/mask_builder.hpp"
#include "trevanix/bcif/writer/string_column_encoder.hpp"

namespace trevanix::bcif::writer {

// E1401 "string dictionary is too large", no context.
trevanix::core::Diagnostic length_error();

class TextColumnBuilder {
 public:
  TextColumnBuilder(std::string_view name, std::uint64_t expected_rows);

  void push(std::string_view text) {
    encoder_.push(text);
    mask_.push_present();
  }
  // See StringColumnEncoder::push_stable.
  void push_stable(std::string_view text) {
    encoder_.push_stable(text);
    mask_.push_present();
  }
  void push(Absent kind) {
    encoder_.push(std::string_view());
    mask_.push(kind);
  }

  // Pushes the last `rows` rows again, in order, as if each were pushed
  // anew; `rows` is at most rows().
  void repeat_last(std::uint64_t rows) {
    encoder_.repeat_last(rows);
    mask_.repeat_last(rows);
  }

  std::uint64_t rows() const { return mask_.rows(); }

  EncodeResult<document::EncodedColumn> finish() &&;

 private:
  StringColumnEncoder encoder_;
  MaskBuilder mask_;
  std::string_view name_;
};

}  // namespace trevanix::bcif::writer
