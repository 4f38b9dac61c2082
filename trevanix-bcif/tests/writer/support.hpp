// Helpers shared by the writer tests: serialising records into bytes and
// decoding what the writer produced with the reader's own decoder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "trevanix/bcif/codec/decode.hpp"
#include "trevanix/bcif/writer/encoded_column.hpp"
#include "trevanix/bcif/writer/encoding_record.hpp"

namespace writer_test {

using trevanix::bcif::EncodedData;
using trevanix::bcif::Encoding;
using trevanix::bcif::writer::ByteVectorSink;
using trevanix::bcif::writer::RecordForm;
using trevanix::bcif::writer::Serializer;

using Bytes = std::vector<std::uint8_t>;

// Serialises one record through a sink over a local vector. A failure is recorded by EXPECT
// without stopping, so the caller then gets whatever bytes had been written.
inline Bytes written(const EncodedData& value, RecordForm form) {
  Bytes out;
  ByteVectorSink sink(out);
  Serializer<ByteVectorSink> s(sink, form);
  EXPECT_TRUE(trevanix::bcif::writer::serialize_encoded_data(s, value).ok());
  return out;
}

// Concatenates byte groups and texts: cat({0x92}, "ByteArray", ...).
class Cat {
 public:
  // Every appender returns the object itself, so calls chain in byte order, and the result is read
  // straight from `out`. No length or header is added; callers supply those bytes themselves.
  Cat& b(std::initializer_list<std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Cat& s(std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
    return *this;
  }
  Cat& raw(const Bytes& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Bytes out;
};

// Returns 0 after recording a failure when the size cannot be computed.
inline std::uint64_t size_of(const EncodedData& value) {
  auto size = trevanix::bcif::writer::compact_size(value);
  EXPECT_TRUE(size.ok());
  return size.ok() ? *size : 0;
}

inline trevanix::bcif::codec::Decoded decoded(const EncodedData& value, std::uint64_t rows) {
  using trevanix::bcif::codec::Stage;
  // Starts from the raw bytes and lets the reader undo the encoding list, so the writer is checked
  // against the reader's decoder.
  auto r = trevanix::bcif::codec::decode_stage(Stage::bytes(value.data), value.encoding, rows);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  // gtest's ASSERT macros need a function returning void, so a failed decode is recorded above and
  // an empty integer result stands in, letting the caller carry on.
  if (!r.ok()) return trevanix::bcif::codec::Decoded{trevanix::bcif::codec::Decoded::Integers{}};
  return std::move(r).value();
}

inline std::vector<std::int64_t> decoded_integers(const EncodedData& value, std::uint64_t rows) {
  auto d = decoded(value, rows);
  // Null when the encoding decodes to something other than integers; that fails the test and
  // yields an empty list.
  const auto* v = std::get_if<trevanix::bcif::codec::Decoded::Integers>(&d.value);
  EXPECT_NE(v, nullptr) << "not integers";
  return v ? v->values : std::vector<std::int64_t>{};
}

// The decoded mask of a column, or an empty list when it has none.
inline std::vector<std::int64_t> decoded_mask(const trevanix::bcif::document::EncodedColumn& column,
                                              std::uint64_t rows) {
  // A mask over zero rows would give an empty list too, so callers that care about the difference
  // have to test `column.mask` themselves.
  if (!column.mask) return {};
  return decoded_integers(*column.mask, rows);
}

}  // namespace writer_test
