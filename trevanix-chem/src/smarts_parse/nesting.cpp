/*
 * Finds where bracket atoms, their comma-separated alternatives and their parentheses end, so that
 * the parser can work on exact ranges.
 */
#include "smarts_parse/nesting.hpp"

namespace trevanix::chem::smarts_parse::nesting {

std::optional<std::size_t> closing_bracket(std::string_view text, std::size_t open,
                                           std::size_t end) {
  // Only "$(" opens a recursive pattern; inside one every "(" nests, so
  // that a "]" of an inner bracket atom does not close this one.
  std::size_t depth = 0;
  // In "[$([N])C]" the "]" at 5 is passed over at depth 1, and the one at 8 is returned. A stray
  // ")" is ignored here and reported by alternatives.
  for (std::size_t i = open + 1; i < end; ++i) {
    const char c = text[i];
    if (c == '(') {
      if (text[i - 1] == '$' || depth > 0) {
        ++depth;
      }
    } else if (c == ')') {
      if (depth > 0) {
        --depth;
      }
    } else if (c == ']' && depth == 0) {
      return i;
    }
  }
  return std::nullopt;
}

core::Result<std::vector<std::pair<std::size_t, std::size_t>>, SmartsError> alternatives(
    std::string_view text, std::size_t begin, std::size_t close) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t depth = 0;
  std::size_t start = begin;
  for (std::size_t i = begin; i < close; ++i) {
    const char c = text[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) {
        return core::err(SmartsError{i, "unmatched closing parenthesis"});
      }
      --depth;
    } else if (c == ',' && depth == 0) {
      // Empty ranges are kept, so "C,,N" gives three. "C,$(N,O)" gives [0,1) and [2,8), as its
      // second comma lies at depth 1.
      out.emplace_back(start, i);
      start = i + 1;
    }
  }
  if (depth > 0) {
    return core::err(SmartsError{close, "unclosed parenthesis"});
  }
  out.emplace_back(start, close);
  return out;
}

// The character at open must be "(", which raises depth to 1 before a ")" is met; otherwise the
// unsigned count would wrap.
std::optional<std::size_t> matching_parenthesis(std::string_view text, std::size_t open,
                                                std::size_t end) {
  std::size_t depth = 0;
  for (std::size_t i = open; i < end; ++i) {
    if (text[i] == '(') {
      ++depth;
    } else if (text[i] == ')') {
      if (--depth == 0) {
        return i;
      }
    }
  }
  return std::nullopt;
}

}  // namespace trevanix::chem::smarts_parse::nesting
