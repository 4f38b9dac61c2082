// Fixed-column fields of a PDB-family line: byte ranges, Unicode trimming
// and the one grammar of real numbers the reader accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace trevanix::pdb {

// Bytes [a, b) of a line, clipped to its length. Empty when the line is not
// longer than a, or when either cut would fall inside a multi-byte UTF-8
// character (the line must be valid UTF-8).
inline std::string_view field(std::string_view line, std::size_t a, std::size_t b) {
  if (line.size() <= a || b <= a) return {};
  const std::size_t end = b < line.size() ? b : line.size();
  // A byte 10xxxxxx continues a character: a cut before it splits one.
  if ((static_cast<unsigned char>(line[a]) & 0xC0) == 0x80) return {};
  if (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) return {};
  return line.substr(a, end - a);
}

// The text without leading and trailing Unicode White_Space (tab to carriage
// return, space, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000). The text must be valid UTF-8.
std::string_view trim_unicode(std::string_view text);

inline std::string_view trim(std::string_view text) {
  // Blanks are nearly all there is to trim; anything else at either edge
  // (tabs, characters beyond ASCII) goes the long way.
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return text;
  const auto first = static_cast<unsigned char>(text.front());
  const auto last = static_cast<unsigned char>(text.back());
  if (first > ' ' && first < 0x80 && last > ' ' && last < 0x80) return text;
  return trim_unicode(text);
}

inline std::string_view trimmed_field(std::string_view line, std::size_t a, std::size_t b) {
  return trim(field(line, a, b));
}

// The whole text as a 64-bit real: an optional sign, then digits with an
// optional decimal point (at least one digit) and an optional exponent, or
// one of the words inf, infinity and nan in any letter case. Anything else,
// surrounding blanks included, gives none. Values beyond the double range
// read as infinities, values below it as zero.
namespace detail {

// parse_real for every form the inline path below leaves to it.
std::optional<double> parse_real_any(std::string_view text);

inline constexpr double kExactPowersOfTen[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

}  // namespace detail

inline std::optional<double> parse_real(std::string_view text) {
  // Nearly every real of a file is an optional minus sign, digits and a
  // decimal point: read in one pass here. Up to 15 digits form an integer
  // that a double holds exactly, and dividing it by an exact power of ten
  // rounds once, correctly, as the long way does for the same text.
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  std::uint64_t mantissa = 0;
  unsigned digits = 0;
  const char* point = nullptr;
  for (; p != end; ++p) {
    const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
    if (digit < 10) {
      mantissa = mantissa * 10 + digit;
      ++digits;
    } else if (*p == '.' && point == nullptr) {
      point = p;
    } else {
      break;
    }
  }
  if (p != end || digits == 0 || digits > 15) return detail::parse_real_any(text);
  const auto fraction = point ? static_cast<std::size_t>(end - point - 1) : 0;
  const double value = static_cast<double>(mantissa) / detail::kExactPowersOfTen[fraction];
  return negative ? -value : value;
}

}  // namespace trevanix::pdb
