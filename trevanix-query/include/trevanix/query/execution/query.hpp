// Query: a compiled selection. It owns its syntax tree, the warnings raised
// while compiling (every W4002 in parse order, then at most one W4001) and an
// exact byte copy of the text it was compiled from. Immutable once built;
// copies are explicit and deep.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/query/execution/fingerprint.hpp"
#include "trevanix/query/language/expr.hpp"

namespace trevanix::query {

// The most nesting levels ("(", "not", "global", "same … as", "bonded",
// "byres", a geometric form with a target) a selection text may open at once.
inline constexpr std::size_t kMaxNesting = 256;
// The longest selection text that compiles, in bytes (4 GiB less one).
inline constexpr std::size_t kMaxTextBytes = 0xFFFFFFFFu;

class Query {
 public:
  // The query a selection text spells, or a list holding exactly the one
  // finding (E4001, E4002 or E4004) that stopped the compilation; warnings
  // found before it are dropped.
  static core::Result<Query, std::vector<core::Diagnostic>> compile(std::string_view text);

  // `nesting`: the most nesting levels the source text opens at once, as the
  // parser counts them (at most kMaxNesting for a text that compiles).
  Query(Expr expression, std::vector<core::Diagnostic> warnings, std::string source,
        std::size_t nesting = 0)
      : expression_(std::move(expression)),
        warnings_(std::move(warnings)),
        source_(std::move(source)),
        nesting_(nesting) {}
  Query(Query&&) noexcept = default;
  Query& operator=(Query&&) noexcept = default;
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  // A deep copy sharing nothing with this query.
  Query clone() const { return Query(expression_.clone(), warnings_, source_, nesting_); }

  const Expr& expression() const { return expression_; }
  const std::vector<core::Diagnostic>& warnings() const { return warnings_; }
  const std::string& source() const { return source_; }
  std::size_t nesting() const { return nesting_; }

  QueryFingerprint fingerprint() const { return query::fingerprint(expression_); }

 private:
  Expr expression_;
  std::vector<core::Diagnostic> warnings_;
  std::string source_;
  std::size_t nesting_ = 0;
};

// Both lists, `right` after `left`, sorted stably by finding code (errors
// before warnings, then by number); equal codes keep their order and
// duplicates stay. Used for the warnings of the conjunction or disjunction of
// two compiled queries.
std::vector<core::Diagnostic> merged_warnings(std::vector<core::Diagnostic> left,
                                              std::vector<core::Diagnostic> right);

}  // namespace trevanix::query
