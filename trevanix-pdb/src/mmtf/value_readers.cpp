/*
 * Turns single MessagePack tokens into text, numbers and bytes, and map keys into field indexes.
 * The text and number readers work from the head alone and take the reader only to fit the call
 * that read_list makes for each element. read_binary and resolve_key do pull tokens, so their
 * callers must have the reader placed right after the head, or at a key. Much of the branching
 * chooses which error a bad value gets.
 */
#include "mmtf/value_readers.hpp"

#include <limits>

namespace trevanix::pdb::mmtf::detail {

namespace {

// Bytes the binary reader reserves for an array of integers before the
// elements arrive: a false count must not force a large allocation.
constexpr std::size_t kBinaryArrayReserve = 4096;

// Strs, bins, containers and extension values where a number is due are
// reported by their marker, not by their value.
bool reported_by_marker(mp::Kind kind) {
  switch (kind) {
    case mp::Kind::Str:
    case mp::Kind::Bin:
    case mp::Kind::Array:
    case mp::Kind::Map:
    case mp::Kind::Ext: return true;
    default: return false;
  }
}

}  // namespace

mp::Error type_error(const mp::Token& head, std::string_view expected) {
  if (head.kind == mp::Kind::Str) {
    if (auto bad = mp::validate_utf8(head.bytes)) return mp::invalid_utf8(*bad);
  }
  return mp::invalid_type(head.describe(), expected);
}

// The marker and form follow the MessagePack encoding of the same number: 127 is a positive fixint
// whose marker is the byte itself, while 128 needs the uint 8 form.
mp::Token byte_token(std::uint8_t byte) {
  mp::Token t;
  t.kind = mp::Kind::Int;
  t.marker = byte <= 0x7F ? byte : 0xCC;
  t.int_form = byte <= 0x7F ? mp::IntForm::PosFixint : mp::IntForm::U8;
  t.uint = byte;
  return t;
}

// Str and bin are both accepted and copied out, but bytes that are not UTF-8 fail differently: a
// str reports the UTF-8 error, a bin an invalid value.
DecodeResult<std::string> read_text(mp::Reader&, const mp::Token& head) {
  if (head.kind == mp::Kind::Str) {
    if (auto bad = mp::validate_utf8(head.bytes)) return err(mp::invalid_utf8(*bad));
    return std::string(mp::as_text(head.bytes));
  }
  if (head.kind == mp::Kind::Bin) {
    if (!mp::is_utf8(head.bytes)) {
      return err(mp::invalid_value("byte array", mp::expected::kString));
    }
    return std::string(mp::as_text(head.bytes));
  }
  return err(type_error(head, mp::expected::kString));
}

DecodeResult<std::int32_t> read_i32(mp::Reader&, const mp::Token& head) {
  if (head.kind == mp::Kind::Int) {
    const auto v = head.as_i64();
    // The range is tested before the cast, which would otherwise change the number: 2147483647
    // passes and 2147483648 is an invalid value. Floats are not converted and end in the invalid
    // type below.
    if (v && *v >= std::numeric_limits<std::int32_t>::min() &&
        *v <= std::numeric_limits<std::int32_t>::max()) {
      return static_cast<std::int32_t>(*v);
    }
    return err(mp::invalid_value(head.describe(), mp::expected::kI32));
  }
  if (reported_by_marker(head.kind)) return err(mp::wrong_marker(mp::marker_name(head)));
  return err(mp::invalid_type(head.describe(), mp::expected::kI32));
}

DecodeResult<float> read_f32(mp::Reader&, const mp::Token& head) {
  switch (head.kind) {
    case mp::Kind::F32:
    case mp::Kind::F64: return static_cast<float>(head.real);
    case mp::Kind::Int:
      // The sign form decides which member holds the number. Large integers round to the nearest
      // float, so 16777217 becomes 16777216.
      return head.is_unsigned_form() ? static_cast<float>(head.uint)
                                     : static_cast<float>(head.sint);
    default: break;
  }
  if (reported_by_marker(head.kind)) return err(mp::wrong_marker(mp::marker_name(head)));
  return err(mp::invalid_type(head.describe(), mp::expected::kF32));
}

DecodeResult<BinaryField> read_binary(mp::Reader& reader, const mp::Token& head) {
  // A str is taken as raw bytes here, with no UTF-8 check.
  if (head.kind == mp::Kind::Bin || head.kind == mp::Kind::Str) {
    return BinaryField(head.bytes.begin(), head.bytes.end());
  }
  if (head.kind != mp::Kind::Array) {
    return err(mp::invalid_type(head.describe(), mp::expected::kByteArray));
  }
  BinaryField out;
  // A count of 100 reserves 100, and a count of 1000000 reserves 4096 and lets the vector grow as
  // elements really arrive.
  out.reserve(std::min<std::size_t>(head.count, kBinaryArrayReserve));
  for (std::uint32_t i = 0; i < head.count; ++i) {
    auto element = reader.next();
    if (!element) return err(std::move(element).error());
    if (element->kind == mp::Kind::Int) {
      const auto v = element->as_u64();
      // Each element must fit one byte: 255 is kept, 256 fails the whole field.
      if (!v || *v > 0xFF) return err(mp::invalid_value(element->describe(), mp::expected::kU8));
      out.push_back(static_cast<std::uint8_t>(*v));
      continue;
    }
    if (reported_by_marker(element->kind)) {
      return err(mp::wrong_marker(mp::marker_name(*element)));
    }
    return err(mp::invalid_type(element->describe(), mp::expected::kU8));
  }
  reader.leave();
  return out;
}

// The outer result tells whether the key could be read, the inner optional whether it names a
// field. An empty optional is not an error, and the key's value is still unread when this returns.
DecodeResult<std::optional<std::size_t>> resolve_key(mp::Reader& reader,
                                                     std::span<const std::string_view> keys) {
  auto key = reader.next();
  if (!key) return err(std::move(key).error());
  if (key->kind == mp::Kind::Str || key->kind == mp::Kind::Bin) {
    const std::string_view text = mp::as_text(key->bytes);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == text) return std::optional<std::size_t>(i);
    }
    return std::optional<std::size_t>();
  }
  if (key->is_unsigned_form()) {
    // With 4 keys, 3 resolves to the last field and 4 is treated as an unknown key.
    if (key->uint < keys.size()) return std::optional<std::size_t>(key->uint);
    return std::optional<std::size_t>();
  }
  return err(mp::invalid_type(key->describe(), mp::expected::kFieldIdentifier));
}

}  // namespace trevanix::pdb::mmtf::detail
