#include "trevanix/front/compiled_query.hpp"

#include <string>
#include <utility>

namespace trevanix {

core::Result<query::Query, core::Findings> compile_query(std::string_view text) {
  auto compiled = query::Query::compile(text);
  if (compiled) return std::move(compiled).value();
  core::Diagnostics collector;
  collector.extend(std::move(compiled).error());
  return core::err(std::move(collector).finish());
}

query::Query negated(const query::Query& operand) {
  query::Expr tree(query::Expr::Not{operand.expression().clone_ptr()});
  return query::Query(std::move(tree), operand.warnings(), "not (" + operand.source() + ")");
}

query::Query conjunction(const query::Query& left, const query::Query& right) {
  query::Expr tree(query::Expr::And{left.expression().clone_ptr(), right.expression().clone_ptr()});
  return query::Query(std::move(tree), query::merged_warnings(left.warnings(), right.warnings()),
                      "(" + left.source() + ") and (" + right.source() + ")");
}

query::Query disjunction(const query::Query& left, const query::Query& right) {
  query::Expr tree(query::Expr::Or{left.expression().clone_ptr(), right.expression().clone_ptr()});
  return query::Query(std::move(tree), query::merged_warnings(left.warnings(), right.warnings()),
                      "(" + left.source() + ") or (" + right.source() + ")");
}

}  // namespace trevanix
