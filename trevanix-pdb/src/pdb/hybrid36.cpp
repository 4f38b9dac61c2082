#include "trevanix/pdb/pdb/hybrid36.hpp"

#include <limits>

#include "trevanix/pdb/pdb/text_field.hpp"

namespace trevanix::pdb::hybrid36::codec {
namespace {

bool is_decimal_byte(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-'; }

std::optional<std::int64_t> decode_decimal(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  // Accumulate negatively so that the smallest 64-bit value still fits.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == kMin) return std::nullopt;
  return -value;
}

int digit_value(char c, bool lower) {
  if (c >= '0' && c <= '9') return c - '0';
  if (lower) return (c >= 'a' && c <= 'z') ? c - 'a' + 10 : -1;
  return (c >= 'A' && c <= 'Z') ? c - 'A' + 10 : -1;
}

}  // namespace

std::optional<std::int64_t> decode(std::string_view text, unsigned width) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  if (text.size() <= 18) {
    // Plain digits, the usual case: at most 18 of them cannot overflow.
    std::int64_t value = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      value = value * 10 + (text[i] - '0');
    }
    if (i == text.size()) return value;
  }

  bool decimal = true;
  for (char c : text) decimal = decimal && is_decimal_byte(c);
  if (decimal) return decode_decimal(text);

  if (width != 4 && width != 5) return std::nullopt;
  if (text.size() != width) return std::nullopt;

  bool lower = false;
  for (char c : text) lower = lower || (c >= 'a' && c <= 'z');
  std::int64_t value = 0;
  for (char c : text) {
    const int d = digit_value(c, lower);
    if (d < 0) return std::nullopt;
    value = value * 36 + d;  // at most 36^5: no overflow
  }

  const std::int64_t start = case_start(width);
  const std::int64_t count = start / 10 * 26;
  const std::int64_t d = value - start;
  if (d < 0 || d >= count) return std::nullopt;
  std::int64_t base = 1;
  for (unsigned i = 0; i < width; ++i) base *= 10;
  return lower ? base + count + d : base + d;
}

}  // namespace trevanix::pdb::hybrid36::codec
