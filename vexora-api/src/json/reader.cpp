/*
 * Reads JSON text in one forward pass, either straight into typed values or into compact text held
 * by a JsonValue. Typed reads peek past whitespace, check the first byte and then scan a token.
 * Containers are read by an enter call and then `next_member` or `next_element` until it returns
 * false, with one `first` flag per container. The reader keeps its position, the extent of
 * examined bytes for placing errors, and a nesting budget. The free functions at the end convert
 * numbers and held values, and their errors carry no position.
 */
#include "vexora/api/json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "json/compact_text.hpp"
#include "vexora/api/json/messages.hpp"
#include "vexora/api/json/writer.hpp"

namespace vexora::api {
namespace {

using trevanix::core::err;
namespace text = json_text;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one to four bytes, with six payload bits in each byte after the lead: U+20AC becomes E2
// 82 AC. Nothing is checked here. The caller must have joined surrogate pairs and refused lone
// halves, or the output would not be UTF-8.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

JsonError json_error(std::string message) { return JsonError{std::move(message), 0, 0}; }

JsonError JsonReader::error(std::string_view message) const {
  JsonError e{std::string(message), 1, 0};
  if (examined_ == 0) return e;
  const std::size_t last = examined_ - 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < last; ++i) {
    if (text_[i] == '\n') {
      ++e.line;
      line_start = i + 1;
    }
  }
  e.column = last - line_start + 1;
  return e;
}

// Keeps an error that already has a position and gives any other the reader's current one, so it
// must be called before reading on.
JsonError JsonReader::located(JsonError e) const {
  if (e.line != 0) return e;
  return error(e.message);
}

void JsonReader::skip_whitespace() {
  while (!at_end() && is_whitespace(look())) advance();
}

// Skips whitespace but leaves the byte it returns unconsumed, so a repeated call gives the same
// byte.
std::optional<char> JsonReader::peek() {
  skip_whitespace();
  if (at_end()) return std::nullopt;
  return look();
}

// For places where a value must follow: the end of the text is an error here rather than an empty
// result.
JsonResult<char> JsonReader::peek_value() {
  const auto c = peek();
  if (!c) return err(error(text::kEofValue));
  return *c;
}

// Belongs after the top-level value: anything but whitespace left in the text is refused.
JsonResult<void> JsonReader::finish() {
  if (peek()) return err(error(text::kTrailingCharacters));
  return {};
}

// Takes one nesting level and fails when the budget would reach zero: a budget of 3 allows two
// open containers and refuses the third. The refused level is put back, so the budget counts only
// containers that were really entered.
JsonResult<void> JsonReader::take_unit() {
  if (--budget_ <= 0) {
    ++budget_;
    return err(error(text::kRecursionLimit));
  }
  return {};
}

// The caller has already seen the `{`. The level taken here is given back by `next_member` when it
// meets the `}`, so an entered object must be read to its end for the budget to balance.
JsonResult<void> JsonReader::enter_object() {
  if (auto r = take_unit(); !r) return r;
  advance();
  return {};
}

// Follows the same contract as `enter_object`, with `next_element` giving the level back at the
// `]`.
JsonResult<void> JsonReader::enter_array() {
  if (auto r = take_unit(); !r) return r;
  advance();
  return {};
}

// Returns true with the key's opening quote still unread, or consumes the `}` and returns false.
// `first` must start true for each object and be handed back untouched between calls, because it
// decides whether a comma is required.
JsonResult<bool> JsonReader::next_member(bool& first) {
  auto c = peek();
  if (!c) return err(error(text::kEofObject));
  if (*c == '}') {
    advance();
    give_unit();
    return false;
  }
  if (!first) {
    if (*c != ',') return err(error(text::kExpectedObjectComma));
    advance();
    c = peek();
    if (!c) return err(error(text::kEofValue));
    // After a comma a key must follow, so `{"a":1,}` is refused here instead of being taken as a
    // close.
    if (*c == '}') return err(error(text::kTrailingComma));
  }
  first = false;
  if (*c != '"') return err(error(text::kKeyMustBeString));
  return true;
}

// Works like `next_member`, but does not judge the first byte of the element; the read of the
// value does that.
JsonResult<bool> JsonReader::next_element(bool& first) {
  auto c = peek();
  if (!c) return err(error(text::kEofList));
  if (*c == ']') {
    advance();
    give_unit();
    return false;
  }
  if (!first) {
    if (*c != ',') return err(error(text::kExpectedListComma));
    advance();
    c = peek();
    if (!c) return err(error(text::kEofValue));
    if (*c == ']') return err(error(text::kTrailingComma));
  }
  first = false;
  return true;
}

// Ends an array whose expected elements have all been read. A further element is an error, and on
// success the nesting level has been given back by `next_element`.
JsonResult<void> JsonReader::close_array(bool& first) {
  auto more = next_element(first);
  if (!more) return err(std::move(more).error());
  if (*more) return err(error(text::kTrailingCharacters));
  return {};
}

JsonResult<void> JsonReader::expect_colon() {
  const auto c = peek();
  if (!c) return err(error(text::kEofObject));
  if (*c != ':') return err(error(text::kExpectedColon));
  advance();
  return {};
}

// Returns the decoded key and consumes the colon, leaving the reader before the member's value.
// `read_key_name` and `read_colon` do the same in two steps, so that a caller can refuse a key
// before the colon is examined and have the error placed at the key.
JsonResult<std::string> JsonReader::read_key() {
  auto key = read_string_token();
  if (!key) return key;
  if (auto r = expect_colon(); !r) return err(std::move(r).error());
  return key;
}

JsonResult<std::string> JsonReader::read_key_name() { return read_string_token(); }

JsonResult<void> JsonReader::read_colon() { return expect_colon(); }

// Reads a key such as `"42"` by running the number scanner inside the quotes, where no whitespace
// is skipped. `"-1"` is an invalid value, while `"1.5"`, `"-0"` and integers above the u64 range
// are classed as f64 and give an invalid type.
JsonResult<std::uint64_t> JsonReader::read_u64_key() {
  advance();  // the opening quote, already examined by `next_member`
  if (at_end()) return err(error(text::kEofString));
  const char c = look();
  if (!is_digit(c) && c != '-') {
    return err(error("invalid value: expected key to be a number in quotes"));
  }
  auto number = read_number();
  if (!number) return err(std::move(number).error());
  switch (number->kind) {
    case JsonNumber::Kind::u64:
      break;
    case JsonNumber::Kind::i64:
      return err(error(text::invalid_value(describe(*number), "u64")));
    case JsonNumber::Kind::f64:
      return err(error(text::invalid_type(describe(*number), "u64")));
  }
  if (at_end()) return err(error(text::kEofString));
  // The closing quote must follow the number directly, so `"42 "` and `"42x"` are refused.
  if (look() != '"') return err(error("expected `\"`"));
  advance();
  if (auto r = expect_colon(); !r) return err(std::move(r).error());
  return number->u;
}

// Matches letter by letter, so an error is placed at the first wrong byte. What follows the word
// is not looked at: in `nullx` the `x` is left for the next read.
JsonResult<void> JsonReader::expect_literal(std::string_view word) {
  advance();  // the first letter, already examined
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (at_end()) return err(error(text::kEofValue));
    if (look() != word[i]) return err(error(text::kExpectedIdent));
    advance();
  }
  return {};
}

