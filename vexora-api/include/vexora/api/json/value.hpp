// JsonValue: one already parsed JSON value. Tagged records hold their members
// as parsed values until the tag is known; `extensions` keep arbitrary values.
// A number keeps its source token, so a reader that wants an f32 rounds once
// from the decimal text rather than twice through an f64.
//
// A value read from text is kept as its compact text (no whitespace, strings
// escaped as the writer escapes them, numbers as written in the input) and
// parsed again when asked for, so holding a value costs about its own size;
// the children a view hands out share that text. Arrays and objects made in
// code hold their children in a shared list instead. Values are immutable,
// so copies share everything and copying costs the same at any size.
// Writing, comparing and releasing walk a value without recursion, so a
// value made in code may nest to any depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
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

class JsonItems;
class JsonMembers;
class JsonReader;
class JsonWalk;

class JsonValue {
 public:
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object };
  using Member = std::pair<std::string, JsonValue>;

  JsonValue() = default;
  JsonValue(const JsonValue&) = default;
  JsonValue(JsonValue&&) noexcept = default;
  JsonValue& operator=(const JsonValue&) = default;
  JsonValue& operator=(JsonValue&&) noexcept = default;
  ~JsonValue();

  static JsonValue null() { return JsonValue(); }
  static JsonValue boolean(bool b);
  // Holds the number's token; a number made in code without one holds its
  // canonical digits (a non-finite f64 has none and is held as null, the way
  // the writer has always written it).
  static JsonValue number(const JsonNumber& n);
  static JsonValue string(std::string_view s);
  static JsonValue array(std::vector<JsonValue> items);
  // Members in the order given; the caller decides whether keys repeat.
  static JsonValue object(std::vector<Member> members);

  Kind kind() const;
  bool is_null() const { return kind() == Kind::null; }
  bool as_bool() const;
  // Parsed from the held token on each call.
  JsonNumber as_number() const;
  // Escapes decoded on each call.
  std::string as_string() const;
  // Views of an array's elements and an object's members in stored order;
  // empty for other kinds. Each element or member is made when reached.
  JsonItems items() const;
  JsonMembers members() const;

  // Same kinds in the same order with equal scalars: numbers by their value
  // (JsonNumber's equality), strings and keys by their bytes.
  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  friend class JsonItems;
  friend class JsonMembers;
  friend class JsonReader;
  friend class JsonWalk;
  struct Built;

  JsonValue(std::shared_ptr<const std::string> text, std::size_t begin, std::size_t end)
      : text_(std::move(text)), begin_(begin), end_(end) {}
  // Adopts a whole compact text.
  static JsonValue from_text(std::string text);
  // The compact text of a value read or made as a scalar ("null" for the
  // default value); empty for a container made in code.
  std::string_view text() const;

  // Compact text and this value's span of it, or (containers made in code)
  // the shared list of children.
  std::shared_ptr<const std::string> text_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::shared_ptr<Built> built_;
};

// The elements of an array, in order. Elements are found by walking the
// text, so `size` and `operator[]` cost the length of what they pass over;
// read elements in one pass where there may be many.
class JsonItems {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = JsonValue;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = JsonValue;

    iterator() = default;
    JsonValue operator*() const;
    iterator& operator++();
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.pos_ == b.pos_; }

   private:
    friend class JsonItems;
    const JsonValue* array_ = nullptr;
    std::size_t pos_ = 0;   // index (made in code) or offset of the element
    std::size_t next_ = 0;  // offset one past the element
  };

  iterator begin() const;
  iterator end() const;
  std::size_t size() const;
  bool empty() const { return begin() == end(); }
  JsonValue front() const { return *begin(); }
  JsonValue operator[](std::size_t i) const;

 private:
  friend class JsonValue;
  explicit JsonItems(const JsonValue& array) : array_(array) {}
  JsonValue array_;  // null for a value that is not an array
};

// The members of an object, in stored order, each with its key decoded.
class JsonMembers {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = JsonValue::Member;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = JsonValue::Member;

    iterator() = default;
    JsonValue::Member operator*() const;
    iterator& operator++();
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.pos_ == b.pos_; }

   private:
    friend class JsonMembers;
    const JsonValue* object_ = nullptr;
    std::size_t pos_ = 0;    // index (made in code) or offset of the key
    std::size_t value_ = 0;  // offset of the member's value
    std::size_t next_ = 0;   // offset one past the value
  };

  iterator begin() const;
  iterator end() const;
  std::size_t size() const;
  bool empty() const { return begin() == end(); }
  JsonValue::Member front() const { return *begin(); }
  JsonValue::Member operator[](std::size_t i) const;

 private:
  friend class JsonValue;
  explicit JsonMembers(const JsonValue& object) : object_(object) {}
  JsonValue object_;  // null for a value that is not an object
};

// How refusals name the value met: null, boolean `true`, integer `5`,
// floating point `1.5` (f64 float text), string "abc", sequence, map.
std::string describe(const JsonValue& value);
std::string describe(const JsonNumber& number);

}  // namespace vexora::api
