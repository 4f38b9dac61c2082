/*
 * Builds a text column from a dictionary of distinct texts and one index per row. `finish` joins
 * the texts into one string, marks their borders with offsets, and encodes indices, offsets and
 * mask. It consumes the builder, and a size or encoding failure gives an error in place of a
 * column.
 */
#include "trevanix/bcif/writer/text_column.hpp"

#include <string>
#include <vector>

namespace trevanix::bcif::writer {

using trevanix::core::Code;
using trevanix::core::Diagnostic;
using trevanix::core::err;

Diagnostic length_error() {
  return Diagnostic(Code::E(1401)).with_message("string dictionary is too large");
}

TextColumnBuilder::TextColumnBuilder(std::string_view name, std::uint64_t expected_rows)
    : encoder_(StringColumnEncoder::with_capacity(expected_rows)), mask_(expected_rows), name_(name) {}

EncodeResult<document::EncodedColumn> TextColumnBuilder::finish() && {
  if (encoder_.too_large()) return err(length_error());
  const auto& dictionary = encoder_.dictionary();
  std::uint64_t total = 0;
  for (const auto& entry : dictionary) {
    // The sum is taken before anything is joined, so the string is reserved at its full size and
    // every offset is known to fit a signed 64-bit integer.
    if (__builtin_add_overflow(total, entry.key.size(), &total)) return err(length_error());
  }
  std::uint64_t offset_count = 0;
  if (__builtin_add_overflow(static_cast<std::uint64_t>(dictionary.size()), 1, &offset_count) ||
      total > static_cast<std::uint64_t>(INT64_MAX)) {
    return err(length_error());
  }

  StringArray step;
  step.string_data.reserve(total);
  std::vector<std::int64_t> offsets;
  offsets.reserve(offset_count);
  // The leading 0 makes one offset more than there are texts: "AB" and "C" become "ABC" with
  // offsets 0, 2, 3.
  offsets.push_back(0);
  for (const auto& entry : dictionary) {
    step.string_data.append(entry.key);
    offsets.push_back(static_cast<std::int64_t>(step.string_data.size()));
  }

  auto indices = encode_integers(encoder_.indices().widened());
  if (!indices) return err(std::move(indices).error());
  auto encoded_offsets = encode_integers(offsets);
  if (!encoded_offsets) return err(std::move(encoded_offsets).error());

  EncodedData index_data = std::move(indices).value();
  EncodedData offset_data = std::move(encoded_offsets).value();
  step.data_encoding = std::move(index_data.encoding);
  step.offset_encoding = std::move(offset_data.encoding);
  step.offsets = std::move(offset_data.data);

  EncodedData data;
  data.encoding.push_back(std::move(step));
  // The column's data is the encoded indices; the joined texts and the offsets travel inside the
  // encoding step.
  data.data = std::move(index_data.data);

  auto mask = encode_mask(mask_);
  if (!mask) return err(std::move(mask).error());
  return document::EncodedColumn{std::string(name_), std::move(data), std::move(mask).value()};
}

}  // namespace trevanix::bcif::writer
