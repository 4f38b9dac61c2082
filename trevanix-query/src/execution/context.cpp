#include "trevanix/query/execution/context.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_set>
#include <utility>

#include "execution/chains.hpp"
#include "execution/findings.hpp"
#include "execution/symbol_scan.hpp"
#include "trevanix/chem/smarts_match/matcher.hpp"
#include "trevanix/chem/smarts_match/structure_inputs.hpp"
#include "trevanix/core/structure/handles.hpp"
#include "trevanix/query/execution/annotation.hpp"
#include "trevanix/query/execution/categories.hpp"
#include "trevanix/query/execution/connectivity.hpp"
#include "trevanix/query/language/expand/same_residue.hpp"
#include "trevanix/query/language/predicate/helpers.hpp"
#include "trevanix/query/language/predicate/membership.hpp"
#include "trevanix/query/language/predicate/same_column.hpp"
#include "trevanix/query/language/predicate/scan.hpp"
#include "trevanix/query/language/predicate/values.hpp"

namespace trevanix::query {
namespace {

using core::AtomSelection;

std::optional<std::pair<const Expr*, const Expr*>> and_sides(const Expr& e) {
  if (const auto* a = std::get_if<Expr::And>(&e.node))
    return std::pair{a->left.get(), a->right.get()};
  return std::nullopt;
}
std::optional<std::pair<const Expr*, const Expr*>> or_sides(const Expr& e) {
  if (const auto* o = std::get_if<Expr::Or>(&e.node))
    return std::pair{o->left.get(), o->right.get()};
  return std::nullopt;
}
std::optional<std::pair<const PhysicalExpr*, const PhysicalExpr*>> plan_and_sides(
    const PhysicalExpr& e) {
  // A conjunction whose second operand sees the whole domain is not a link:
  // the chain would hand that operand the narrowed domain.
  if (const auto* a = std::get_if<PhysicalExpr::And>(&e.node); a && !a->second_sees_whole_domain) {
    return std::pair{a->first.get(), a->second.get()};
  }
  return std::nullopt;
}
std::optional<std::pair<const PhysicalExpr*, const PhysicalExpr*>> plan_or_sides(
    const PhysicalExpr& e) {
  if (const auto* o = std::get_if<PhysicalExpr::Or>(&e.node)) {
    return std::pair{o->left.get(), o->right.get()};
  }
  return std::nullopt;
}

// A conjunction chain: each operand within the previous result, stopping on
// an empty one.
template <class Node, class Eval>
Selected conjunction(const std::vector<const Node*>& operands, const AtomSelection& domain,
                     Eval eval) {
  AtomSelection current = domain;
  bool first = true;
  for (const Node* operand : operands) {
    auto r = eval(*operand, current);
    if (!r) return r;
    current = first ? std::move(*r) : current.intersect(*r);
    first = false;
    if (current.is_empty()) return AtomSelection::empty();
  }
  return current;
}

// A disjunction chain: every operand within the domain, united.
template <class Node, class Eval>
Selected disjunction(const std::vector<const Node*>& operands, const AtomSelection& domain,
                     Eval eval) {
  std::optional<AtomSelection> united;
  for (const Node* operand : operands) {
    auto r = eval(*operand, domain);
    if (!r) return r;
    united = united ? united->union_(*r) : std::move(*r);
  }
  return united ? std::move(*united) : AtomSelection::empty();
}

// The chain holding an atom: chunk, residue mapping, then the chain whose
// residue range holds the residue.
std::optional<core::ChainIndex> chain_of(const core::StructureData& s, std::uint32_t atom) {
  const auto chunks = s.chunk_list();
  const auto k = core::chunk_of(chunks, atom);
  if (!k) return std::nullopt;
  const auto r = chunks[*k].residue_at(atom - chunks[*k].atoms.start, s.topology.residues);
  if (!r) return std::nullopt;
  return s.topology.chains.containing(*r);
}

// The domain atoms of the chains `keep` accepts, in chain order.
template <class Keep>
AtomSelection atoms_of_chains(const core::StructureData& s, const AtomSelection& domain,
                              Keep keep) {
  const auto& chains = s.topology.chains;
  const auto& residues = s.topology.residues;
  std::vector<std::uint32_t> selected;
  for (std::size_t c = 0; c < chains.len(); ++c) {
    if (!keep(static_cast<core::ChainIndex>(c))) continue;
    const auto chain_range = covered(chains.first_residue, chains.residue_count, c);
    if (!chain_range) continue;
    for (std::uint32_t r = chain_range->first; r < chain_range->second; ++r) {
      const auto atoms = covered(residues.first_atom, residues.atom_count, r);
      if (!atoms) continue;
      for (std::uint32_t a = atoms->first; a < atoms->second; ++a) {
        if (domain.contains(a)) selected.push_back(a);
      }
    }
  }
  if (selected.empty()) return AtomSelection::empty();
  if (!std::is_sorted(selected.begin(), selected.end()) ||
      std::adjacent_find(selected.begin(), selected.end()) != selected.end()) {
    // Only a structure whose chains break atom order gets here.
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  }
  return AtomSelection::from_sorted(std::move(selected));
}

bool compare(CompareOp op, double x, double value, double tolerance) {
  switch (op) {
    case CompareOp::Less:
      return x < value;
    case CompareOp::LessEqual:
      return x <= value;
    case CompareOp::Greater:
      return x > value;
    case CompareOp::GreaterEqual:
      return x >= value;
    case CompareOp::Equal:
      return std::fabs(x - value) <= tolerance;
    case CompareOp::NotEqual:
      return std::fabs(x - value) > tolerance;
  }
  return false;
}

}  // namespace

Selected Context::eval(const Expr& node, const AtomSelection& domain) {
  const auto recurse = [this](const Expr& e, const AtomSelection& d) { return eval(e, d); };
  if (std::holds_alternative<Expr::And>(node.node)) {
    return conjunction(chain_operands(node, and_sides), domain, recurse);
  }
  if (std::holds_alternative<Expr::Or>(node.node)) {
    return disjunction(chain_operands(node, or_sides), domain, recurse);
  }
  return eval_leaf(node, domain);
}

Selected Context::eval_leaf(const Expr& node, const AtomSelection& domain) {
  const core::StructureData& s = *structure_;
  return std::visit(
      [&](const auto& n) -> Selected {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, Expr::All>) {
          return domain;
        } else if constexpr (std::is_same_v<N, Expr::None>) {
          return AtomSelection::empty();
        } else if constexpr (std::is_same_v<N, Expr::And> || std::is_same_v<N, Expr::Or>) {
          return eval(node, domain);
        } else if constexpr (std::is_same_v<N, Expr::Not>) {
          auto r = eval(*n.operand, domain);
          if (!r) return r;
          return domain.difference(*r);
        } else if constexpr (std::is_same_v<N, Expr::Global>) {
          return eval(*n.operand, AtomSelection::all(s.atom_count()));
        } else if constexpr (std::is_same_v<N, Expr::ByResidue>) {
          auto r = eval(*n.operand, domain);
          if (!r) return r;
          return same_residue(s, domain, *r);
        } else if constexpr (std::is_same_v<N, Expr::Same>) {
          auto inner = eval(*n.operand, domain);
          if (!inner) return inner;
          const AtomSelection& S = *inner;
          switch (n.key.kind()) {
            case SameKey::Kind::Residue:
              return same_residue(s, domain, S);
            case SameKey::Kind::Chain: {
              if (S.is_empty()) return AtomSelection::empty();
              std::unordered_set<core::ChainIndex> chains;
              for (const std::uint32_t atom : S) {
                if (const auto c = chain_of(s, atom)) chains.insert(*c);
              }
              return atoms_of_chains(s, domain,
                                     [&](core::ChainIndex c) { return chains.contains(c); });
            }
            case SameKey::Kind::Entity: {
              if (S.is_empty()) return AtomSelection::empty();
              const auto& entity = s.topology.chains.entity;
              std::unordered_set<core::EntityIndex> entities;
              for (const std::uint32_t atom : S) {
                if (const auto c = chain_of(s, atom)) {
                  if (const auto e = entity.get(*c)) entities.insert(*e);
                }
              }
              return atoms_of_chains(s, domain, [&](core::ChainIndex c) {
                const auto e = entity.get(c);
                return e && entities.contains(*e);
              });
            }
            case SameKey::Kind::Model:
              return S.is_empty() ? AtomSelection::empty() : domain;
            case SameKey::Kind::Fragment: {
              if (!s.bonds.available()) return core::err(findings::bond_graph());
              if (S.is_empty()) return AtomSelection::empty();
              auto state = connectivity::traversal_state(s.atom_count(), S);
              if (!state) return core::err(std::move(state).error());
              connectivity::expand(*state, s.bonds.adjacency(s.atom_count()), std::nullopt);
              return connectivity::selection_from_seen(domain, *state);
            }
            case SameKey::Kind::Segment:
              return same_column(s, domain, S, Column::SegmentId, policy_->namespace_mode,
                                 policy_->radius_model);
            case SameKey::Kind::Column:
              return same_column(s, domain, S, *n.key.column(), policy_->namespace_mode,
                                 policy_->radius_model);
          }
          return AtomSelection::empty();
        } else if constexpr (std::is_same_v<N, Expr::Bonded>) {
          auto inner = eval(*n.operand, domain);
          if (!inner) return inner;
          if (!s.bonds.available()) return core::err(findings::bond_graph());
          if (n.hops == 0) return domain.intersect(*inner);
          if (inner->is_empty()) return AtomSelection::empty();
          auto state = connectivity::traversal_state(s.atom_count(), *inner);
          if (!state) return core::err(std::move(state).error());
          connectivity::expand(*state, s.bonds.adjacency(s.atom_count()), n.hops);
          return connectivity::selection_from_seen(domain, *state);
        } else if constexpr (std::is_same_v<N, Expr::Geometric>) {
          return geometric(n.geometry, domain);
        } else if constexpr (std::is_same_v<N, Expr::Comparison>) {
          if (!n.column.is_numeric()) {
            return core::err(
                core::Diagnostic(findings::kIncompatible).with_context("column", n.column.name()));
          }
          if (auto check = require_available(s, n.column); !check) {
            return core::err(std::move(check).error());
          }
          const double tolerance =
              std::fabs(n.value) * policy_->relative_tolerance + policy_->absolute_tolerance;
          if (domain.is_empty()) return AtomSelection::empty();
          return scan(s, domain, [&](const AtomRow& row) {
            auto x = values::numeric(s, row, n.column, policy_->radius_model);
            if (!x) return false;
            if (n.absolute) *x = std::fabs(*x);
            return compare(n.op, *x, n.value, tolerance);
          });
        } else if constexpr (std::is_same_v<N, Expr::ColumnValues>) {
          auto r = membership(s, domain, n.column, n.values, *policy_);
          if (!r) return r;
          if (r->is_empty()) warnings.push_back(findings::symbol_not_present());
          return r;
        } else if constexpr (std::is_same_v<N, Expr::Group>) {
          const auto found = groups_->find(n.name);
          if (found == groups_->end()) {
            warnings.push_back(findings::symbol_not_present().with_context("group", n.name));
            return AtomSelection::empty();
          }
          return domain.intersect(found->second);
        } else if constexpr (std::is_same_v<N, Expr::Atom>) {
          if (auto check = require_available(s, Column::SegmentId); !check) {
            return core::err(std::move(check).error());
          }
          const auto segment = s.dictionary.get(n.segment);
          const auto name = s.dictionary.get(n.name);
          if (!segment || !name) return AtomSelection::empty();
          if (domain.is_empty()) return AtomSelection::empty();
          const std::uint8_t mode = policy_->namespace_mode;
          const auto& residues = s.topology.residues;
          const auto& numbers = mode == 0 ? residues.label_seq_id : residues.auth_seq_id;
          const Column name_column = mode == 0   ? Column::LabelAtomName
                                     : mode == 1 ? Column::AuthAtomName
                                                 : Column::AtomName;
          return scan(s, domain, [&](const AtomRow& row) {
            if (symbol_value(s, row, Column::SegmentId) != segment) return false;
            const auto number = numbers.get(row.residue);
            if (!number || !number->has_value() || number->raw() != n.residue) return false;
            if (const auto code = core::ResidueRef(s, row.residue).ins_code();
                code && !code->empty()) {
              return false;
            }
            return symbol_value(s, row, name_column) == name;
          });
        } else if constexpr (std::is_same_v<N, Expr::Category>) {
          return evaluate_category(s, n.category, domain);
        } else if constexpr (std::is_same_v<N, Expr::Chirality>) {
          return evaluate_chirality(s, n.text, domain);
        } else {
          static_assert(std::is_same_v<N, Expr::Smarts>);
          namespace match = chem::smarts_match;
          if (const auto missing = match::validate_structure_data(s, n.pattern)) {
            return core::err(findings::required(*missing));
          }
          if (n.pattern.atoms.empty() || s.atom_count() == 0) return AtomSelection::empty();
          const match::Graph graph = match::graph_from_structure(s);
          auto atoms = match::matched_atoms(n.pattern, graph);
          if (!atoms) return core::err(match::step_limit_finding());
          if (atoms->empty()) return AtomSelection::empty();
          return AtomSelection::from_sorted(std::move(*atoms)).intersect(domain);
        }
      },
      node.node);
}