// An `n` commits to `null`, so `nope` fails rather than returning false. On false the byte is
// still unread and the caller can go on to read the value.
JsonResult<bool> JsonReader::take_null() {
  const auto c = peek_value();
  if (!c) return err(std::move(c).error());
  if (*c != 'n') return false;
  if (auto r = expect_literal("null"); !r) return err(std::move(r).error());
  return true;
}

JsonResult<std::optional<std::string>> JsonReader::read_optional_string() {
  auto none = take_null();
  if (!none) return err(std::move(none).error());
  if (*none) return std::optional<std::string>();
  auto text = read_string();
  if (!text) return err(std::move(text).error());
  return std::optional<std::string>(std::move(*text));
}

// The first byte is checked before the number scanner runs, so that a string or an object gives a
// type error naming what was met instead of a syntax error. The range check in `number_u8` knows
// no position, so `located` adds it.
JsonResult<std::uint8_t> JsonReader::read_u8() {
  const auto c = peek_value();
  if (!c) return err(std::move(c).error());
  if (*c != '-' && !is_digit(*c)) return err(invalid_type("u8"));
  auto number = read_number();
  if (!number) return err(std::move(number).error());
  auto value = number_u8(*number);
  if (!value) return err(located(std::move(value).error()));
  return *value;
}

JsonResult<bool> JsonReader::read_bool() {
  const auto c = peek_value();
  if (!c) return err(std::move(c).error());
  if (*c == 't' || *c == 'f') {
    if (auto r = expect_literal(*c == 't' ? "true" : "false"); !r) return err(std::move(r).error());
    return *c == 't';
  }
  return err(invalid_type("a boolean"));
}

