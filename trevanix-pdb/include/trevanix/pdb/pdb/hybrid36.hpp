// Hybrid-36 numbers: decimal while the value fits its field, then base-36
// digit strings whose first character is a letter (upper case first, then
// lower case). Atom serials use width 5, residue numbers width 4.
#pragma once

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
std::optional<std::int64_t> decode(std::string_view text, unsigned width);

}  // namespace trevanix::pdb::hybrid36::codec