Selected Context::geometric(const Geometry& geometry, const AtomSelection& domain) {
  return geometric_within(geometry, domain, domain);
}

Selected Context::geometric_within(const Geometry& geometry, const AtomSelection& domain,
                                   const AtomSelection& searched) {
  if (resolver_ == nullptr) return core::err(findings::required("spatial resolver"));
  std::optional<AtomSelection> target;
  if (const Expr* t = geometry.target()) {
    auto r = eval(*t, domain);
    if (!r) return r;
    target = std::move(*r);
  }
  const SpatialRequest request =
      SpatialRequest::of(geometry, searched, target ? &*target : nullptr);
  return resolver_->resolve(request);
}

Selected Context::eval_second_in_whole_domain(const PhysicalExpr::And& node,
                                              const AtomSelection& domain) {
  auto narrowed = eval_physical(*node.first, domain);
  if (!narrowed || narrowed->is_empty()) return narrowed;
  // Every geometric form decides atom by atom once its target is known, so
  // searching only the narrowed atoms selects what the whole domain would
  // have, intersected.
  if (const auto* t = std::get_if<PhysicalExpr::Tree>(&node.second->node)) {
    if (const auto* g = std::get_if<Expr::Geometric>(&t->expr.node)) {
      return geometric_within(g->geometry, domain, *narrowed);
    }
  }
  auto r = eval_physical(*node.second, domain);
  if (!r) return r;
  return narrowed->intersect(*r);
}

