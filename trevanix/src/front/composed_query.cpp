/*
 * Builds queries out of other queries without compiling their combined text. A leaf compiles its
 * text at once; an operator node only shares its operands and records the source, warnings and
 * nesting that the combination has. The expression tree of an operator node is put together from
 * its leaves on the first call for the compiled query and kept from then on. Combinations nested
 * beyond the compiler's limit go back through the compiler, so they fail with its own findings.
 */
#include "trevanix/front/composed_query.hpp"

#include <algorithm>
#include <utility>

#include "trevanix/front/compiled_query.hpp"

namespace trevanix {

namespace {

// Each operator wraps its operands' texts: "not (" opens two levels, the
// parentheses around a side of "and" or "or" one.
std::size_t nesting_of(ComposedQuery::Operator op, const ComposedQuery& left,
                       const ComposedQuery* right) {
  if (op == ComposedQuery::Operator::Not) {
    return left.nesting() + 2;
  }
  // The deeper side decides: sides of nesting 3 and 5 joined by "and" give 6, while "not" over the
  // first alone gives 5.
  return std::max(left.nesting(), right->nesting()) + 1;
}

// Parentheses go around every operand, so its grouping survives whatever operators it contains:
// "a" and "b" give "(a) and (b)", and negating that gives "not ((a) and (b))".
std::string source_of(ComposedQuery::Operator op, const std::string& left,
                      const std::string* right) {
  switch (op) {
    case ComposedQuery::Operator::Not:
      return "not (" + left + ")";
    case ComposedQuery::Operator::And:
      return "(" + left + ") and (" + *right + ")";
    default:
      return "(" + left + ") or (" + *right + ")";
  }
}

}  // namespace

ComposedQuery::ComposedQuery(Token, Operator op, std::shared_ptr<ComposedQuery> left,
                             std::shared_ptr<ComposedQuery> right, std::string source,
                             std::vector<core::Diagnostic> warnings, std::size_t nesting)
    : op_(op),
      left_(std::move(left)),
      right_(std::move(right)),
      source_(std::move(source)),
      warnings_(std::move(warnings)),
      nesting_(nesting) {}

// Releases the operands with a loop and an explicit list, since plain member destruction would
// recurse once per level. An operand that something else still owns only loses one reference and
// keeps its own operands.
ComposedQuery::~ComposedQuery() {
  std::vector<std::shared_ptr<ComposedQuery>> pending;
  if (left_) pending.push_back(std::move(left_));
  if (right_) pending.push_back(std::move(right_));
  while (!pending.empty()) {
    std::shared_ptr<ComposedQuery> next = std::move(pending.back());
    pending.pop_back();
    // The last owner takes the operands over, so that dropping `next` below
    // finds nothing left to destroy beneath it.
    if (next.use_count() == 1) {
      if (next->left_) pending.push_back(std::move(next->left_));
      if (next->right_) pending.push_back(std::move(next->right_));
    }
  }
}

core::Result<ComposedQuery::Ptr, core::Findings> ComposedQuery::compile(std::string_view text) {
  auto compiled = compile_query(text);
  if (!compiled) return core::err(std::move(compiled).error());
  auto query = std::make_shared<ComposedQuery>(Token{}, Operator::Text, nullptr, nullptr,
                                               std::string(text), compiled->warnings(),
                                               compiled->nesting());
  // Moved in last, because the warnings and nesting above are read from the same result.
  query->compiled_.emplace(std::move(compiled).value());
  return Ptr(std::move(query));
}

// `left` must not be null, and `right` may be null only for Not. Both are dereferenced unchecked.
core::Result<ComposedQuery::Ptr, core::Findings> ComposedQuery::combine(Operator op,
                                                                         const Ptr& left,
                                                                         const Ptr& right) {
  const std::size_t nesting = nesting_of(op, *left, right.get());
  std::string source = source_of(op, left->source(), right ? &right->source() : nullptr);
  if (nesting > query::kMaxNesting) {
    // The text would not compile again: refuse with the finding the
    // compiler gives for it. The compiler stops at the first level too many.
    auto refused = compile(source);
    if (!refused) return core::err(std::move(refused).error());
    return refused;
  }
  // Negation adds no warnings of its own; two operands have their lists merged.
  std::vector<core::Diagnostic> warnings =
      op == Operator::Not ? left->warnings()
                          : query::merged_warnings(left->warnings(), right->warnings());
  // Shared, not copied: the operands stay as they are.
  return Ptr(std::make_shared<ComposedQuery>(
      Token{}, op, std::const_pointer_cast<ComposedQuery>(left),
      std::const_pointer_cast<ComposedQuery>(right), std::move(source), std::move(warnings),
      nesting));
}

core::Result<ComposedQuery::Ptr, core::Findings> ComposedQuery::negated(const Ptr& operand) {
  return combine(Operator::Not, operand, nullptr);
}

core::Result<ComposedQuery::Ptr, core::Findings> ComposedQuery::conjunction(const Ptr& left,
                                                                            const Ptr& right) {
  return combine(Operator::And, left, right);
}

core::Result<ComposedQuery::Ptr, core::Findings> ComposedQuery::disjunction(const Ptr& left,
                                                                            const Ptr& right) {
  return combine(Operator::Or, left, right);
}

query::Expr ComposedQuery::build_tree() const {
  using query::Expr;
  // A leaf's expression is cloned because the new tree owns its nodes, while the leaf may be an
  // operand of several queries.
  if (op_ == Operator::Text) {
    return compiled_->expression().clone();
  }
  // Recursion as deep as operators stack, which the nesting limit bounds.
  auto left = std::make_unique<Expr>(left_->build_tree());
  if (op_ == Operator::Not) {
    return Expr(Expr::Not{std::move(left)});
  }
  auto right = std::make_unique<Expr>(right_->build_tree());
  if (op_ == Operator::And) {
    return Expr(Expr::And{std::move(left), std::move(right)});
  }
  return Expr(Expr::Or{std::move(left), std::move(right)});
}

const query::Query& ComposedQuery::compiled() const {
  if (op_ != Operator::Text) {
    // Concurrent first calls build the tree once and the others wait for it. If building throws,
    // the flag stays unset and the next call tries again. Leaves skip this, as compile() has
    // already filled `compiled_`.
    std::call_once(built_,
                   [&] { compiled_.emplace(build_tree(), warnings_, source_, nesting_); });
  }
  return *compiled_;
}

}  // namespace trevanix