JsonResult<std::string> JsonReader::read_string(std::string_view expected) {
  const auto c = peek_value();
  if (!c) return err(std::move(c).error());
  if (*c != '"') return err(invalid_type(expected));
  return read_string_token();
}

// Moves over a number by the JSON grammar without computing it; at least one byte must be left. A
// leading zero must stand alone, so `01` fails, and a point or exponent needs a digit after it, so
// `1.` and `1e+` fail. It stops at the first byte that cannot continue the number and leaves that
// byte to the caller.
JsonResult<void> JsonReader::scan_number_syntax() {
  if (look() == '-') advance();
  if (at_end()) return err(error(text::kEofValue));
  if (!is_digit(look())) return err(error(text::kInvalidNumber));
  if (look() == '0') {
    advance();
    if (!at_end() && is_digit(look())) return err(error(text::kInvalidNumber));
  } else {
    while (!at_end() && is_digit(look())) advance();
  }
  if (!at_end() && look() == '.') {
    advance();
    if (at_end()) return err(error(text::kEofValue));
    if (!is_digit(look())) return err(error(text::kInvalidNumber));
    while (!at_end() && is_digit(look())) advance();
  }
  if (!at_end() && (look() == 'e' || look() == 'E')) {
    advance();
    if (!at_end() && (look() == '+' || look() == '-')) advance();
    if (at_end()) return err(error(text::kEofValue));
    if (!is_digit(look())) return err(error(text::kInvalidNumber));
    while (!at_end() && is_digit(look())) advance();
  }
  return {};
}

// Keeps the source token beside the parsed value, because `number_f32` parses the token again at
// float precision.
JsonResult<JsonNumber> JsonReader::read_number() {
  const std::size_t start = pos_;
  if (auto r = scan_number_syntax(); !r) return err(std::move(r).error());
  JsonNumber number;
  number.token.assign(text_.substr(start, pos_ - start));
  // A number too large for a double, such as 1e400, is refused; one too small, such as 1e-400, has
  // become zero.
  if (!classify_number_token(number.token, number)) return err(error(text::kNumberOutOfRange));
  return number;
}

JsonResult<std::uint64_t> JsonReader::read_u64() {
  const auto c = peek_value();
  if (!c) return err(std::move(c).error());
  if (*c != '-' && !is_digit(*c)) return err(invalid_type("u64"));
  auto number = read_number();
  if (!number) return err(std::move(number).error());
  auto value = number_u64(*number);
  if (!value) return err(error(value.error().message));
  return value;
}

// The caller chooses what overflow means: 1e39 is a valid double but beyond a float, and gives
// either an error or infinity.
JsonResult<float> JsonReader::read_f32(F32Overflow overflow) {
  const auto c = peek_value();
  if (!c) return err(std::move(c).error());
  if (*c != '-' && !is_digit(*c)) return err(invalid_type("f32"));
  auto number = read_number();
  if (!number) return err(std::move(number).error());
  auto value = number_f32(*number, overflow);
  if (!value) return err(error(value.error().message));
  return value;
}

// Integers are accepted too, since `classify_number_token` sets `f` for each kind; above 2^53 that
// value may be rounded.
JsonResult<double> JsonReader::read_f64() {
  const auto c = peek_value();
  if (!c) return err(std::move(c).error());
  if (*c != '-' && !is_digit(*c)) return err(invalid_type("f64"));
  auto number = read_number();
  if (!number) return err(std::move(number).error());
  return number->f;
}

// With a null `out` the escape is checked in full but nothing is stored, which keeps skipping a
// string as strict as reading it.
JsonResult<void> JsonReader::read_escape(std::string* out) {
  // The backslash is consumed.
  if (at_end()) return err(error(text::kEofString));
  const char c = look();
  advance();
  char plain = 0;
  switch (c) {
    case '"':
      plain = '"';
      break;
    case '\\':
      plain = '\\';
      break;
    case '/':
      plain = '/';
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u':
      break;
    default:
      return err(error(text::kInvalidEscape));
  }
  if (c != 'u') {
    if (out) *out += plain;
    return {};
  }
  // Reads exactly four hex digits; for `00e9` the value grows as 0, 0, 14, 233.
  auto hex4 = [&]() -> JsonResult<std::uint32_t> {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return err(error(text::kEofString));
      const int h = hex_value(look());
      if (h < 0) return err(error(text::kInvalidEscape));
      advance();
      v = v * 16 + static_cast<std::uint32_t>(h);
    }
    return v;
  };
  auto unit = hex4();
  if (!unit) return err(std::move(unit).error());
  std::uint32_t cp = *unit;
  // A trailing surrogate with no leading one before it stands for no character.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return err(error(text::kInvalidUnicode));
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    // A leading surrogate must be followed by an escaped trailing one.
    if (at_end()) return err(error(text::kEofString));
    if (look() != '\\') return err(error(text::kInvalidUnicode));
    advance();
    if (at_end()) return err(error(text::kEofString));
    if (look() != 'u') return err(error(text::kInvalidUnicode));
    advance();
    auto low = hex4();
    if (!low) return err(std::move(low).error());
    if (*low < 0xDC00 || *low > 0xDFFF) return err(error(text::kInvalidUnicode));
    cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
  }
  if (out) append_utf8(*out, cp);
  return {};
}

