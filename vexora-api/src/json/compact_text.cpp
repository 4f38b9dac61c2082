/*
 * Works on the compact text of held JSON values: it classifies number tokens, finds where values
 * end, decodes and compares escaped strings, and walks a value token by token. The scanning loops
 * depend on well-formed text to stop, so they must not be given raw input. JsonWalk keeps a stack
 * with a frame for each container made in code and each piece of compact text; `next` works on the
 * top frame until it has an event, and gives `done` once the stack is empty.
 */
#include "json/compact_text.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

namespace vexora::api {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_number_byte(char c) {
  return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Returning 0 for other bytes is enough here, since the writer puts only hex digits in its
// escapes.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Reads one decoded byte of an escaped content at `i` and moves past it. The
// writer's escapes are all there is: `\"`, `\\`, the five letters, and
// `\u00XX` for the other control bytes.
unsigned char decoded_byte(std::string_view s, std::size_t& i) {
  const char c = s[i++];
  if (c != '\\') return static_cast<unsigned char>(c);
  const char e = s[i++];
  switch (e) {
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'u': {
      unsigned value = 0;
      for (int k = 0; k < 4; ++k) value = value * 16 + static_cast<unsigned>(hex_value(s[i++]));
      return static_cast<unsigned char>(value);
    }
    default:
      return static_cast<unsigned char>(e);  // `"`, `\`
  }
}

}  // namespace

// Adds the decimal exponent of the first non-zero digit to the written exponent. `0.001e2` has
// lead -3 and sum -1, so it is below one; `123e-1` has lead 2 and sum 1, so it is not. For a token
// that is out of range, this tells overflow from underflow.
bool magnitude_at_least_one(std::string_view token) {
  std::size_t i = token.front() == '-' ? 1 : 0;
  std::int64_t lead = 0;  // decimal exponent of the first significant digit
  bool found = false;
  std::int64_t int_digits = 0;
  for (; i < token.size() && is_digit(token[i]); ++i) {
    if (!found && token[i] != '0') found = true;
    if (found) ++int_digits;
  }
  if (found) {
    lead = int_digits - 1;
  } else if (i < token.size() && token[i] == '.') {
    std::int64_t zeros = 0;
    for (++i; i < token.size() && is_digit(token[i]); ++i) {
      if (token[i] != '0') {
        found = true;
        break;
      }
      ++zeros;
    }
    // One zero after the point puts the first significant digit at 10^-2.
    lead = -(zeros + 1);
  }
  while (i < token.size() && token[i] != 'e' && token[i] != 'E') ++i;
  std::int64_t exponent = 0;
  if (i < token.size()) {
    ++i;
    bool negative = false;
    if (token[i] == '+' || token[i] == '-') negative = token[i++] == '-';
    for (; i < token.size(); ++i) {
      // Saturate: the sign of the sum is all that matters.
      if (exponent < (std::int64_t{1} << 40)) exponent = exponent * 10 + (token[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return lead + exponent >= 0;
}

// Tokens without a point or exponent become u64, or i64 when negative, if they fit. The rest go on
// to f64: `-0` keeps its sign that way, and 18446744073709551616 becomes a double.
bool classify_number_token(std::string_view token, JsonNumber& number) {
  const bool integral = token.find_first_of(".eE") == std::string_view::npos;
  const bool negative = token.front() == '-';
  if (integral) {
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (std::size_t i = negative ? 1 : 0; i < token.size(); ++i) {
      const std::uint64_t digit = static_cast<std::uint64_t>(token[i] - '0');
      // Tested before multiplying, so that `magnitude * 10 + digit` cannot wrap.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        overflow = true;
        break;
      }
      magnitude = magnitude * 10 + digit;
    }
    if (!overflow && !negative) {
      number.kind = JsonNumber::Kind::u64;
      number.u = magnitude;
      number.f = static_cast<double>(magnitude);
      return true;
    }
    if (!overflow && negative && magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
      number.kind = JsonNumber::Kind::i64;
      // Negating in unsigned arithmetic also covers 2^63, whose negative is the lowest i64.
      number.i = static_cast<std::int64_t>(0 - magnitude);
      number.f = static_cast<double>(number.i);
      return true;
    }
  }
  number.kind = JsonNumber::Kind::f64;
  double value = 0;
  const auto res = std::from_chars(token.data(), token.data() + token.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    // `from_chars` reports overflow and underflow with the same code and leaves `value` unchanged;
    // underflow is accepted as a signed zero.
    if (magnitude_at_least_one(token)) return false;
    value = negative ? -0.0 : 0.0;
  }
  number.f = value;
  return true;
}

namespace compact {

std::size_t string_end(std::string_view text, std::size_t pos) {
  std::size_t i = pos + 1;
  for (;;) {
    const char c = text[i];
    if (c == '"') return i + 1;
    i += c == '\\' ? 2 : 1;
  }
}

std::size_t value_end(std::string_view text, std::size_t pos) {
  switch (text[pos]) {
    case '"':
      return string_end(text, pos);
    case 'n':
    case 't':
      return pos + 4;
    case 'f':
      return pos + 5;
    case '[':
    case '{': {
      std::size_t depth = 0;
      std::size_t i = pos;
      for (;;) {
        const char c = text[i];
        // Strings are jumped over whole, because brackets inside them must not count.
        if (c == '"') {
          i = string_end(text, i);
          continue;
        }
        if (c == '[' || c == '{') {
          ++depth;
        } else if (c == ']' || c == '}') {
          if (--depth == 0) return i + 1;
        }
        ++i;
      }
    }
    default:
      break;
  }
  std::size_t i = pos;
  while (i < text.size() && is_number_byte(text[i])) ++i;
  return i;
}

void decode(std::string_view escaped, std::string& out) {
  std::size_t i = 0;
  while (i < escaped.size()) {
    const std::size_t run = i;
    while (i < escaped.size() && escaped[i] != '\\') ++i;
    out.append(escaped.substr(run, i - run));
    if (i < escaped.size()) out += static_cast<char>(decoded_byte(escaped, i));
  }
}

// Walks both contents in step, one decoded byte at a time, without building either string. Bytes
// compare as unsigned, and a content that is a prefix of the other comes first.
int compare_decoded(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const unsigned char x = decoded_byte(a, i);
    const unsigned char y = decoded_byte(b, j);
    if (x != y) return x < y ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace compact

JsonWalk::JsonWalk(const JsonValue& root, bool whole_text) : whole_text_(whole_text) { push(root); }

// A container made in code is referenced, not copied, so the walked value must outlive the walk.
void JsonWalk::push(const JsonValue& value) {
  Frame frame;
  if (value.built_) {
    frame.built = value.built_.get();
  } else {
    frame.text = value.text();
  }
  stack_.push_back(frame);
}

JsonWalk::Event JsonWalk::next() {
  while (!stack_.empty()) {
    Frame& f = stack_.back();
    if (f.built != nullptr) {
      const JsonValue::Built& b = *f.built;
      if (!f.opened) {
        f.opened = true;
        return b.object ? Event::begin_object : Event::begin_array;
      }
      if (f.pos == b.items.size()) {
        const bool object = b.object;
        stack_.pop_back();
        return object ? Event::end_object : Event::end_array;
      }
      // Each child of an object takes two turns: the first gives the key, the second clears the
      // mark and pushes the value.
      if (b.object && !f.key_given) {
        f.key_given = true;
        token_ = b.keys[f.pos];
        return Event::key;
      }
      f.key_given = false;
      push(b.items[f.pos++]);  // `f` is not used after this
      continue;
    }
    const std::string_view t = f.text;
    if (f.pos == t.size()) {
      stack_.pop_back();
      continue;
    }
    if (whole_text_) {
      token_ = t;
      stack_.pop_back();
      return Event::compact;
    }
    switch (t[f.pos]) {
      case '[':
        ++f.pos;
        return Event::begin_array;
      case ']':
        ++f.pos;
        return Event::end_array;
      case '{':
        ++f.pos;
        return Event::begin_object;
      case '}':
        ++f.pos;
        return Event::end_object;
      case ',':
        ++f.pos;
        continue;
      case '"': {
        const std::size_t end = compact::string_end(t, f.pos);
        token_ = t.substr(f.pos + 1, end - f.pos - 2);
        // In compact text only a key is followed directly by a colon, so the enclosing container
        // need not be tracked.
        if (end < t.size() && t[end] == ':') {
          f.pos = end + 1;
          return Event::key;
        }
        f.pos = end;
        return Event::string;
      }
      case 'n':
        f.pos += 4;
        return Event::null;
      case 't':
        f.pos += 4;
        token_ = "true";
        return Event::boolean;
      case 'f':
        f.pos += 5;
        token_ = "false";
        return Event::boolean;
      default: {
        const std::size_t end = compact::value_end(t, f.pos);
        token_ = t.substr(f.pos, end - f.pos);
        f.pos = end;
        return Event::number;
      }
    }
  }
  return Event::done;
}

}  // namespace vexora::api
