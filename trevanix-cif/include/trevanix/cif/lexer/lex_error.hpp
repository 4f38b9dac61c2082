// A failed token read and the finding it becomes.
#pragma once

#include <cstdint>

#include "trevanix/core/diagnostic/diagnostic.hpp"

namespace trevanix::cif {

enum class LexErrorKind : std::uint8_t {
  UnterminatedQuote = 0,      // at the opening quote
  UnterminatedTextField = 1,  // at the opening semicolon
  InvalidText = 2,            // the input as a whole
  PositionOverflow = 3,       // where counting stopped
};

struct LexError {
  LexErrorKind kind = LexErrorKind::InvalidText;
  core::Position position{0, 1, 1};
  friend bool operator==(const LexError&, const LexError&) = default;
};

// E1101, E1102 or E1201 with the span of the carried position (start = end);
// InvalidText always at byte 0, line 1, column 1.
core::Diagnostic lex_finding(const LexError& error);

}  // namespace trevanix::cif
