#include "trevanix/query/execution/query.hpp"

#include <algorithm>

#include "language/ascii.hpp"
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

// Whether the text mixes "and" and "or" outside parentheses. A stray ")"
// never takes the depth below zero.
bool mixes_and_or(const std::vector<Token>& tokens) {
  std::size_t depth = 0;
  bool saw_and = false;
  bool saw_or = false;
  for (const Token& t : tokens) {
    switch (t.kind) {
      case Token::Kind::LeftParen:
        ++depth;
        break;
      case Token::Kind::RightParen:
        if (depth > 0) --depth;
        break;
      case Token::Kind::Operator:
        break;
      case Token::Kind::Word:
        if (depth == 0) {
          saw_and = saw_and || ascii::is_keyword(t.text, "and");
          saw_or = saw_or || ascii::is_keyword(t.text, "or");
        }
        break;
    }
  }
  return saw_and && saw_or;
}

}  // namespace

core::Result<Query, Findings> Query::compile(std::string_view text) {
  auto lexed = lex(text);
  if (!lexed) return core::err(one(std::move(lexed).error()));
  std::vector<Token> tokens = std::move(lexed).value();
  if (tokens.empty()) return core::err(one(syntax(0, "selection is empty")));
  const bool mixed = mixes_and_or(tokens);

  Parser parser(std::move(tokens));
  ExprPtr root = parser.parse_or();
  if (!root) return core::err(one(std::move(*parser.failure)));
  if (const Token* left_over = parser.peek()) {
    return core::err(one(syntax(left_over->offset, "unexpected token after selection")));
  }
  std::vector<core::Diagnostic> warnings = std::move(parser.warnings);
  if (mixed) warnings.emplace_back(kMixedAndOrCode);
  return Query(std::move(*root), std::move(warnings), std::string(text), parser.max_depth());
}

Findings merged_warnings(Findings left, Findings right) {
  left.reserve(left.size() + right.size());
  for (core::Diagnostic& d : right) left.push_back(std::move(d));
  const auto by_code = [](const core::Diagnostic& a, const core::Diagnostic& b) {
    return a.code < b.code;
  };
  std::stable_sort(left.begin(), left.end(), by_code);
  return left;
}

}  // namespace trevanix::query
