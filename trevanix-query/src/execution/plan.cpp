#include "trevanix/query/execution/plan.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "execution/findings.hpp"
#include "language/ascii.hpp"
#include "trevanix/core/element/element.hpp"
#include "trevanix/core/symbol/canonical.hpp"
#include "trevanix/query/language/glob.hpp"
#include "trevanix/query/language/predicate/values.hpp"

namespace trevanix::query {
namespace {

bool is_pattern(std::string_view value) {
  return value.find_first_of("*?[\\") != std::string_view::npos;
}

bool is_symbol_column(Column c) {
  switch (c) {
    case Column::LabelChain:
    case Column::AuthChain:
    case Column::LabelResidueName:
    case Column::AuthResidueName:
    case Column::LabelAtomName:
    case Column::AuthAtomName:
    case Column::Entity:
    case Column::Element:
    case Column::SegmentId:
    case Column::InsertionCode:
    case Column::AlternateLocation:
      return true;
    default:
      return false;
  }
}

// Whether the column's empty text is a value the tree evaluator selects
// (an atom without insertion code or alternate location) and a symbol set
// cannot hold: such predicates stay tree nodes.
bool selects_empty_text(Column column, const ValueList& values) {
  if (column != Column::AlternateLocation && column != Column::InsertionCode) return false;
  for (const std::string_view v : values) {
    if (column == Column::AlternateLocation && ascii::is_keyword(v, "none")) return true;
    if (Glob(v).matches("")) return true;
  }
  return false;
}

std::vector<std::uint32_t> element_codes(const ValueList& values) {
  std::vector<bool> wanted(core::ELEMENT_SYMBOLS.size(), false);
  for (const std::string_view v : values) {
    if (is_pattern(v)) {
      const Glob glob(v);
      for (std::size_t z = 0; z < core::ELEMENT_SYMBOLS.size(); ++z) {
        if (glob.matches(core::ELEMENT_SYMBOLS[z])) wanted[z] = true;
      }
    } else {
      for (std::size_t z = 0; z < core::ELEMENT_SYMBOLS.size(); ++z) {
        if (core::ELEMENT_SYMBOLS[z] == v) wanted[z] = true;
      }
    }
  }
  std::vector<std::uint32_t> codes;
  for (std::size_t z = 0; z < wanted.size(); ++z) {
    if (wanted[z]) codes.push_back(static_cast<std::uint32_t>(z));
  }
  return codes;
}

std::vector<std::uint32_t> symbol_ids(const ValueList& values, const core::Interner& dictionary) {
  std::vector<std::uint32_t> ids;
  std::vector<Glob> patterns;
  for (const std::string_view v : values) {
    if (is_pattern(v)) {
      patterns.emplace_back(v);
    } else if (const auto id = dictionary.get(v)) {
      ids.push_back(*id);
    }
  }
  if (!patterns.empty()) {
    const auto matches = [&](std::string_view text) {
      return std::any_of(patterns.begin(), patterns.end(),
                         [&](const Glob& g) { return g.matches(text); });
    };
    for (core::SymbolId id = 0; id < core::kCanonicalCount; ++id) {
      if (matches(core::canonical::SYMBOLS[id])) ids.push_back(id);
    }
    const std::uint32_t local = dictionary.local_count();
    for (std::uint32_t i = 0; i < local; ++i) {
      const core::SymbolId id = core::kCanonicalCount + i;
      const auto text = dictionary.resolve(id);
      if (text && matches(*text)) ids.push_back(id);
    }
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Whether a value names a symbol of the column: a plain value by lookup, a
// pattern by matching the symbols (each distinct pattern once, in `seen`).
bool names_symbol(Column column, std::string_view value, const core::Interner& dictionary,
                  std::unordered_map<std::string_view, bool>& seen) {
  if (!is_pattern(value)) {
    if (column == Column::Element) {
      return std::find(core::ELEMENT_SYMBOLS.begin(), core::ELEMENT_SYMBOLS.end(), value) !=
             core::ELEMENT_SYMBOLS.end();
    }
    return dictionary.get(value).has_value();
  }
  auto found = seen.find(value);
  if (found == seen.end()) {
    const ValueList one{value};
    const bool any = column == Column::Element ? !element_codes(one).empty()
                                               : !symbol_ids(one, dictionary).empty();
    found = seen.emplace(value, any).first;
  }
  return found->second;
}

// The terms of a run that `keep` accepts, as a run of their own.
template <class Keep>
Expr::ColumnValues terms_of(const Expr::ColumnValues& cv, Keep keep) {
  Expr::ColumnValues out{cv.column, {}};
  for (std::size_t k = 0; k < cv.term_count(); ++k) {
    const auto [first, end] = cv.term(k);
    if (!keep(first, end)) continue;
    if (!out.values.empty()) out.term_ends.push_back(static_cast<std::uint32_t>(out.values.size()));
    for (std::size_t i = first; i < end; ++i) out.values.push_back(cv.values[i]);
  }
  return out;
}

PhysicalExprPtr lower_column_values(const Expr& node, const Expr::ColumnValues& cv,
                                    const core::StructureData& structure,
                                    std::uint8_t namespace_mode,
                                    std::vector<core::Diagnostic>& warnings);

// A run on a symbol column some of whose terms select the empty text: those
// terms stay a tree node and the others become a symbol set, each as it
// would alone, so every term warns as the chain it stands for would.
PhysicalExprPtr lower_split_run(const Expr::ColumnValues& cv, Column column,
                                const core::StructureData& structure, std::uint8_t namespace_mode,
                                std::vector<core::Diagnostic>& warnings) {
  const auto empty_text = [&](std::size_t first, std::size_t end) {
    ValueList term;
    for (std::size_t i = first; i < end; ++i) term.push_back(cv.values[i]);
    return selects_empty_text(column, term);
  };
  Expr::ColumnValues tree = terms_of(cv, empty_text);
  Expr::ColumnValues symbols =
      terms_of(cv, [&](std::size_t first, std::size_t end) { return !empty_text(first, end); });
  const Expr symbol_node(std::move(symbols));
  PhysicalExprPtr left = PhysicalExpr::make(PhysicalExpr::Tree{Expr(std::move(tree))});
  PhysicalExprPtr right =
      lower_column_values(symbol_node, std::get<Expr::ColumnValues>(symbol_node.node), structure,
                          namespace_mode, warnings);
  if (std::holds_alternative<PhysicalExpr::None>(right->node)) return left;
  return PhysicalExpr::make(PhysicalExpr::Or{std::move(left), std::move(right)});
}

PhysicalExprPtr lower_column_values(const Expr& node, const Expr::ColumnValues& cv,
                                    const core::StructureData& structure,
                                    std::uint8_t namespace_mode,
                                    std::vector<core::Diagnostic>& warnings) {
  const Column column = resolved_column(cv.column, namespace_mode);
  if (!is_symbol_column(column)) return PhysicalExpr::make(PhysicalExpr::Tree{node.clone()});
  if (selects_empty_text(column, cv.values)) {
    bool every_term = true;
    for (std::size_t k = 0; k < cv.term_count() && every_term; ++k) {
      const auto [first, end] = cv.term(k);
      ValueList term;
      for (std::size_t i = first; i < end; ++i) term.push_back(cv.values[i]);
      every_term = selects_empty_text(column, term);
    }
    if (every_term) return PhysicalExpr::make(PhysicalExpr::Tree{node.clone()});
    return lower_split_run(cv, column, structure, namespace_mode, warnings);
  }
  std::vector<std::uint32_t> set = column == Column::Element
                                       ? element_codes(cv.values)
                                       : symbol_ids(cv.values, structure.dictionary);
  if (cv.term_count() > 1) {
    // Each or-ed term of a run warns on its own, as the chain it stands for
    // would.
    std::unordered_map<std::string_view, bool> seen;
    for (std::size_t k = 0; k < cv.term_count(); ++k) {
      const auto [first, end] = cv.term(k);
      bool any = false;
      for (std::size_t i = first; i < end && !any; ++i) {
        any = names_symbol(column, cv.values[i], structure.dictionary, seen);
      }
      if (!any) warnings.push_back(findings::symbol_not_present());
    }
    if (set.empty()) return PhysicalExpr::make(PhysicalExpr::None{});
    return PhysicalExpr::make(PhysicalExpr::Symbols{column, std::move(set)});
  }
  if (set.empty()) {
    warnings.push_back(findings::symbol_not_present());
    return PhysicalExpr::make(PhysicalExpr::None{});
  }
  return PhysicalExpr::make(PhysicalExpr::Symbols{column, std::move(set)});
}

bool is_all(const PhysicalExpr& e) { return std::holds_alternative<PhysicalExpr::All>(e.node); }
bool is_none(const PhysicalExpr& e) { return std::holds_alternative<PhysicalExpr::None>(e.node); }

// A lowered node, and whether what it selects within a domain D can differ
// from D ∩ a set the structure alone fixes. Byres, same … as, bonded and the
// geometric forms evaluate their operand or target within D, so a conjunction
// that ran another operand before them would hand them a narrower D than the
// written order does and change their result; everything else may run in
// any order.
struct Lowered {
  PhysicalExprPtr plan;
  bool sees_domain = false;
};

const Expr* modifier_operand(const Expr& node) {
  if (const auto* b = std::get_if<Expr::ByResidue>(&node.node)) return b->operand.get();
  if (const auto* s = std::get_if<Expr::Same>(&node.node)) return s->operand.get();
  if (const auto* b = std::get_if<Expr::Bonded>(&node.node)) return b->operand.get();
  if (const auto* g = std::get_if<Expr::Geometric>(&node.node)) return g->geometry.target();
  return nullptr;
}

// A global operand or target is taken over all atoms whatever D is, and a
// point has no target.
bool sees_domain(const Expr& tree_node) {
  const Expr* operand = modifier_operand(tree_node);
  return operand != nullptr && operand->kind() != Expr::Kind::Global;
}

bool is_geometric(const PhysicalExpr& e) {
  const auto* t = std::get_if<PhysicalExpr::Tree>(&e.node);
  return t != nullptr && t->expr.kind() == Expr::Kind::Geometric;
}

Lowered combine_and(Lowered left, Lowered right) {
  if (is_none(*left.plan)) return left;
  if (is_none(*right.plan)) return right;
  if (is_all(*left.plan)) return right;
  if (is_all(*right.plan)) return left;
  const bool sees = left.sees_domain || right.sees_domain;
  bool swap = right.plan->rank() < left.plan->rank();
  bool whole_domain = false;
  if (swap && sees) {
    // A geometric search moved behind a cheaper operand still takes its
    // target within the conjunction's domain; the cheaper operand only
    // limits the atoms searched. Other such operands keep the written order.
    whole_domain = is_geometric(*left.plan) && !right.sees_domain;
    swap = whole_domain;
  }
  if (swap) std::swap(left, right);
  return {PhysicalExpr::make(
              PhysicalExpr::And{std::move(left.plan), std::move(right.plan), whole_domain}),
          sees};
}

Lowered combine_or(Lowered left, Lowered right) {
  if (is_all(*left.plan)) return left;
  if (is_all(*right.plan)) return right;
  if (is_none(*left.plan)) return right;
  if (is_none(*right.plan)) return left;
  const bool sees = left.sees_domain || right.sees_domain;
  return {PhysicalExpr::make(PhysicalExpr::Or{std::move(left.plan), std::move(right.plan)}), sees};
}

Lowered combine_not(Lowered operand) {
  if (is_all(*operand.plan)) return {PhysicalExpr::make(PhysicalExpr::None{})};
  if (is_none(*operand.plan)) return {PhysicalExpr::make(PhysicalExpr::All{})};
  return {PhysicalExpr::make(PhysicalExpr::Not{std::move(operand.plan)}), operand.sees_domain};
}

}  // namespace

PhysicalExpr::~PhysicalExpr() {
  // Children are moved onto a list and destroyed there once they hold no
  // children of their own.
  std::vector<PhysicalExprPtr> pending;
  const auto release = [&](PhysicalExpr& e) {
    if (auto* a = std::get_if<And>(&e.node)) {
      if (a->first) pending.push_back(std::move(a->first));
      if (a->second) pending.push_back(std::move(a->second));
    } else if (auto* o = std::get_if<Or>(&e.node)) {
      if (o->left) pending.push_back(std::move(o->left));
      if (o->right) pending.push_back(std::move(o->right));
    } else if (auto* n = std::get_if<Not>(&e.node)) {
      if (n->operand) pending.push_back(std::move(n->operand));
    }
  };
  release(*this);
  while (!pending.empty()) {
    PhysicalExprPtr e = std::move(pending.back());
    pending.pop_back();
    release(*e);
  }
}

int PhysicalExpr::rank() const {
  switch (node.index()) {
    case 1:
      return 0;  // None
    case 5:
      return 1;  // Symbols
    case 2:
    case 3:
    case 4:
      return 2;  // And, Or, Not
    case 6:
      return std::get<Tree>(node).expr.kind() == Expr::Kind::Geometric ? 5 : 3;
    default:
      return 3;
  }
}

void sort_by_code(std::vector<core::Diagnostic>& list) {
  std::stable_sort(
      list.begin(), list.end(),
      [](const core::Diagnostic& a, const core::Diagnostic& b) { return a.code < b.code; });
}

namespace plan {

PhysicalExprPtr lower(const Expr& expression, const core::StructureData& structure,
                      std::uint8_t namespace_mode, std::vector<core::Diagnostic>& warnings) {
  // Post-order over and, or and not with explicit stacks, so that chains of
  // any length lower without recursion; left operands before right ones.
  struct Frame {
    const Expr* node;
    bool expanded;
  };
  std::vector<Frame> frames{{&expression, false}};
  std::vector<Lowered> results;
  while (!frames.empty()) {
    const Frame f = frames.back();
    frames.pop_back();
    const Expr& e = *f.node;
    if (const auto* a = std::get_if<Expr::And>(&e.node)) {
      if (!f.expanded) {
        frames.push_back({&e, true});
        frames.push_back({a->right.get(), false});
        frames.push_back({a->left.get(), false});
      } else {
        Lowered right = std::move(results.back());
        results.pop_back();
        Lowered left = std::move(results.back());
        results.pop_back();
        results.push_back(combine_and(std::move(left), std::move(right)));
      }
    } else if (const auto* o = std::get_if<Expr::Or>(&e.node)) {
      if (!f.expanded) {
        frames.push_back({&e, true});
        frames.push_back({o->right.get(), false});
        frames.push_back({o->left.get(), false});
      } else {
        Lowered right = std::move(results.back());
        results.pop_back();
        Lowered left = std::move(results.back());
        results.pop_back();
        results.push_back(combine_or(std::move(left), std::move(right)));
      }
    } else if (const auto* n = std::get_if<Expr::Not>(&e.node)) {
      if (!f.expanded) {
        frames.push_back({&e, true});
        frames.push_back({n->operand.get(), false});
      } else {
        Lowered operand = std::move(results.back());
        results.pop_back();
        results.push_back(combine_not(std::move(operand)));
      }
    } else if (std::holds_alternative<Expr::All>(e.node)) {
      results.push_back({PhysicalExpr::make(PhysicalExpr::All{})});
    } else if (std::holds_alternative<Expr::None>(e.node)) {
      results.push_back({PhysicalExpr::make(PhysicalExpr::None{})});
    } else if (const auto* cv = std::get_if<Expr::ColumnValues>(&e.node)) {
      results.push_back({lower_column_values(e, *cv, structure, namespace_mode, warnings)});
    } else {
      results.push_back({PhysicalExpr::make(PhysicalExpr::Tree{e.clone()}), sees_domain(e)});
    }
  }
  return std::move(results.back().plan);
}

PhysicalQuery plan_query(const Query& query, const core::StructureData& structure,
                         std::uint8_t namespace_mode) {
  PhysicalQuery plan;
  plan.warnings = query.warnings();
  plan.root = lower(query.expression(), structure, namespace_mode, plan.warnings);
  sort_by_code(plan.warnings);
  return plan;
}

}  // namespace plan
}  // namespace trevanix::query
