// A query as the structure module holds it: a compiled text, or a negation,
// conjunction or disjunction over other queries. Operands are shared, never
// copied; the whole syntax tree is put together once, on first use. An
// operator whose source text would open more nesting levels than the
// selection language allows is refused with the parser's own finding, so
// every source text a composed query shows compiles again.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trevanix/core/diagnostic/diagnostics.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/query/execution/query.hpp"

namespace trevanix {

class ComposedQuery {
 public:
  using Ptr = std::shared_ptr<const ComposedQuery>;
  enum class Operator : unsigned char { Text, Not, And, Or };

  // The compiled text, or the compiler's findings.
  static core::Result<Ptr, core::Findings> compile(std::string_view text);
  // "not ({})" over the operand's text, with its warnings.
  static core::Result<Ptr, core::Findings> negated(const Ptr& operand);
  // "({}) and ({})" and "({}) or ({})", with the merged warnings of both.
  static core::Result<Ptr, core::Findings> conjunction(const Ptr& left, const Ptr& right);
  static core::Result<Ptr, core::Findings> disjunction(const Ptr& left, const Ptr& right);

  ComposedQuery(const ComposedQuery&) = delete;
  ComposedQuery& operator=(const ComposedQuery&) = delete;
  // Operand chains are let go of with a work list, not by recursion.
  ~ComposedQuery();

  Operator op() const { return op_; }
  const std::string& source() const { return source_; }
  const std::vector<core::Diagnostic>& warnings() const { return warnings_; }
  // The most nesting levels the source text opens at once.
  std::size_t nesting() const { return nesting_; }
  // The query with its whole syntax tree; built from the operands' trees on
  // the first call and kept.
  const query::Query& compiled() const;

 private:
  struct Token {};

 public:
  ComposedQuery(Token, Operator op, std::shared_ptr<ComposedQuery> left,
                std::shared_ptr<ComposedQuery> right, std::string source,
                std::vector<core::Diagnostic> warnings, std::size_t nesting);

 private:
  static core::Result<Ptr, core::Findings> combine(Operator op, const Ptr& left,
                                                   const Ptr& right);
  query::Expr build_tree() const;

  Operator op_;
  // Held as non-const so that the destructor can take over chains it is the
  // last owner of; never changed otherwise.
  std::shared_ptr<ComposedQuery> left_;
  std::shared_ptr<ComposedQuery> right_;
  std::string source_;
  std::vector<core::Diagnostic> warnings_;
  std::size_t nesting_;
  mutable std::once_flag built_;
  mutable std::optional<query::Query> compiled_;
};

}  // namespace trevanix