JsonResult<void> JsonReader::take_utf8_sequence() {
  // Unicode's well-formed sequences: the lead byte fixes the length and the
  // range of the second byte, which is what refuses overlong forms,
  // surrogates and code points beyond U+10FFFF.
  const unsigned char lead = static_cast<unsigned char>(look());
  std::size_t continuation = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
  } else if (lead == 0xE0) {
    continuation = 2;
    // E0 with a second byte below A0 would encode a code point under U+0800, which fits in two
    // bytes.
    low = 0xA0;
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    continuation = 2;
  } else if (lead == 0xED) {
    continuation = 2;
    // ED A0 would begin the surrogates at U+D800, so the second byte ends at 9F.
    high = 0x9F;
  } else if (lead == 0xF0) {
    continuation = 3;
    // F0 90 begins at U+10000, the first code point that needs four bytes.
    low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    continuation = 3;
  } else if (lead == 0xF4) {
    continuation = 3;
    // F4 8F BF BF is U+10FFFF, the last code point.
    high = 0x8F;
  } else {
    return err(error(text::kInvalidUnicode));
  }
  advance();
  for (std::size_t i = 0; i < continuation; ++i) {
    if (at_end()) return err(error(text::kEofString));
    const unsigned char b = static_cast<unsigned char>(look());
    if (b < low || b > high) return err(error(text::kInvalidUnicode));
    advance();
    // Only the second byte has a narrowed range; later ones may be anything from 80 to BF.
    low = 0x80;
    high = 0xBF;
  }
  return {};
}

// Appends the decoded content to `out`, or only checks it when `out` is null. Plain bytes are
// passed by moving `pos_` alone and are copied as one run, so `examined_` must be brought up to
// `pos_` before a step that can fail; otherwise the error would be placed too early in the text.
JsonResult<void> JsonReader::scan_string_token(std::string* out) {
  advance();  // the opening quote, already examined
  for (;;) {
    const std::size_t run = pos_;
    while (!at_end()) {
      const unsigned char b = static_cast<unsigned char>(text_[pos_]);
      if (b >= 0x80) {
        if (examined_ < pos_) examined_ = pos_;
        if (auto r = take_utf8_sequence(); !r) return r;
        // The checked sequence stays part of the current run and is copied with it.
        continue;
      }
      if (b == '"' || b == '\\' || b < 0x20) break;
      ++pos_;
    }
    if (examined_ < pos_) examined_ = pos_;
    if (out) out->append(text_.substr(run, pos_ - run));
    if (at_end()) return err(error(text::kEofString));
    const char c = look();
    advance();
    if (c == '"') return {};
    // The run stops at a quote, a backslash or a byte below 0x20, so what is left here is a raw
    // control byte, which JSON allows only in escaped form.
    if (c != '\\') return err(error(text::kControlInString));
    if (auto r = read_escape(out); !r) return r;
  }
}

JsonResult<std::string> JsonReader::read_string_token() {
  std::string out;
  if (auto r = scan_string_token(&out); !r) return err(std::move(r).error());
  return out;
}

JsonResult<void> JsonReader::skip_string_token() { return scan_string_token(nullptr); }

// Describes the value that was met by reading it. Scalars are consumed, so the error is placed at
// their end, and a malformed one gives its own syntax error instead. Arrays and objects are named
// by kind without being entered.
JsonError JsonReader::invalid_type(std::string_view expected) {
  const auto c = peek();
  if (!c) return error(text::kEofValue);
  std::string met;
  switch (*c) {
    case 'n': {
      if (auto r = expect_literal("null"); !r) return std::move(r).error();
      met = "null";
      break;
    }
    case 't':
    case 'f': {
      if (auto r = expect_literal(*c == 't' ? "true" : "false"); !r) return std::move(r).error();
      met = *c == 't' ? "boolean `true`" : "boolean `false`";
      break;
    }
    case '"': {
      auto s = read_string_token();
      if (!s) return std::move(s).error();
      met = "string \"" + *s + "\"";
      break;
    }
    case '[':
      met = "sequence";
      break;
    case '{':
      met = "map";
      break;
    default: {
      if (*c != '-' && !is_digit(*c)) return error(text::kExpectedValue);
      auto number = read_number();
      if (!number) return std::move(number).error();
      met = describe(*number);
      break;
    }
  }
  return error(text::invalid_type(met, expected));
}

