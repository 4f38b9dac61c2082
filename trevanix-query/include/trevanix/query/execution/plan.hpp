// The physical plan of one query over one structure: column predicates on
// symbol columns become sets of the structure's symbol ids (element codes for
// the element column), constants are folded, and each conjunction runs its
// cheaper operand first where that cannot change what it selects. Every other
// node stays a syntax-tree node for the tree evaluator. Built anew per
// evaluation: symbol ids belong to one structure.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/query/execution/query.hpp"
#include "trevanix/query/language/column.hpp"
#include "trevanix/query/language/expr.hpp"

namespace trevanix::query {

class PhysicalExpr;
using PhysicalExprPtr = std::unique_ptr<PhysicalExpr>;

class PhysicalExpr {
 public:
  struct All {};
  struct None {};
  // `first` runs first and narrows the domain of `second`. With
  // `second_sees_whole_domain`, `second` was written first: it is evaluated
  // as if within the conjunction's own domain (a geometric node measures
  // against its target taken there) and `first`'s result only bounds the
  // atoms it may select.
  struct And {
    PhysicalExprPtr first;
    PhysicalExprPtr second;
    bool second_sees_whole_domain = false;
  };
  struct Or {
    PhysicalExprPtr left;
    PhysicalExprPtr right;
  };
  struct Not {
    PhysicalExprPtr operand;
  };
  // Atoms whose value in `column` is one of `symbols` (ascending, never
  // empty). For Element the values are element codes (atomic numbers, 0 for
  // an unknown element), not symbol ids: element texts are not interned.
  struct Symbols {
    Column column;
    std::vector<std::uint32_t> symbols;
  };
  struct Tree {
    Expr expr;
  };
  using Node = std::variant<All, None, And, Or, Not, Symbols, Tree>;

  PhysicalExpr(Node n) : node(std::move(n)) {}  // NOLINT: a node is a plan
  PhysicalExpr(PhysicalExpr&&) noexcept = default;
  PhysicalExpr& operator=(PhysicalExpr&&) noexcept = default;
  PhysicalExpr(const PhysicalExpr&) = delete;
  PhysicalExpr& operator=(const PhysicalExpr&) = delete;
  // Destroys long and/or chains without recursing along them.
  ~PhysicalExpr();

  template <class Alternative>
  static PhysicalExprPtr make(Alternative alternative) {
    return std::make_unique<PhysicalExpr>(Node(std::move(alternative)));
  }

  // 0 None, 1 Symbols, 2 And/Or/Not, 3 a Tree node, 5 a geometric Tree node
  // (All has no rank: it never reaches a conjunction).
  int rank() const;

  Node node;
};

struct PhysicalQuery {
  // The query's warnings, then those of lowering, sorted stably by code.
  std::vector<core::Diagnostic> warnings;
  PhysicalExprPtr root;
};

namespace plan {

// Lowers a tree against a structure's dictionary; appends one W4003 per
// column predicate whose values name no symbol. Never fails.
PhysicalExprPtr lower(const Expr& expression, const core::StructureData& structure,
                      std::uint8_t namespace_mode, std::vector<core::Diagnostic>& warnings);

// The whole planning step: warnings copied from the query, lowering, and the
// stable sort by finding code.
PhysicalQuery plan_query(const Query& query, const core::StructureData& structure,
                         std::uint8_t namespace_mode);

}  // namespace plan

// Sorts findings stably by code: errors before warnings, then by number.
void sort_by_code(std::vector<core::Diagnostic>& findings);

}  // namespace trevanix::query
