#include "trevanix/pdb/pdb/text_field.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

namespace trevanix::pdb {
namespace {

bool is_ascii_space(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

// Length of the White_Space character that starts at `i`, 0 when none does.
std::size_t space_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return is_ascii_space(b0) ? 1 : 0;
  const std::size_t left = s.size() - i;
  if (b0 == 0xC2 && left >= 2) {
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
  }
  if (left < 3) return 0;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  const auto b2 = static_cast<unsigned char>(s[i + 2]);
  if (b0 == 0xE1) return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;
  if (b0 == 0xE3) return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;
  if (b0 == 0xE2) {
    if (b1 == 0x80) return (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
    if (b1 == 0x81) return b2 == 0x9F ? 3 : 0;
  }
  return 0;
}

// Length of the White_Space character that ends the text, 0 when none does.
std::size_t space_before_end(std::string_view s) {
  const std::size_t n = s.size();
  const auto last = static_cast<unsigned char>(s[n - 1]);
  if (last < 0x80) return is_ascii_space(last) ? 1 : 0;
  // Every White_Space character beyond ASCII is two or three bytes long;
  // valid UTF-8 lets the lead byte be found by looking back.
  if (n >= 2 && static_cast<unsigned char>(s[n - 2]) == 0xC2) {
    return space_at(s, n - 2) == 2 ? 2 : 0;
  }
  if (n >= 3 && space_at(s, n - 3) == 3) return 3;
  return 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

constexpr std::array<double, 23> kPowersOfTen = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t n = space_at(text, start);
    if (n == 0) break;
    start += n;
  }
  text.remove_prefix(start);
  while (!text.empty()) {
    const std::size_t n = space_before_end(text);
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

std::optional<double> detail::parse_real_any(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  const std::string_view body = text.substr(i);
  if (body.empty()) return std::nullopt;
  if (!is_digit(body[0]) && body[0] != '.') {
    double word = 0.0;
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
      word = std::numeric_limits<double>::infinity();
    } else if (equals_ignoring_case(body, "nan")) {
      word = std::numeric_limits<double>::quiet_NaN();
    } else {
      return std::nullopt;
    }
    return negative ? -word : word;
  }

  // Check the grammar and gather the digits for the exact fast path: up to
  // 15 digits form an integer that a double holds exactly, and dividing it
  // by an exact power of ten rounds once, correctly.
  std::uint64_t mantissa = 0;
  int digits = 0;
  int fraction_digits = 0;
  std::size_t j = 0;
  for (; j < body.size() && is_digit(body[j]); ++j) {
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(body[j] - '0');
    ++digits;
  }
  if (j < body.size() && body[j] == '.') {
    ++j;
    for (; j < body.size() && is_digit(body[j]); ++j) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(body[j] - '0');
      ++fraction_digits;
    }
    digits += fraction_digits;
  }
  if (digits == 0) return std::nullopt;
  bool has_exponent = false;
  if (j < body.size() && (body[j] == 'e' || body[j] == 'E')) {
    has_exponent = true;
    ++j;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
    if (j >= body.size() || !is_digit(body[j])) return std::nullopt;
    while (j < body.size() && is_digit(body[j])) ++j;
  }
  if (j != body.size()) return std::nullopt;

  if (!has_exponent && digits <= 15) {
    const double value = static_cast<double>(mantissa) / kPowersOfTen[fraction_digits];
    return negative ? -value : value;
  }

  double value = 0.0;
  const char* first = body.data();
  const char* last = body.data() + body.size();
  const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // strtod saturates to infinity or flushes to zero, which is what an
    // over-long exponent means.
    const std::string copy(body);
    value = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc() || ptr != last) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace trevanix::pdb