// Members stay in the order they were written, with duplicate keys kept.
JsonResult<JsonValue> JsonReader::read_held() { return read_value(Hold::held); }

// Members are sorted by decoded key at each level, and of equal keys only the last written is
// kept: `{"b":1,"a":2,"b":3}` becomes `{"a":2,"b":3}`.
JsonResult<JsonValue> JsonReader::read_free() { return read_value(Hold::free); }

namespace {

// A member of a free object in the compact text being built: its key
// (quotes included) and the end of its value.
struct MemberSpan {
  std::size_t key = 0;      // offset of the key's opening quote
  std::size_t key_end = 0;  // one past its closing quote
  std::size_t end = 0;      // one past the value
};

// Leaves the quotes out, hence the offset of 1 and the length less 2. Decoded bytes are compared
// because an escaped newline would otherwise sort by its backslash.
bool key_less(std::string_view text, const MemberSpan& a, const MemberSpan& b) {
  return compact::compare_decoded(text.substr(a.key + 1, a.key_end - a.key - 2),
                                  text.substr(b.key + 1, b.key_end - b.key - 2)) < 0;
}

// The order must be strict: two equal keys make this false as well, which sends objects with
// duplicates to `order_members` to lose the earlier ones.
bool ascending_keys(std::string_view text, std::span<const MemberSpan> members) {
  for (std::size_t i = 1; i < members.size(); ++i) {
    if (!key_less(text, members[i - 1], members[i])) return false;
  }
  return true;
}

// Sorts members by key, equal keys in text order (the offset breaks ties,
// so no stable sort's buffer is needed), and calls `keep` for each member
// but the earlier ones of equal keys.
template <class Keep>
void order_members(std::string_view text, std::span<MemberSpan> members, Keep&& keep) {
  std::sort(members.begin(), members.end(), [text](const MemberSpan& a, const MemberSpan& b) {
    if (key_less(text, a, b)) return true;
    return !key_less(text, b, a) && a.key < b.key;
  });
  for (std::size_t i = 0; i < members.size(); ++i) {
    // In sorted order, a key that is not less than the next one equals it, so only the last of a
    // group of equals gets through.
    if (i + 1 < members.size() && !key_less(text, members[i], members[i + 1])) continue;
    keep(members[i]);
  }
}

// A free object too long to move at once, put in order when the whole
// value is read: its start and end and its members in their new order.
struct Reorder {
  std::size_t start = 0;
  std::size_t end = 0;
  std::vector<MemberSpan> members;
};

// Free objects up to this length are put in order in place as they close.
// A member nested in several such objects moves once for each, but they are
// short, so moving costs less than having read them; longer objects are
// put in order once, at the end.
constexpr std::size_t kReorderInPlace = 4096;

// Writes `text` again with every deferred object's members in their new
// order. Work items stand on a stack: a span of `text` to copy, in which
// deferred objects are found by their start, or a deferred object whose
// next member is due. Each byte is copied once, whatever the nesting.
std::string apply_reorders(std::string_view text, std::vector<Reorder>& reorders) {
  // Objects were recorded as they closed, inner ones before outer ones, while the binary search
  // below needs them by start.
  std::sort(reorders.begin(), reorders.end(),
            [](const Reorder& a, const Reorder& b) { return a.start < b.start; });
  struct Work {
    const Reorder* object;  // nullptr: copy [from, to)
    std::size_t from;
    std::size_t to;  // for an object: the next member's index
  };
  std::string out;
  out.reserve(text.size());
  std::vector<Work> work{{nullptr, 0, text.size()}};
  while (!work.empty()) {
    // A copy, because the entry is popped at once and the pushes below may reuse or move its
    // storage.
    const Work item = work.back();
    work.pop_back();
    if (item.object == nullptr) {
      // Of nested deferred objects this finds the outermost, which has the smallest start. Those
      // inside it are found later, when its members are copied.
      auto inner =
          std::lower_bound(reorders.begin(), reorders.end(), item.from,
                           [](const Reorder& r, std::size_t offset) { return r.start < offset; });
      if (inner == reorders.end() || inner->start >= item.to) {
        out.append(text.substr(item.from, item.to - item.from));
        continue;
      }
      out.append(text.substr(item.from, inner->start - item.from));
      // The rest of the span goes onto the stack first, so that it is written after the object.
      work.push_back({nullptr, inner->end, item.to});
      work.push_back({&*inner, 0, 0});
      continue;
    }
    const auto& members = item.object->members;
    const std::size_t i = item.to;
    if (i == members.size()) {
      out += '}';
      continue;
    }
    out += i == 0 ? '{' : ',';
    // The object goes back with its next index before the member is pushed, so the member is
    // written first. A dropped duplicate is not in the list, so its text is never visited, nor are
    // deferred objects inside it.
    work.push_back({item.object, 0, i + 1});
    work.push_back({nullptr, members[i].key, members[i].end});
  }
  return out;
}

}  // namespace

