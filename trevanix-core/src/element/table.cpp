/*
 * Maps element symbols to atomic numbers. A table indexed by letter pair is built at compile time
 * from the symbol list, and from_symbol trims and case-folds its input before a single lookup in
 * it. Zero marks a pair that is no element.
 */
#include "trevanix/core/element/element.hpp"

#include <cstddef>

namespace trevanix::core {

namespace {

// The index is the atomic number, so order matters; slot 0 is a filler that the loops below skip.
constexpr std::array<std::string_view, 119> kSymbols = {
    "", "H", "He", "Li", "Be", "B", "C", "N", "O", "F", "Ne", "Na", "Mg", "Al", "Si", "P", "S",
    "Cl", "Ar", "K", "Ca", "Sc", "Ti", "V", "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn", "Ga", "Ge",
    "As", "Se", "Br", "Kr", "Rb", "Sr", "Y", "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd",
    "In", "Sn", "Sb", "Te", "I", "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu", "Gd",
    "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu", "Hf", "Ta", "W", "Re", "Os", "Ir", "Pt", "Au", "Hg",
    "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac", "Th", "Pa", "U", "Np", "Pu", "Am", "Cm",
    "Bk", "Cf", "Es", "Fm", "Md", "No", "Lr", "Rf", "Db", "Sg", "Bh", "Hs", "Mt", "Ds", "Rg", "Cn",
    "Nh", "Fl", "Mc", "Lv", "Ts", "Og",
};

// These helpers handle ASCII only and do not depend on the locale.
constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr char to_upper(char c) { return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char to_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// Each first letter owns 27 cells: one for the single-letter symbol and 26 for a second letter.
// "H" is 7 * 27 = 189 and "He" is 189 + 5 = 194; the highest cell is 701. Needs an upper-case
// first letter and a lower-case or zero second.
constexpr std::size_t cell_of(char first, char second) {
  return static_cast<std::size_t>(first - 'A') * 27 +
         (second == 0 ? 0 : static_cast<std::size_t>(second - 'a' + 1));
}

constexpr std::array<std::uint8_t, 702> build_by_symbol() {
  std::array<std::uint8_t, 702> table{};
  for (std::size_t z = 1; z < kSymbols.size(); ++z) {
    const std::string_view s = kSymbols[z];
    table[cell_of(s[0], s.size() == 2 ? s[1] : 0)] = static_cast<std::uint8_t>(z);
  }
  return table;
}

// build_by_symbol indexes by these letters without checking them, so a malformed symbol would land
// in a wrong cell or outside the table.
constexpr bool symbols_well_formed() {
  for (std::size_t z = 1; z < kSymbols.size(); ++z) {
    const std::string_view s = kSymbols[z];
    if (s.empty() || s.size() > 2 || !is_upper(s[0])) return false;
    if (s.size() == 2 && !is_lower(s[1])) return false;
  }
  return true;
}
static_assert(symbols_well_formed());

// The byte length of the Unicode white space that text starts with (0 for none).
std::size_t leading_space(std::string_view t) {
  if (t.empty()) return 0;
  // Plain char may be signed, and then bytes from 0x80 up would compare as negative numbers.
  const auto b = [&t](std::size_t i) { return static_cast<unsigned char>(t[i]); };
  if (b(0) == 0x20 || (b(0) >= 0x09 && b(0) <= 0x0D)) return 1;
  if (t.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (t.size() >= 3) {
    if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    if (b(0) == 0xE2 && b(1) == 0x80 &&
        ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) {
      return 3;  // U+2000-U+200A, U+2028, U+2029, U+202F
    }
    if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  }
  return 0;
}

// The byte length of the Unicode white space that text ends with (0 for none).
std::size_t trailing_space(std::string_view t) {
  // Every space character is at most three bytes long; try the longest
  // suffix that forms exactly one space.
  for (std::size_t n = 1; n <= 3 && n <= t.size(); ++n) {
    const std::string_view tail = t.substr(t.size() - n);
    // The length must match exactly: a lone last byte of a three-byte space is no space, so the
    // loop goes on to n = 3.
    if (leading_space(tail) == n) return n;
  }
  return 0;
}

// Each call finds a single space character, hence the loops. Text made only of spaces ends up
// empty.
std::string_view trim(std::string_view t) {
  while (const std::size_t n = leading_space(t)) t.remove_prefix(n);
  while (const std::size_t n = trailing_space(t)) t.remove_suffix(n);
  return t;
}

}  // namespace

// Both initialisers are constant expressions, so the tables are ready before any dynamic
// initialisation reads them.
const std::array<std::uint8_t, 702> ELEMENT_BY_SYMBOL = build_by_symbol();
const std::array<std::string_view, 119> ELEMENT_SYMBOLS = kSymbols;

// Case does not matter: " FE " is trimmed and folded to 'F' and 'e', cell 5 * 27 + 5 = 140, which
// holds 26. For the same reason "CA" reads as calcium.
std::optional<Element> Element::from_symbol(std::string_view text) {
  const std::string_view s = trim(text);
  std::size_t cell = 0;
  if (s.size() == 1) {
    const char c = to_upper(s[0]);
    // Deuterium and tritium are hydrogen.
    if (c == 'D' || c == 'T') return Element{1};
    // Anything but a letter would put the cell index outside the table.
    if (!is_upper(c)) return std::nullopt;
    cell = cell_of(c, 0);
  } else if (s.size() == 2) {
    const char first = to_upper(s[0]);
    const char second = to_lower(s[1]);
    if (!is_upper(first) || !is_lower(second)) return std::nullopt;
    cell = cell_of(first, second);
  } else {
    return std::nullopt;
  }
  const std::uint8_t z = ELEMENT_BY_SYMBOL[cell];
  // Well-formed letters that name no element, such as "Xx", end here.
  if (z == 0) return std::nullopt;
  return Element{z};
}

}  // namespace trevanix::core
