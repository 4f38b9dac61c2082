// Builds one floating-point column row by row. `finish` writes the values in
// the smallest lossless form: 64-bit floats as they are, 32-bit floats when
// every value survives the round trip bit for bit, or integers scaled by a
// power of ten (FixedPoint) when every value comes back bit for bit.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "trevanix/bcif/writer/encoded_column.hpp"
#include "trevanix/bcif/writer/integer_encoding.hpp"
#include "trevanix/bcif/writer/mask_builder.hpp"

namespace trevanix::bcif::writer {

class FloatColumnBuilder {
 public:
  FloatColumnBuilder(std::string_view name, std::uint64_t expected_rows);

  void push(double value) {
    values_.push_back(value);
    mask_.push_present();
  }
  // An absent row holds 0.0 (all bits zero) in the data.
  void push(Absent kind) {
    values_.push_back(0.0);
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
  std::vector<double> values_;
  MaskBuilder mask_;
  std::string_view name_;
};

// The values' encoding alone: the best of Float64, Float32 and FixedPoint
// with factors 1, 10, ..., 1,000,000, ties keeping the earlier candidate.
EncodeResult<EncodedData> encode_floats(std::span<const double> values);

}  // namespace trevanix::bcif::writer
