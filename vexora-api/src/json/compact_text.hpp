// The compact text that held JSON values keep: no whitespace, strings escaped
// exactly as the writer escapes them (so two strings are equal exactly when
// their escaped bytes are), numbers as their input tokens. The text is made
// by the reader or by JsonValue's constructors and is well-formed by
// construction, so the walks here check nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vexora/api/json/value.hpp"

namespace vexora::api {

// The children of an array or object made in code.
struct JsonValue::Built {
  bool object = false;
  std::vector<JsonValue> items;
  std::vector<std::string> keys;  // objects: each key's escaped content
};

// Parses a number token whose syntax is checked into its kind and value
// (the token member is left alone); false when an f64 would overflow.
bool classify_number_token(std::string_view token, JsonNumber& number);
// Whether a token that `from_chars` found out of range is too large (true)
// or too small (false).
bool magnitude_at_least_one(std::string_view token);

namespace compact {

// One past the closing quote of the string whose opening quote is at `pos`.
std::size_t string_end(std::string_view text, std::size_t pos);
// One past the value that starts at `pos`; containers are passed by counting
// brackets, not by recursion.
std::size_t value_end(std::string_view text, std::size_t pos);
// Appends the decoded bytes of an escaped string's content (without quotes).
void decode(std::string_view escaped, std::string& out);
// Orders two escaped contents by their decoded bytes: negative, zero or
// positive.
int compare_decoded(std::string_view a, std::string_view b);

}  // namespace compact

// The tokens of a value in document order, through containers made in code
// and compact text alike, with an explicit stack: the one traversal that
// writing and comparing share.
class JsonWalk {
 public:
  enum class Event : std::uint8_t {
    begin_array,
    end_array,
    begin_object,
    end_object,
    key,
    null,
    boolean,
    number,
    string,
    compact,
    done,
  };

  // With `whole_text`, a value held as compact text is given as one
  // `compact` event (its text in `token`) rather than token by token.
  explicit JsonWalk(const JsonValue& root, bool whole_text = false);
  Event next();
  // Of the last event: a key's or string's escaped content, a number's
  // token, "true" or "false", or a whole compact text.
  std::string_view token() const { return token_; }

 private:
  struct Frame {
    const JsonValue::Built* built = nullptr;  // a container made in code, or
    std::string_view text;                    // compact text walked in order
    std::size_t pos = 0;                      // the next child (made in code) or byte (text)
    bool opened = false;
    bool key_given = false;
  };
  void push(const JsonValue& value);

  std::vector<Frame> stack_;
  std::string_view token_;
  bool whole_text_ = false;
};

}  // namespace vexora::api
