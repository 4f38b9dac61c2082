// Hybrid-36 numbers: decimal while the value fits its field, then base-36
// digit strings whose first character is a letter (upper case first, then
// lower case). Atom serials use width 5, residue numbers width 4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace trevanix::pdb::hybrid36::codec {

// 10 * 36^(width - 1): the base-36 value of "A" followed by width - 1 zeros.
// Only meaningful for widths 4 and 5.
constexpr std::int64_t case_start(unsigned width) {
  std::int64_t v = 10;
  for (unsigned i = 1; i < width; ++i) v *= 36;
  return v;
}

// The value of a field, trimmed of Unicode whitespace; none for a blank or
// malformed field. A text of only digits and signs is read as a signed
// decimal of any length, whatever the width, so callers apply their own
// range checks.
namespace detail {

// decode for every field the inline path below leaves to it.
std::optional<std::int64_t> decode_any(std::string_view text, unsigned width);

}  // namespace detail

inline std::optional<std::int64_t> decode(std::string_view text, unsigned width) {
  // Blanks and plain digits, the usual field, read here: at most 18 digits
  // cannot overflow.
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && text[first] == ' ') ++first;
  while (last > first && text[last - 1] == ' ') --last;
  if (first == last || last - first > 18) return detail::decode_any(text, width);
  std::int64_t value = 0;
  for (std::size_t i = first; i < last; ++i) {
    const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(text[i])) - '0';
    if (digit > 9) return detail::decode_any(text, width);
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace trevanix::pdb::hybrid36::codec
