/*
 * Turns selection text into a Query, or into a list holding the single diagnostic that stopped it.
 * The parser yields the expression tree and gathers warnings, which travel with the finished
 * Query. A separate helper joins two warning lists, ordered by code.
 */
#include "trevanix/query/execution/query.hpp"

#include <algorithm>
#include <optional>

#include "language/ascii.hpp"
#include "language/lexer.hpp"
#include "language/parser.hpp"
#include "language/syntax.hpp"
#include "trevanix/query/language/token.hpp"

namespace trevanix::query {
namespace {

using Findings = std::vector<core::Diagnostic>;

Findings one(core::Diagnostic finding) {
  Findings list;
  list.push_back(std::move(finding));
  return list;
}

}  // namespace

core::Result<Query, Findings> Query::compile(std::string_view text) {
  // Offsets into the text's values are kept in 32 bits.
  if (text.size() > kMaxTextBytes) {
    return core::err(one(syntax(0, "selection text exceeds 4 GiB")));
  }
  Parser parser(text);
  // A lexer failure also counts here, so text that cannot be lexed is not reported as empty.
  if (parser.at_end() && !parser.lexer_failure()) {
    return core::err(one(syntax(0, "selection is empty")));
  }
  ExprPtr root = parser.parse_or();
  std::optional<std::size_t> left_over;
  // Recorded before drain() moves the parser past this token.
  if (const Token* t = parser.peek()) left_over = t->offset;
  // An unclosed quote fails the text wherever the parser stopped: the rest
  // is lexed to find one.
  parser.drain();
  if (auto failure = parser.lexer_failure()) return core::err(one(std::move(*failure)));
  // A null root relies on parser.failure being set; a lexer failure has already taken precedence.
  if (!root) return core::err(one(std::move(*parser.failure)));
  if (left_over) {
    return core::err(one(syntax(*left_over, "unexpected token after selection")));
  }
  std::vector<core::Diagnostic> warnings = std::move(parser.warnings);
  if (parser.mixes_and_or()) warnings.emplace_back(kMixedAndOrCode);
  return Query(std::move(*root), std::move(warnings), std::string(text), parser.max_depth());
}

Findings merged_warnings(Findings left, Findings right) {
  left.reserve(left.size() + right.size());
  for (core::Diagnostic& d : right) left.push_back(std::move(d));
  const auto by_code = [](const core::Diagnostic& a, const core::Diagnostic& b) {
    return a.code < b.code;
  };
  // Stability keeps left's warnings ahead of right's under equal codes; duplicates stay.
  std::stable_sort(left.begin(), left.end(), by_code);
  return left;
}

}  // namespace trevanix::query
