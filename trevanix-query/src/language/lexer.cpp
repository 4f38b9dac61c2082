#include <cstdint>

#include "language/syntax.hpp"
#include "trevanix/query/language/token.hpp"

namespace trevanix::query {
namespace {

// Bit c is set for the eleven bytes below 64 that end a bare word: tab, line
// feed, form feed, carriage return, space, "!", "(", ")", "<", "=", ">".
constexpr std::uint64_t kDelimiters = 0x7000030300003600ull;

constexpr bool is_delimiter(unsigned char c) { return c < 64 && ((kDelimiters >> c) & 1u) != 0; }

constexpr bool is_space(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

}  // namespace

core::Result<std::vector<Token>, core::Diagnostic> lex(std::string_view text) {
  std::vector<Token> tokens;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_space(c)) {
      ++i;
    } else if (c == '(' || c == ')') {
      tokens.push_back({c == '(' ? Token::Kind::LeftParen : Token::Kind::RightParen, i, {}});
      ++i;
    } else if (c == '!' || c == '<' || c == '=' || c == '>') {
      const std::size_t len = (i + 1 < n && text[i + 1] == '=') ? 2 : 1;
      tokens.push_back({Token::Kind::Operator, i, std::string(text.substr(i, len))});
      i += len;
    } else if (c == '"' || c == '\'') {
      const std::size_t start = i;
      std::string word;
      ++i;
      bool closed = false;
      while (i < n) {
        if (text[i] == '\\' && i + 1 < n) {
          word.push_back(text[i + 1]);
          i += 2;
        } else if (static_cast<unsigned char>(text[i]) == c) {
          ++i;
          closed = true;
          break;
        } else {
          word.push_back(text[i]);
          ++i;
        }
      }
      if (!closed) return core::err(syntax(start, "quoted selection value is not closed"));
      tokens.push_back({Token::Kind::Word, start, std::move(word)});
    } else {
      const std::size_t start = i;
      while (i < n && !is_delimiter(static_cast<unsigned char>(text[i]))) ++i;
      tokens.push_back({Token::Kind::Word, start, std::string(text.substr(start, i - start))});
    }
  }
  return tokens;
}

}  // namespace trevanix::query