// Builds the value's compact text in one pass with its own stack of open
// containers: the nesting budget bounds the depth, and no frame is taken
// per level. Keys and strings are written again with the writer's escapes,
// numbers are kept as written.
JsonResult<JsonValue> JsonReader::read_value(Hold hold) {
  struct Open {
    bool object = false;
    bool first = true;
    std::size_t start = 0;    // offset of the `{` or `[`
    std::size_t members = 0;  // free objects: where their members start in `spans`
  };
  std::string out;
  std::string scratch;
  std::vector<Open> open;
  // The members of the open free objects, outer ones first: an object's
  // members are the tail from its start once the objects inside it closed.
  std::vector<MemberSpan> spans;
  std::vector<Reorder> reorders;
  // Each turn reads one scalar or opening bracket, then closes containers until another value is
  // due. A bracket just opened goes through the same second half, where `next_member` or
  // `next_element` either finds its first child or closes it as empty.
  for (;;) {
    // A value is due.
    const auto c = peek_value();
    if (!c) return err(std::move(c).error());
    switch (*c) {
      case 'n':
        if (auto r = expect_literal("null"); !r) return err(std::move(r).error());
        out += "null";
        break;
      case 't':
        if (auto r = expect_literal("true"); !r) return err(std::move(r).error());
        out += "true";
        break;
      case 'f':
        if (auto r = expect_literal("false"); !r) return err(std::move(r).error());
        out += "false";
        break;
      case '"': {
        scratch.clear();
        if (auto r = scan_string_token(&scratch); !r) return err(std::move(r).error());
        write_json_string(out, scratch);
        break;
      }
      case '[':
      case '{': {
        const bool object = *c == '{';
        if (auto r = object ? enter_object() : enter_array(); !r) {
          return err(std::move(r).error());
        }
        // Recorded before the bracket is appended, so `start` is the offset of the bracket itself.
        open.push_back({object, true, out.size(), spans.size()});
        out += *c;
        break;
      }
      default: {
        if (*c != '-' && !is_digit(*c)) return err(error(text::kExpectedValue));
        const std::size_t start = pos_;
        if (auto r = scan_number_syntax(); !r) return err(std::move(r).error());
        const std::string_view token = text_.substr(start, pos_ - start);
        JsonNumber number;
        // The parsed number is dropped; the call serves to refuse tokens that overflow a double.
        if (!classify_number_token(token, number)) return err(error(text::kNumberOutOfRange));
        out += token;
        break;
      }
    }
    // Close what closes, up to the next value that is due.
    bool value_due = false;
    while (!open.empty() && !value_due) {
      Open& top = open.back();
      const bool free_object = top.object && hold == Hold::free;
      // Saved before the call below clears `first`. While it is true the container has no child
      // yet, so there is no member to end and no comma to write.
      const bool was_first = top.first;
      // The value just read, or the container just closed, ends the member.
      if (free_object && !was_first) spans.back().end = out.size();
      auto more = top.object ? next_member(top.first) : next_element(top.first);
      if (!more) return err(std::move(more).error());
      if (*more) {
        if (!was_first) out += ',';
        if (top.object) {
          scratch.clear();
          if (auto r = scan_string_token(&scratch); !r) return err(std::move(r).error());
          if (auto r = expect_colon(); !r) return err(std::move(r).error());
          const std::size_t key = out.size();
          write_json_string(out, scratch);
          // The end is unknown until the value has been read, and is filled in on the next pass
          // through this loop for the same object.
          if (free_object) spans.push_back({key, out.size(), 0});
          out += ':';
        }
        value_due = true;
        continue;
      }
      out += top.object ? '}' : ']';
      if (free_object) {
        const std::span<MemberSpan> members(spans.data() + top.members, spans.size() - top.members);
        if (!ascending_keys(out, members)) {
          // An object this short cannot contain a deferred one, as those are longer than the
          // limit, so moving its bytes leaves the offsets in `reorders` valid.
          if (out.size() - top.start <= kReorderInPlace) {
            scratch.assign(1, '{');
            order_members(out, members, [&](const MemberSpan& m) {
              if (scratch.size() > 1) scratch += ',';
              scratch.append(out, m.key, m.end - m.key);
            });
            scratch += '}';
            // Cuts the text back to just before the `{` and appends the rebuilt object, which is
            // shorter if duplicates were dropped.
            out.resize(top.start);
            out += scratch;
          } else {
            // The text itself stays as it is for now, so offsets already recorded for deferred
            // objects inside this one still point at the right bytes.
            Reorder reorder{top.start, out.size(), {}};
            order_members(out, members, [&](const MemberSpan& m) { reorder.members.push_back(m); });
            reorders.push_back(std::move(reorder));
          }
        }
        // Drops this object's spans, so that the last member of the enclosing free object is at
        // the back again when its end is set.
        spans.resize(top.members);
      }
      open.pop_back();
    }
    // No container is open, so the top-level value is complete. Text after it is left for the
    // caller, who can check it with `finish`.
    if (!value_due) break;
  }
  if (!reorders.empty()) out = apply_reorders(out, reorders);
  return JsonValue::from_text(std::move(out));
}

