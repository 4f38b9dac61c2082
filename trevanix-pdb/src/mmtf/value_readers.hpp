// The value readers shared by the File, Group and Entity records: each reads
// exactly one MessagePack value (whose header the caller has already taken)
// and fails with the decoder's own texts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trevanix/bcif/msgpack/reader.hpp"
#include "trevanix/pdb/mmtf/schema.hpp"

namespace trevanix::pdb::mmtf::detail {

namespace mp = bcif::msgpack;
using core::err;

// The invalid-type text for `head`, except that a str holding bytes that
// are not UTF-8 reports the UTF-8 failure instead.
mp::Error type_error(const mp::Token& head, std::string_view expected);

// An unsigned integer token for one byte of a bin value read as a list.
mp::Token byte_token(std::uint8_t byte);

DecodeResult<std::string> read_text(mp::Reader& reader, const mp::Token& head);
DecodeResult<std::int32_t> read_i32(mp::Reader& reader, const mp::Token& head);
DecodeResult<float> read_f32(mp::Reader& reader, const mp::Token& head);
DecodeResult<BinaryField> read_binary(mp::Reader& reader, const mp::Token& head);

// Reads a map key and resolves it against `keys`: a str or bin compares its
// bytes, an unsigned-form integer is a field index; none for a key that
// names no field. Any other key is an invalid type.
DecodeResult<std::optional<std::size_t>> resolve_key(mp::Reader& reader,
                                                     std::span<const std::string_view> keys);

// A list of T: an array whose elements `read_element` reads, or a bin whose
// bytes are handed to `read_element` as unsigned integers. Room is reserved
// from the declared count only up to the reader's cap.
template <class T, class ReadElement>
DecodeResult<std::vector<T>> read_list(mp::Reader& reader, const mp::Token& head,
                                       ReadElement&& read_element) {
  std::vector<T> out;
  if (head.kind == mp::Kind::Array) {
    out.reserve(reader.reserve_hint(head.count, sizeof(T)));
    for (std::uint32_t i = 0; i < head.count; ++i) {
      auto element = reader.next();
      if (!element) return err(std::move(element).error());
      auto value = read_element(reader, *element);
      if (!value) return err(std::move(value).error());
      out.push_back(std::move(*value));
    }
    reader.leave();
    return out;
  }
  if (head.kind == mp::Kind::Bin) {
    out.reserve(std::min(head.bytes.size(), mp::kReserveCapBytes / sizeof(T)));
    for (const std::uint8_t byte : head.bytes) {
      auto value = read_element(reader, byte_token(byte));
      if (!value) return err(std::move(value).error());
      out.push_back(std::move(*value));
    }
    return out;
  }
  return err(type_error(head, mp::expected::kSequence));
}

inline DecodeResult<std::vector<std::int32_t>> read_i32_list(mp::Reader& reader,
                                                            const mp::Token& head) {
  return read_list<std::int32_t>(reader, head, read_i32);
}
inline DecodeResult<std::vector<float>> read_f32_list(mp::Reader& reader, const mp::Token& head) {
  return read_list<float>(reader, head, read_f32);
}
inline DecodeResult<std::vector<std::string>> read_text_list(mp::Reader& reader,
                                                            const mp::Token& head) {
  return read_list<std::string>(reader, head, read_text);
}

}  // namespace trevanix::pdb::mmtf::detail
