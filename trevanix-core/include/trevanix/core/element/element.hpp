// Atomic numbers and element symbols.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace trevanix::core {

// Atomic number Z, 1-118. Element columns store 0 for an unknown element.
struct Element {
  std::uint8_t z = 0;

  // Trimmed; one letter (D and T read as hydrogen) or two letters, any case.
  static std::optional<Element> from_symbol(std::string_view text);

  friend constexpr auto operator<=>(const Element&, const Element&) = default;
};

// (first letter - 'A') * 27 + (0 for one letter, else second letter - 'a' + 1) -> Z or 0.
extern const std::array<std::uint8_t, 702> ELEMENT_BY_SYMBOL;
// Conventional symbol of each Z ("H", "He" ... "Og"); entry 0 is empty.
extern const std::array<std::string_view, 119> ELEMENT_SYMBOLS;

}  // namespace trevanix::core
