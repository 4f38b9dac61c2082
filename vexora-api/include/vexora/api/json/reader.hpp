// JsonReader: the one-pass JSON text reader of the scene side. Record readers
// drive it token by token (objects, arrays, typed scalars), hold members as
// parsed values when a tag may come late, and skip unknown members without
// building anything.
//
// Positions: every refusal carries the line (from 1) and the 1-based byte
// column of the last byte consumed or examined (column 0 when none was).
// Nesting: objects and arrays read into a value share a budget of 128 per
// reader, so 127 levels nest and the 128th fails with "recursion limit
// exceeded". Skipped values are walked iteratively and have no depth limit.
// Strings: the input is UTF-8, so a string (read or skipped) holding a byte
// sequence that is not well-formed UTF-8 fails with "invalid unicode code
// point" at the first byte that cannot continue it; nothing read can make
// the writer emit bytes that are not UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "trevanix/core/result.hpp"
#include "vexora/api/json/value.hpp"
#include "vexora/api/json_error.hpp"

namespace vexora::api {

template <class T>
using JsonResult = trevanix::core::Result<T, JsonError>;

// What an f32 field does with a number whose nearest f32 is infinite: the
// scene document's own fields refuse it, expression and representation
// values keep the infinity for validation to report.
enum class F32Overflow : std::uint8_t { infinity, refuse };

class JsonReader {
 public:
  static constexpr int kNestingBudget = 128;

  // The reader views the text; it must outlive the reader.
  explicit JsonReader(std::string_view text) : text_(text) {}
  explicit JsonReader(const char* text) : text_(text) {}
  explicit JsonReader(std::string&&) = delete;

  // --- Errors -------------------------------------------------------------
  // `message` at the last byte consumed or examined.
  JsonError error(std::string_view message) const;
  // Gives an error raised without position (a refusal from a held value)
  // the position this reader has reached; positioned errors pass unchanged.
  JsonError located(JsonError error) const;
  // Refuses the upcoming value as the wrong type: "invalid type: {met},
  // expected {expected}". Scalars are read to describe them; a syntax error
  // met on the way is returned instead.
  JsonError invalid_type(std::string_view expected);

  // --- Tokens -------------------------------------------------------------
  // Skips whitespace and shows the next byte, or nothing at the end.
  std::optional<char> peek();
  // Skips whitespace and shows the byte that starts the next value; the end
  // of the text fails with "EOF while parsing a value".
  JsonResult<char> peek_value();
  // Only whitespace may follow; anything else is "trailing characters".
  JsonResult<void> finish();

  // --- Objects and arrays read into a value --------------------------------
  // Consumes the `{` just peeked and takes one unit of the nesting budget.
  JsonResult<void> enter_object();
  // Moves to the next member: true with the reader before the key's opening
  // quote, false after the closing `}` (the unit given back). `first` starts
  // true for each object and is kept by the caller.
  JsonResult<bool> next_member(bool& first);
  // Reads a member key (escapes decoded) and the colon after it.
  JsonResult<std::string> read_key();
  // Reads a member key without its colon, so a refusal of the key (a
  // repeated field) is placed at the key itself; `read_colon` follows.
  JsonResult<std::string> read_key_name();
  JsonResult<void> read_colon();
  // Reads a member key holding an unsigned integer in quotes ("17"), the
  // key form of ids, and the colon after it.
  JsonResult<std::uint64_t> read_u64_key();
  // Consumes the `[` just peeked and takes one unit of the nesting budget.
  JsonResult<void> enter_array();
  // Moves to the next element: true with the reader before it, false after
  // the closing `]` (the unit given back).
  JsonResult<bool> next_element(bool& first);
  // A fixed-length array form has read its last element: the `]` must
  // follow ("trailing characters" for a further element).
  JsonResult<void> close_array(bool& first);

  // --- Scalars --------------------------------------------------------------
  // Reads `null` and answers true, or answers false and reads nothing.
  JsonResult<bool> take_null();
  JsonResult<bool> read_bool();
  // A JSON string with escapes decoded; other values are refused as the
  // wrong type with `expected` (default "a string").
  JsonResult<std::string> read_string(std::string_view expected = "a string");
  // null as none, else a string.
  JsonResult<std::optional<std::string>> read_optional_string();
  JsonResult<std::uint64_t> read_u64();
  // An integer from 0 to 255; other numbers are refused as u8 values.
  JsonResult<std::uint8_t> read_u8();
  JsonResult<float> read_f32(F32Overflow overflow);
  JsonResult<double> read_f64();
  // Reads the number token just peeked (`-` or a digit).
  JsonResult<JsonNumber> read_number();

  // --- Whole values ---------------------------------------------------------
  // A value held for a later typed read: objects keep their members in text
  // order, repeated keys included. It is held as its compact text, read in
  // one pass without recursion (the nesting budget still applies).
  JsonResult<JsonValue> read_held();
  // A free value (`extensions`): objects keep their keys in byte order, a
  // repeated key keeps its later value.
  JsonResult<JsonValue> read_free();
  // Reads a well-formed value of any depth and discards it.
  JsonResult<void> skip_value();

  // Byte offset of the next unread byte.
  std::size_t offset() const { return pos_; }

 private:
  enum class Hold : std::uint8_t { held, free };

  bool at_end() const { return pos_ >= text_.size(); }
  char look() {
    if (examined_ < pos_ + 1) examined_ = pos_ + 1;
    return text_[pos_];
  }
  void advance() {
    ++pos_;
    if (examined_ < pos_) examined_ = pos_;
  }
  void skip_whitespace();
  JsonResult<void> take_unit();
  void give_unit() { ++budget_; }
  JsonResult<void> expect_literal(std::string_view word);
  JsonResult<void> expect_colon();
  JsonResult<void> scan_number_syntax();
  // Reads (into `out`) or skips one string token.
  JsonResult<void> scan_string_token(std::string* out);
  // Consumes one non-ASCII UTF-8 sequence starting at the next byte.
  JsonResult<void> take_utf8_sequence();
  JsonResult<std::string> read_string_token();
  JsonResult<void> skip_string_token();
  JsonResult<void> read_escape(std::string* out);
  JsonResult<JsonValue> read_value(Hold hold);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t examined_ = 0;  // one past the last byte consumed or examined
  int budget_ = kNestingBudget;
};

// --- Typed reads of held values -------------------------------------------
// Refusals have no position; the text reader that asked for the read adds
// its own (`JsonReader::located`).
JsonError json_error(std::string message);
JsonResult<std::uint64_t> held_u64(const JsonValue& value);
JsonResult<float> held_f32(const JsonValue& value, F32Overflow overflow);
JsonResult<std::string> held_string(const JsonValue& value);
JsonResult<std::optional<std::string>> held_optional_string(const JsonValue& value);
JsonResult<bool> held_bool(const JsonValue& value);
JsonResult<std::uint8_t> held_u8(const JsonValue& value);
// The u64 check of a number already read.
JsonResult<std::uint64_t> number_u64(const JsonNumber& number);
// The u8 range check of a number already read.
JsonResult<std::uint8_t> number_u8(const JsonNumber& number);
// The nearest f32 of a number, rounded once from its decimal token.
JsonResult<float> number_f32(const JsonNumber& number, F32Overflow overflow);

}  // namespace vexora::api