Selected Context::eval_physical(const PhysicalExpr& node, const AtomSelection& domain) {
  const auto recurse = [this](const PhysicalExpr& e, const AtomSelection& d) {
    return eval_physical(e, d);
  };
  return std::visit(
      [&](const auto& n) -> Selected {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, PhysicalExpr::All>) {
          return domain;
        } else if constexpr (std::is_same_v<N, PhysicalExpr::None>) {
          return AtomSelection::empty();
        } else if constexpr (std::is_same_v<N, PhysicalExpr::Tree>) {
          return eval(n.expr, domain);
        } else if constexpr (std::is_same_v<N, PhysicalExpr::Not>) {
          auto r = eval_physical(*n.operand, domain);
          if (!r) return r;
          return domain.difference(*r);
        } else if constexpr (std::is_same_v<N, PhysicalExpr::Or>) {
          return disjunction(chain_operands(node, plan_or_sides), domain, recurse);
        } else if constexpr (std::is_same_v<N, PhysicalExpr::And>) {
          if (n.second_sees_whole_domain) return eval_second_in_whole_domain(n, domain);
          return conjunction(chain_operands(node, plan_and_sides), domain, recurse);
        } else {
          return eval_symbols(n, domain);
        }
      },
      node.node);
}

Selected Context::eval_symbols(const PhysicalExpr::Symbols& node, const AtomSelection& domain) {
  const core::StructureData& s = *structure_;
  if (auto check = require_available(s, node.column); !check) {
    return core::err(std::move(check).error());
  }
  return symbol_scan(s, domain, node.column, node.symbols);
}

core::Result<Evaluated, core::Diagnostic> select(const Query& query,
                                                 const core::StructureData& structure,
                                                 const AnalysisPolicy& policy, const Groups& groups,
                                                 const SpatialResolver* resolver) {
  PhysicalQuery plan = plan::plan_query(query, structure, policy.namespace_mode);
  Context context(structure, policy, groups, resolver, plan.warnings);
  auto selected = context.eval_physical(*plan.root, AtomSelection::all(structure.atom_count()));
  if (!selected) return core::err(std::move(selected).error());
  sort_by_code(context.warnings);
  return Evaluated{std::move(*selected), std::move(context.warnings)};
}

}  // namespace trevanix::query
