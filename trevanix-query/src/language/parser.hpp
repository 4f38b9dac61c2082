// Parser: a descent over the token list, loosest level first (or, and, not,
// modifier, primary). Each level returns the node it built, or nullptr once a
// finding has stopped the compilation; the finding is then in `failure`.
//
// Every nesting step ("(", "not", "global", "same … as", "bonded", "byres", a
// geometric form with a target) opens a level; at most kMaxNesting levels may
// be open, so pathologically nested text fails with a finding. And/or chains
// are loops, not levels. The descent keeps what waits for an operand (an
// open chain, a prefix, a parenthesis) on a list of its own instead of the
// call stack, so nested text needs no more stack than flat text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "language/lexer.hpp"
#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/query/execution/query.hpp"
#include "trevanix/query/language/expr.hpp"
#include "trevanix/query/language/token.hpp"

namespace trevanix::query {

class Parser {
 public:
  // Reads tokens from `text` as it goes; the text must outlive the parser.
  explicit Parser(std::string_view text) : lexer_(text) { advance(); }

  // The levels of the grammar, loosest first.
  enum class Level : std::uint8_t { Or, And, Not, Modifier, Primary };

  ExprPtr parse_or() { return parse(Level::Or); }
  ExprPtr parse_and() { return parse(Level::And); }
  ExprPtr parse_not() { return parse(Level::Not); }
  ExprPtr parse_modifier() { return parse(Level::Modifier); }
  ExprPtr parse_primary() { return parse(Level::Primary); }
  ExprPtr parse_property();
  ExprPtr parse_flipped_comparison_with(bool absolute, double value);
  ExprPtr comparison(Column column, bool absolute);

  // The next token, or nullptr when the tokens have run out.
  const Token* peek() const { return current_ ? &*current_ : nullptr; }
  bool at_end() const { return !current_; }

  // Lexes what the parser left, to find an unclosed quote there; the token
  // the parser stopped at is dropped.
  void drain() {
    while (current_) advance();
  }
  // The lexer's finding (an unclosed quote), if it met one.
  const std::optional<core::Diagnostic>& lexer_failure() const { return lexer_.failure; }
  // Whether the tokens seen mix "and" and "or" outside parentheses (all of
  // them once the parse succeeded or `drain` ran).
  bool mixes_and_or() const { return saw_and_ && saw_or_; }

  // The most levels that were open at once.
  std::size_t max_depth() const { return max_depth_; }

  // W4002 findings in the order their comparisons were parsed.
  std::vector<core::Diagnostic> warnings;
  // The finding that stopped the compilation.
  std::optional<core::Diagnostic> failure;

 private:
  // A construct that waits for its operand, or a chain for its next term.
  struct Pending;

  // The whole descent from `level`, with the pending constructs on a list.
  ExprPtr parse(Level level);
  // Reads prefixes from `level` down, leaving one entry on `pending` for
  // each construct that waits for an operand, and returns the first leaf.
  ExprPtr descend(Level level, std::vector<Pending>& pending);
  // A primary that encloses nothing: keyword, column predicate, comparison.
  ExprPtr parse_leaf();
  // The opening of "same key as", of a geometric form with a target, and of
  // "bonded [n]": the node with its operand slot still empty.
  ExprPtr open_same();
  ExprPtr open_geometric(std::size_t form);
  ExprPtr open_bonded();
  // A point: a geometric form without a target.
  ExprPtr parse_point();
  ExprPtr parse_atom();
  ExprPtr parse_values(Column column);
  // `left or right`, a run of predicates on one column appended to the node
  // that holds its head.
  static ExprPtr either(ExprPtr left, ExprPtr right);

  // Cursor helpers.
  // Every token passes here once, so the and/or mix is noted here: a stray
  // ")" never takes the depth below zero.
  void advance();
  Token take() {
    Token token = std::move(*current_);
    advance();
    return token;
  }
  // Offset of the next token, 0 once the tokens have run out.
  std::size_t offset_here() const { return at_end() ? 0 : current_->offset; }
  bool next_is_word() const { return !at_end() && current_->kind == Token::Kind::Word; }
  bool next_is_keyword(std::string_view keyword) const;
  // The next word's text, consumed; nothing (and `failure` set to E4001 with
  // the message) when the next token is not a word.
  std::optional<std::string> required_value(std::string_view message);
  std::optional<CompareOp> operator_();
  std::optional<float> number();
  bool require_keyword(std::string_view keyword);

  // Opens a nesting level at the token at `offset`; false (with `failure`
  // set) when that would exceed kMaxNesting.
  bool open_level(std::size_t offset);
  void close_level() { --depth_; }

  std::nullptr_t fail(core::Diagnostic finding);
  void note_equality(CompareOp op);

  // The text is lexed as the parser goes: only the token it looks at is held.
  // An unclosed quote ends the tokens; Query::compile reports it.
  Lexer lexer_;
  std::optional<Token> current_;
  std::size_t paren_depth_ = 0;
  bool saw_and_ = false;
  bool saw_or_ = false;
  std::size_t depth_ = 0;
  std::size_t max_depth_ = 0;
};

}  // namespace trevanix::query
