/*
 * Cuts a selection text into parentheses, operators and words, one per call, resuming at the
 * position the lexer keeps between calls. Quotes and the backslash escapes inside them are
 * resolved here, so a token holds the plain text and the offset where it began. An unclosed quote
 * sets the failure and ends the stream; a caller must check it to tell this from a normal end, as
 * lex does.
 */
#include <cstdint>

#include "language/lexer.hpp"
#include "language/syntax.hpp"
#include "trevanix/query/language/token.hpp"

namespace trevanix::query {
namespace {

// Bit c is set for the eleven bytes below 64 that end a bare word: tab, line
// feed, form feed, carriage return, space, "!", "(", ")", "<", "=", ">".
constexpr std::uint64_t kDelimiters = 0x7000030300003600ull;

// The test against 64 comes first: a shift by 64 or more is undefined, and bytes above 127 thus
// stay part of a word.
constexpr bool is_delimiter(unsigned char c) { return c < 64 && ((kDelimiters >> c) & 1u) != 0; }

constexpr bool is_space(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

}  // namespace

std::optional<Token> Lexer::next() {
  if (failure) return std::nullopt;
  const std::string_view text = text_;
  const std::size_t n = text.size();
  std::size_t& i = at_;
  while (i < n && is_space(static_cast<unsigned char>(text[i]))) ++i;
  if (i == n) return std::nullopt;
  const auto c = static_cast<unsigned char>(text[i]);
  if (c == '(' || c == ')') {
    return Token{c == '(' ? Token::Kind::LeftParen : Token::Kind::RightParen, i++, {}};
  }
  if (c == '!' || c == '<' || c == '=' || c == '>') {
    const std::size_t len = (i + 1 < n && text[i + 1] == '=') ? 2 : 1;
    Token token{Token::Kind::Operator, i, std::string(text.substr(i, len))};
    i += len;
    return token;
  }
  const std::size_t start = i;
  if (c == '"' || c == '\'') {
    std::string word;
    ++i;
    while (i < n) {
      // A backslash takes the next byte literally, even the closing quote character.
      if (text[i] == '\\' && i + 1 < n) {
        word.push_back(text[i + 1]);
        i += 2;
      } else if (static_cast<unsigned char>(text[i]) == c) {
        ++i;
        return Token{Token::Kind::Word, start, std::move(word)};
      } else {
        word.push_back(text[i]);
        ++i;
      }
    }
    failure = syntax(start, "quoted selection value is not closed");
    return std::nullopt;
  }
  while (i < n && !is_delimiter(static_cast<unsigned char>(text[i]))) ++i;
  // Quotes inside a bare word are ordinary bytes, so «O5'» is one word.
  return Token{Token::Kind::Word, start, std::string(text.substr(start, i - start))};
}

core::Result<std::vector<Token>, core::Diagnostic> lex(std::string_view text) {
  std::vector<Token> tokens;
  Lexer lexer(text);
  while (auto token = lexer.next()) tokens.push_back(std::move(*token));
  if (lexer.failure) return core::err(std::move(*lexer.failure));
  return tokens;
}

}  // namespace trevanix::query