// Checks the syntax of a value and discards it. It takes nothing from the nesting budget, and
// numbers are checked by grammar alone, so 1e400 passes here while `read_value` refuses it.
// Strings still have their escapes and UTF-8 checked.
JsonResult<void> JsonReader::skip_value() {
  // One bit per open container (true: object), so any depth costs a bit of
  // memory and no stack.
  std::vector<bool> open;
  for (;;) {
    // A value is due.
    const auto c = peek_value();
    if (!c) return err(std::move(c).error());
    // Cleared only for a container with content. Scalars and empty containers end at once and go
    // on to the closing loop.
    bool done = true;
    switch (*c) {
      case 'n':
        if (auto r = expect_literal("null"); !r) return r;
        break;
      case 't':
        if (auto r = expect_literal("true"); !r) return r;
        break;
      case 'f':
        if (auto r = expect_literal("false"); !r) return r;
        break;
      case '"':
        if (auto r = skip_string_token(); !r) return r;
        break;
      case '[': {
        advance();
        const auto next = peek();
        if (!next) return err(error(text::kEofList));
        if (*next == ']') {
          advance();
        } else {
          // The first element's first byte has been seen but not consumed, so the next turn starts
          // with it.
          open.push_back(false);
          done = false;
        }
        break;
      }
      case '{': {
        advance();
        const auto next = peek();
        if (!next) return err(error(text::kEofObject));
        if (*next == '}') {
          advance();
        } else {
          if (*next != '"') return err(error(text::kKeyMustBeString));
          if (auto r = skip_string_token(); !r) return r;
          if (auto r = expect_colon(); !r) return r;
          // The first key and its colon are already consumed, so in objects as in arrays the next
          // turn starts at a value.
          open.push_back(true);
          done = false;
        }
        break;
      }
      default:
        if (*c != '-' && !is_digit(*c)) return err(error(text::kExpectedValue));
        if (auto r = scan_number_syntax(); !r) return r;
        break;
    }
    if (!done) continue;
    // A value ended: close what closes, up to the next value that is due.
    bool value_due = false;
    while (!open.empty() && !value_due) {
      const bool object = open.back();
      const auto next = peek();
      if (!next) return err(error(object ? text::kEofObject : text::kEofList));
      if (*next == (object ? '}' : ']')) {
        advance();
        open.pop_back();
        // The closed container was itself a value, so the loop goes on with what follows it in its
        // parent.
        continue;
      }
      if (*next != ',') {
        return err(error(object ? text::kExpectedObjectComma : text::kExpectedListComma));
      }
      advance();
      const auto after = peek();
      if (!after) return err(error(text::kEofValue));
      if (*after == (object ? '}' : ']')) return err(error(text::kTrailingComma));
      if (object) {
        if (*after != '"') return err(error(text::kKeyMustBeString));
        if (auto r = skip_string_token(); !r) return r;
        if (auto r = expect_colon(); !r) return r;
      }
      value_due = true;
    }
    if (!value_due) return {};
  }
}

