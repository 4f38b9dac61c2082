/*
 * Turns a lexer failure into a diagnostic: the error's kind picks the code and message, and its
 * position becomes an empty span.
 */
#include "trevanix/cif/lexer/lex_error.hpp"

namespace trevanix::cif {

core::Diagnostic lex_finding(const LexError& error) {
  using core::Code;
  using core::Diagnostic;
  const core::ByteSpan at_position{error.position, error.position.byte_offset};
  switch (error.kind) {
    case LexErrorKind::UnterminatedQuote:
      return Diagnostic(Code::E(1101)).at(at_position);
    case LexErrorKind::UnterminatedTextField:
      return Diagnostic(Code::E(1102)).at(at_position);
    case LexErrorKind::InvalidText:
      break;
    case LexErrorKind::PositionOverflow:
      return Diagnostic(Code::E(1201))
          .with_message("input exceeds the supported source-position range")
          .at(at_position);
  }
  // Invalid text is reported at the start of the input, whatever position the error carries.
  return Diagnostic(Code::E(1201))
      .with_message("input is not valid text")
      .at(core::ByteSpan{core::Position{0, 1, 1}, 0});
}

}  // namespace trevanix::cif
