/*
 * Looks through a compiled query for values that parsed as text but cannot be evaluated: malformed
 * number or residue patterns, and geometry numbers that the spatial code objects to. The walk
 * keeps its own stack and stops at the first finding; an empty result means none was found.
 */
#include "trevanix/front/evaluable.hpp"

#include <vector>

#include "trevanix/query/language/predicate/membership.hpp"
#include "trevanix/query/language/predicate_pattern.hpp"
#include "trevanix/spatial/planning/structure_spatial.hpp"

namespace trevanix {

std::optional<core::Diagnostic> unevaluable(const query::Query& query) {
  using query::Expr;
  // Depth first, left before right, without recursion: a selection nests as
  // deep as its text.
  std::vector<const Expr*> pending{&query.expression()};
  while (!pending.empty()) {
    const Expr* e = pending.back();
    pending.pop_back();
    if (const auto* cv = std::get_if<Expr::ColumnValues>(&e->node)) {
      const bool numeric = cv->column.is_numeric();
      const bool residue = query::is_residue_number(cv->column);
      // Values of other columns have no pattern to parse here.
      if (!numeric && !residue) continue;
      std::optional<std::string_view> previous;
      for (const std::string_view v : cv->values) {
        // A value repeated next to itself («resid 1 or resid 1 or …») reads
        // as it did.
        if (previous == v) continue;
        // Only neighbours are compared: 1, 1, 2, 1 is parsed three times.
        previous = v;
        if (numeric) {
          if (auto p = query::parse_numeric_pattern(v); !p) return std::move(p).error();
        } else if (auto p = query::parse_residue_pattern(v); !p) {
          return std::move(p).error();
        }
      }
      continue;
    }
    if (const auto* g = std::get_if<Expr::Geometric>(&e->node)) {
      if (auto finding = spatial::geometry_number_finding(g->geometry)) return finding;
      // The selection a geometric test refers to is checked too, after the test's own numbers.
      if (const Expr* target = g->geometry.target()) pending.push_back(target);
      continue;
    }
    std::visit(
        [&](const auto& n) {
          if constexpr (requires { n.left; }) {
            // Right goes in first so that left is popped first, which makes the leftmost problem
            // the one reported. Nodes with neither operand form add nothing.
            pending.push_back(n.right.get());
            pending.push_back(n.left.get());
          } else if constexpr (requires { n.operand; }) {
            pending.push_back(n.operand.get());
          }
        },
        e->node);
  }
  return std::nullopt;
}

}  // namespace trevanix
