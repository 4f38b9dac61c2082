/*
 * Collects one integer column and encodes its values and mask together, stopping at the first
 * failure. finish works only on an expiring builder, because it empties it.
 */
#include "trevanix/bcif/writer/integer_column.hpp"

#include <string>

namespace trevanix::bcif::writer {

using trevanix::core::err;

IntegerColumnBuilder::IntegerColumnBuilder(std::string_view name, std::uint64_t expected_rows)
    : mask_(expected_rows), name_(name) {
  values_.reserve(expected_rows);
}

EncodeResult<document::EncodedColumn> IntegerColumnBuilder::finish() && {
  auto data = encode_integers(values_);
  if (!data) return err(std::move(data).error());
  // Swapping frees the values' storage before the mask is encoded.
  std::vector<std::int64_t>().swap(values_);
  auto mask = encode_mask(mask_);
  if (!mask) return err(std::move(mask).error());
  return document::EncodedColumn{std::string(name_), std::move(data).value(), std::move(mask).value()};
}

}  // namespace trevanix::bcif::writer
