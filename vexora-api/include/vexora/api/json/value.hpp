// JsonValue: one already parsed JSON value. Tagged records hold their members
// as parsed values until the tag is known; `extensions` keep arbitrary values.
// A number keeps its source token, so a reader that wants an f32 rounds once
// from the decimal text rather than twice through an f64.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vexora::api {

struct JsonNumber {
  // Integers without fraction or exponent are u64 when non-negative and i64
  // when negative; "-0", fractions, exponents and integers beyond those
  // ranges are f64.
  enum class Kind : std::uint8_t { u64, i64, f64 };
  Kind kind = Kind::u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string token;  // the number exactly as written

  // Equal when the same kind holds the same value; the spelling does not count.
  friend bool operator==(const JsonNumber& a, const JsonNumber& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
      case Kind::u64:
        return a.u == b.u;
      case Kind::i64:
        return a.i == b.i;
      case Kind::f64:
        break;
    }
    return a.f == b.f;
  }
};

class JsonValue {
 public:
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object };
  using Member = std::pair<std::string, JsonValue>;

  JsonValue() = default;
  static JsonValue null() { return JsonValue(); }
  static JsonValue boolean(bool b);
  static JsonValue number(JsonNumber n);
  static JsonValue string(std::string s);
  static JsonValue array(std::vector<JsonValue> items);
  // Members in the order given; the caller decides whether keys repeat.
  static JsonValue object(std::vector<Member> members);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::null; }
  bool as_bool() const { return boolean_; }
  const JsonNumber& as_number() const { return number_; }
  const std::string& as_string() const { return text_; }
  const std::vector<JsonValue>& items() const { return items_; }
  const std::vector<Member>& members() const { return members_; }
  std::vector<JsonValue>& items() { return items_; }
  std::vector<Member>& members() { return members_; }

  friend bool operator==(const JsonValue&, const JsonValue&) = default;

 private:
  Kind kind_ = Kind::null;
  bool boolean_ = false;
  JsonNumber number_;
  std::string text_;
  std::vector<JsonValue> items_;
  std::vector<Member> members_;
};

// How refusals name the value met: null, boolean `true`, integer `5`,
// floating point `1.5` (f64 float text), string "abc", sequence, map.
std::string describe(const JsonValue& value);
std::string describe(const JsonNumber& number);

}  // namespace vexora::api
