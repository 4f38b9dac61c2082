// Registered diagnostic codes, severities and the static catalogue.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace trevanix::core {

enum class CodeClass : std::uint8_t { E = 0, W = 1 };

// Higher is worse; the order is the meaning.
enum class Severity : std::uint8_t {
  Info = 0,
  Loose = 1,
  Strict = 2,
  Invalidating = 3,
  Breaking = 4,
};

// "note", "warning" or "error".
std::string_view level_word(Severity severity);
std::string_view severity_name(Severity severity);

struct CodeEntry;

struct Code {
  CodeClass code_class = CodeClass::E;
  std::uint16_t number = 0;

  static constexpr Code E(std::uint16_t n) { return Code{CodeClass::E, n}; }
  static constexpr Code W(std::uint16_t n) { return Code{CodeClass::W, n}; }

  // Every E code orders before every W code, then by number.
  friend constexpr auto operator<=>(const Code&, const Code&) = default;

  // "TREVANIX-E1001"; numbers are zero-padded to at least four digits.
  std::string text() const;

  // The catalogue row of a code; nullptr for an unregistered code.
  static const CodeEntry* entry(Code code);
};

struct CodeEntry {
  std::string_view message;
  std::string_view hint;
  Code code;
  Severity severity;
};

// The 98 rows, sorted ascending by code.
std::span<const CodeEntry> catalogue();

}  // namespace trevanix::core
