// The texts of JSON refusals shared by every record reader of the scene side.
// They are user-visible (Python exception messages) and fixed word for word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace vexora::api::json_text {

inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListComma = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectComma = "expected `,` or `}`";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidUnicode = "invalid unicode code point";
inline constexpr std::string_view kControlInString =
    "control character (\\u0000-\\u001F) found while parsing a string";

std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);
std::string invalid_type(std::string_view met, std::string_view expected);
std::string invalid_value(std::string_view met, std::string_view expected);
std::string invalid_length(std::uint64_t length, std::string_view expected);
// The expected part for an over-long sequence: "1 element in sequence",
// "{n} elements in sequence" otherwise.
std::string in_sequence(std::size_t n);
// "unknown variant `x`, expected `A`", "... expected `A` or `B`", or
// "... expected one of `A`, `B`, `C`".
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants);
inline std::string unknown_variant(std::string_view name,
                                   std::initializer_list<std::string_view> variants) {
  return unknown_variant(name, std::span<const std::string_view>(variants.begin(), variants.size()));
}

}  // namespace vexora::api::json_text
