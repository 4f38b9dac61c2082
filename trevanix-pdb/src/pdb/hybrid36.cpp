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

}  // namespace

std::optional<std::int64_t> detail::decode_any(std::string_view text, unsigned width) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  if (text.size() <= 18 && text[0] >= '0' && text[0] <= '9') {
    // Plain digits, the usual case: at most 18 of them cannot overflow.
    std::int64_t value = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      value = value * 10 + (text[i] - '0');
    }
    if (i == text.size()) return value;
  }

  // A field that starts with a letter is no decimal: the serials of a
  // large file are nearly all such fields.
  const bool letter = (text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z');
  if (!letter) {
    bool decimal = true;
    for (char c : text) decimal = decimal && is_decimal_byte(c);
    if (decimal) return decode_decimal(text);
  }

  if (width != 4 && width != 5) return std::nullopt;
  if (text.size() != width) return std::nullopt;

  // One pass: the digits in both letter cases, and which cases were seen.
  // A field mixing cases has a digit invalid in the case it is read in.
  std::int64_t value = 0;
  bool upper_seen = false;
  bool lower_seen = false;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'A' && c <= 'Z') {
      d = c - 'A' + 10;
      upper_seen = true;
    } else if (c >= 'a' && c <= 'z') {
      d = c - 'a' + 10;
      lower_seen = true;
    } else {
      return std::nullopt;
    }
    value = value * 36 + d;  // at most 36^5: no overflow
  }
  if (upper_seen && lower_seen) return std::nullopt;
  const bool lower = lower_seen;

  const std::int64_t start = case_start(width);
  const std::int64_t count = start / 10 * 26;
  const std::int64_t d = value - start;
  if (d < 0 || d >= count) return std::nullopt;
  const std::int64_t base = width == 4 ? 10'000 : 100'000;
  return lower ? base + count + d : base + d;
}

}  // namespace trevanix::pdb::hybrid36::codec
