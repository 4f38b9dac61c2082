// Token: one lexical unit of a selection text with the byte offset of its
// first byte (for a quoted word, the opening quote).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/result.hpp"

namespace trevanix::query {

struct Token {
  enum class Kind : std::uint8_t { Word = 0, Operator = 1, LeftParen = 2, RightParen = 3 };

  Kind kind;
  std::size_t offset;
  // The word (quotes removed, escapes resolved) or the operator's one or two
  // characters; empty for parentheses.
  std::string text;

  friend bool operator==(const Token&, const Token&) = default;
};

// Splits a selection text into tokens in one pass over its bytes. Fails only
// on an unclosed quote (E4001 at the opening quote).
core::Result<std::vector<Token>, core::Diagnostic> lex(std::string_view text);

}  // namespace trevanix::query
