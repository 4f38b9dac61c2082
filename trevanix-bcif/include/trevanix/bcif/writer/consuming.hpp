// Single-use wrappers of the values the file writer streams. Writing one
// takes its value out, writes it and frees it at once, so every encoded
// buffer is released as soon as its bytes are in the output; writing an
// emptied wrapper again is an error, never a silent duplicate.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "trevanix/bcif/writer/encoded_category.hpp"
#include "trevanix/bcif/writer/encoding_record.hpp"

namespace trevanix::bcif::writer {

template <class T>
class Consuming {
 public:
  explicit Consuming(T value) : value_(std::move(value)) {}

  // The value, leaving the wrapper empty; none when it was taken before.
  // Taking through a const reference lets a writer holding a read-only
  // view of the file still release each buffer as it goes.
  std::optional<T> take() const {
    std::optional<T> out = std::move(value_);
    value_.reset();
    return out;
  }
  bool empty() const { return !value_.has_value(); }

 private:
  mutable std::optional<T> value_;
};

inline constexpr std::string_view kValueAlreadySerialized = "encoded value was already serialized";
inline constexpr std::string_view kSequenceAlreadySerialized = "encoded sequence was already serialized";
inline constexpr std::string_view kMetadataAlreadySerialized = "BinaryCIF metadata was already serialized";

namespace detail {
inline trevanix::core::Err<WriteError> already(std::string_view text) {
  return trevanix::core::err(WriteError{std::string(text)});
}
}  // namespace detail

template <class Sink>
WriteResult<void> serialize(Serializer<Sink>& s, const Consuming<EncodedData>& wrapper) {
  std::optional<EncodedData> value = wrapper.take();
  if (!value) return detail::already(kValueAlreadySerialized);
  return serialize_encoded_data(s, *value);
}

// A column: "name", "data" and, only when it has one, "mask".
template <class Sink>
WriteResult<void> serialize(Serializer<Sink>& s, const Consuming<document::EncodedColumn>& wrapper) {
  std::optional<document::EncodedColumn> column = wrapper.take();
  if (!column) return detail::already(kValueAlreadySerialized);
  const bool has_mask = column->mask.has_value();
  WriteResult<void> r = s.record(has_mask ? 3 : 2);
  if (r) r = s.key("name");
  if (r) r = s.str(column->name);
  if (r) r = s.key("data");
  if (r) r = serialize(s, Consuming<EncodedData>(std::move(column->data)));
  if (r && has_mask) {
    r = s.key("mask");
    if (r) r = serialize(s, Consuming<EncodedData>(std::move(*column->mask)));
  }
  return r;
}

// A category's column list: its array header, then each column, each freed
// once written.
template <class Sink>
WriteResult<void> serialize(Serializer<Sink>& s, const Consuming<std::vector<document::EncodedColumn>>& wrapper) {
  std::optional<std::vector<document::EncodedColumn>> columns = wrapper.take();
  if (!columns) return detail::already(kSequenceAlreadySerialized);
  if (auto r = s.array_header(columns->size()); !r) return r;
  for (document::EncodedColumn& column : *columns) {
    if (auto r = serialize(s, Consuming<document::EncodedColumn>(std::move(column))); !r) return r;
  }
  return {};
}

// A category: "name", "rowCount", "columns".
template <class Sink>
WriteResult<void> serialize(Serializer<Sink>& s, const Consuming<EncodedCategory>& wrapper) {
  std::optional<EncodedCategory> category = wrapper.take();
  if (!category) return detail::already(kValueAlreadySerialized);
  WriteResult<void> r = s.record(3);
  if (r) r = s.key("name");
  if (r) r = s.str(category->name);
  if (r) r = s.key("rowCount");
  if (r) r = s.uint(category->row_count);
  if (r) r = s.key("columns");
  if (r) r = serialize(s, Consuming<std::vector<document::EncodedColumn>>(std::move(category->columns)));
  return r;
}

// The metadata categories of a block, one after another, without a header
// of their own: they open the block's category array.
template <class Sink>
WriteResult<void> serialize(Serializer<Sink>& s, const Consuming<std::vector<EncodedCategory>>& wrapper) {
  std::optional<std::vector<EncodedCategory>> categories = wrapper.take();
  if (!categories) return detail::already(kMetadataAlreadySerialized);
  for (EncodedCategory& category : *categories) {
    if (auto r = serialize(s, Consuming<EncodedCategory>(std::move(category))); !r) return r;
  }
  return {};
}

}  // namespace trevanix::bcif::writer