// Parses the source token straight to a float, because going through the double in `f` would round
// twice and could end on a neighbouring float.
JsonResult<float> number_f32(const JsonNumber& number, F32Overflow overflow) {
  float value = 0;
  const std::string_view token = number.token;
  if (token.empty()) {
    // A number made in code rather than read: round its held value.
    switch (number.kind) {
      case JsonNumber::Kind::u64:
        value = static_cast<float>(number.u);
        break;
      case JsonNumber::Kind::i64:
        value = static_cast<float>(number.i);
        break;
      case JsonNumber::Kind::f64:
        // From the midpoint between the largest float and 2^128 on, the
        // nearest float is infinite (a direct cast would be undefined).
        if (std::fabs(number.f) >= 0x1.ffffffp127) {
          value = number.f < 0 ? -std::numeric_limits<float>::infinity()
                               : std::numeric_limits<float>::infinity();
        } else {
          value = static_cast<float>(number.f);
        }
        break;
    }
  } else {
    const auto res = std::from_chars(token.data(), token.data() + token.size(), value);
    // `from_chars` leaves `value` unchanged for tiny and huge tokens alike, so the token's
    // magnitude decides: 1e-60 becomes a zero with its sign, 1e60 an infinity.
    if (res.ec == std::errc::result_out_of_range) {
      const bool negative = token.front() == '-';
      if (!magnitude_at_least_one(token)) return negative ? -0.0f : 0.0f;
      value = negative ? -std::numeric_limits<float>::infinity()
                       : std::numeric_limits<float>::infinity();
    }
  }
  // Covers numbers made in code and numbers read from text; when overflow is not refused, the
  // infinity is the result.
  if (std::isinf(value) && overflow == F32Overflow::refuse) {
    return err(json_error(text::invalid_value(describe(number), "f32")));
  }
  return value;
}

JsonResult<std::uint64_t> held_u64(const JsonValue& value) {
  if (value.kind() != JsonValue::Kind::number) {
    return err(json_error(text::invalid_type(describe(value), "u64")));
  }
  return number_u64(value.as_number());
}

// The kind counts, not the value: 5.0 and -0 are f64 when read from text and fail as a wrong type,
// while -5 fails as a wrong value.
JsonResult<std::uint64_t> number_u64(const JsonNumber& number) {
  switch (number.kind) {
    case JsonNumber::Kind::u64:
      return number.u;
    case JsonNumber::Kind::i64:
      return err(json_error(text::invalid_value(describe(number), "u64")));
    case JsonNumber::Kind::f64:
      break;
  }
  return err(json_error(text::invalid_type(describe(number), "u64")));
}

// Ends in `number_f32` just as `JsonReader::read_f32` does, so both share its rounding and
// overflow rules.
JsonResult<float> held_f32(const JsonValue& value, F32Overflow overflow) {
  if (value.kind() != JsonValue::Kind::number) {
    return err(json_error(text::invalid_type(describe(value), "f32")));
  }
  return number_f32(value.as_number(), overflow);
}

JsonResult<std::string> held_string(const JsonValue& value) {
  if (value.kind() != JsonValue::Kind::string) {
    return err(json_error(text::invalid_type(describe(value), "a string")));
  }
  return value.as_string();
}

// Null gives an empty optional and a string its content; any other kind is an error, as in
// `read_optional_string`.
JsonResult<std::optional<std::string>> held_optional_string(const JsonValue& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto text = held_string(value);
  if (!text) return err(std::move(text).error());
  return std::optional<std::string>(std::move(*text));
}

JsonResult<bool> held_bool(const JsonValue& value) {
  if (value.kind() != JsonValue::Kind::boolean) {
    return err(json_error(text::invalid_type(describe(value), "a boolean")));
  }
  return value.as_bool();
}

// 256 and -1 are integers out of range and fail as invalid values, while 1.5 and 3.0 fail as an
// invalid type.
JsonResult<std::uint8_t> number_u8(const JsonNumber& number) {
  switch (number.kind) {
    case JsonNumber::Kind::u64:
      if (number.u <= 255) return static_cast<std::uint8_t>(number.u);
      break;
    case JsonNumber::Kind::i64:
      // `classify_number_token` gives i64 only to integers below zero, so no such number read from
      // text can fit.
      break;
    case JsonNumber::Kind::f64:
      return err(json_error(text::invalid_type(describe(number), "u8")));
  }
  return err(json_error(text::invalid_value(describe(number), "u8")));
}

// Refuses other kinds with a description of the value, then leaves the range to `number_u8`, so
// held and streamed numbers fail with the same messages.
JsonResult<std::uint8_t> held_u8(const JsonValue& value) {
  if (value.kind() != JsonValue::Kind::number) {
    return err(json_error(text::invalid_type(describe(value), "u8")));
  }
  return number_u8(value.as_number());
}

}  // namespace vexora::api
