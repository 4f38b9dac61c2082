// Expr: one node of a selection's syntax tree. The alternatives are in a fixed
// declaration order that the fingerprint feeds, so the order is a format.
// Every operand and target is owned by its parent. Copying is explicit
// (`clone`), and neither copying nor destruction recurses along and/or chains,
// so a long chain cannot exhaust the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "trevanix/chem/smarts_parse/smarts_pattern.hpp"
#include "trevanix/query/language/category.hpp"
#include "trevanix/query/language/column.hpp"
#include "trevanix/query/language/compare_op.hpp"
#include "trevanix/query/language/geometry.hpp"
#include "trevanix/query/language/same_key.hpp"
#include "trevanix/query/language/value_list.hpp"

namespace trevanix::query {

class Expr {
 public:
  struct All {};
  struct None {};
  struct And {
    ExprPtr left;
    ExprPtr right;
  };
  struct Or {
    ExprPtr left;
    ExprPtr right;
  };
  struct Not {
    ExprPtr operand;
  };
  struct Global {
    ExprPtr operand;
  };
  struct ByResidue {
    ExprPtr operand;
  };
  struct Same {
    SameKey key;
    ExprPtr operand;
  };
  struct Bonded {
    std::uint32_t hops;
    ExprPtr operand;
  };
  struct Geometric {
    Geometry geometry;
  };
  // The column is always numeric (the parser checks it).
  struct Comparison {
    Column column;
    CompareOp op;
    double value;
    bool absolute;
  };
  // Never empty; values stay as written. A run of or-ed predicates on one
  // column at the head of a chain («resid 1 or resid 2 or …») is held as one
  // node whose terms split `values`: term k ends at `term_ends[k]`, the last
  // term at the end of `values`; without `term_ends` the node is one term.
  // Such a node stands for the left-nested chain of its terms: it selects
  // their union, compares equal to that chain and has its fingerprint.
  struct ColumnValues {
    Column column;
    ValueList values;
    std::vector<std::uint32_t> term_ends = {};

    std::size_t term_count() const { return term_ends.size() + 1; }
    // The values of term k as [first, end) indices into `values`.
    std::pair<std::size_t, std::size_t> term(std::size_t k) const {
      const std::size_t first = k == 0 ? 0 : term_ends[k - 1];
      const std::size_t end = k < term_ends.size() ? term_ends[k] : values.size();
      return {first, end};
    }
  };
  struct Group {
    std::string name;
  };
  struct Atom {
    std::string segment;
    std::int32_t residue;
    std::string name;
  };
  struct Category {
    query::Category category;
  };
  struct Chirality {
    std::string text;
  };
  // The pattern's text is not kept.
  struct Smarts {
    chem::SmartsPattern pattern;
  };

  // Alternatives in declaration order; the index is the node's tag.
  using Node = std::variant<All, None, And, Or, Not, Global, ByResidue, Same, Bonded, Geometric,
                            Comparison, ColumnValues, Group, Atom, Category, Chirality, Smarts>;

  enum class Kind : std::uint8_t {
    All = 0,
    None = 1,
    And = 2,
    Or = 3,
    Not = 4,
    Global = 5,
    ByResidue = 6,
    Same = 7,
    Bonded = 8,
    Geometric = 9,
    Comparison = 10,
    ColumnValues = 11,
    Group = 12,
    Atom = 13,
    Category = 14,
    Chirality = 15,
    Smarts = 16,
  };

  Expr(Node n) : node(std::move(n)) {}  // NOLINT: a node is an expression
  Expr(Expr&&) noexcept = default;
  Expr& operator=(Expr&&) noexcept = default;
  Expr(const Expr&) = delete;
  Expr& operator=(const Expr&) = delete;
  ~Expr();

  template <class Alternative>
  static ExprPtr make(Alternative alternative) {
    return std::make_unique<Expr>(Node(std::move(alternative)));
  }

  Kind kind() const { return static_cast<Kind>(node.index()); }

  // A deep copy: every subtree, text and value list is copied.
  Expr clone() const;
  ExprPtr clone_ptr() const { return std::make_unique<Expr>(clone()); }

  // Moves every direct subtree (operands, both sides, a geometric target) out
  // of this node onto `out`, leaving this node without children.
  void release_children(std::vector<ExprPtr>& out);

  Node node;
};

// Whether two trees are equal node by node (walks the trees without recursion).
bool operator==(const Expr& a, const Expr& b);

}  // namespace trevanix::query
