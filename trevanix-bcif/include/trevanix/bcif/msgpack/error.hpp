// The MessagePack reader's error value: one text, shown to users as the
// message of a finding, so every template here is fixed wording.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "trevanix/bcif/msgpack/utf8.hpp"

namespace trevanix::bcif::msgpack {

struct Error {
  std::string text;
  friend bool operator==(const Error&, const Error&) = default;
};

// Texts that name what a reader wanted.
namespace expected {
inline constexpr std::string_view kU8 = "u8";
inline constexpr std::string_view kU32 = "u32";
inline constexpr std::string_view kI32 = "i32";
inline constexpr std::string_view kI64 = "i64";
inline constexpr std::string_view kF32 = "f32";
inline constexpr std::string_view kF64 = "f64";
inline constexpr std::string_view kUsize = "usize";
inline constexpr std::string_view kFieldIdentifier = "field identifier";
inline constexpr std::string_view kSequence = "a sequence";
inline constexpr std::string_view kString = "a string";
inline constexpr std::string_view kBoolean = "a boolean";
inline constexpr std::string_view kByteArray = "byte array";
}  // namespace expected

// "IO error while reading marker: failed to fill whole buffer".
Error eof_at_marker();
// "IO error while reading data: failed to fill whole buffer": the input ends
// inside a length prefix, a number or an extension header.
Error eof_in_fixed();
// "IO error while reading data: unexpected end of file": a str, bin or ext
// declares more bytes than remain.
Error eof_in_payload();
// "wrong msgpack marker {name}".
Error wrong_marker(std::string_view name);
Error depth_limit_exceeded();

// "invalid type: {unexpected}, expected {expected}"; `unexpected` is a value
// description (see Scalar::describe).
Error invalid_type(std::string_view unexpected, std::string_view expected);
// "invalid value: {unexpected}, expected {expected}".
Error invalid_value(std::string_view unexpected, std::string_view expected);
// "invalid length {len}, expected {expected}".
Error invalid_length(std::uint64_t len, std::string_view expected);
// "array had incorrect length, expected {n}".
Error incorrect_array_length(std::uint64_t n);
// "missing field `{name}`".
Error missing_field(std::string_view name);
// "duplicate field `{name}`".
Error duplicate_field(std::string_view name);
// "unknown variant `{name}`, expected one of `A`, `B`, ...".
Error unknown_variant(std::string_view name, std::span<const std::string_view> variants);
// "string found to be invalid utf8: {detail}".
Error invalid_utf8(const Utf8Error& detail);

// Value descriptions for the first placeholder of the invalid-type and
// invalid-value texts.
std::string describe_integer(std::uint64_t value);
std::string describe_integer(std::int64_t value);
std::string describe_float(double value);
std::string describe_string(std::string_view text);

}  // namespace trevanix::bcif::msgpack
