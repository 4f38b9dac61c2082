// Lexer: the tokens of a selection text one at a time, so a parser holds only
// the token it looks at, however long the text. `lex` lists them all.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/query/language/token.hpp"

namespace trevanix::query {

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // The next token; nothing at the end of the text or once `failure` is set
  // (an unclosed quote, E4001 at the opening quote).
  std::optional<Token> next();

  std::optional<core::Diagnostic> failure;

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace trevanix::query
