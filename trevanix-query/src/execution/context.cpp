/*
 * Evaluates a query against a structure and returns the selected atoms with any warnings. A query
 * is first planned, and the plan's nodes are walked; a plan leaf that holds an expression tree
 * starts a second walk of the same kind over that tree. Both walks keep waiting nodes in a work
 * list, narrow the domain along conjunctions and unite results along disjunctions. Leaves read
 * columns, groups, categories or patterns, while geometric nodes are handed to the spatial
 * resolver. A finding from an operand ends the evaluation at once, whereas warnings gather in the
 * context and are sorted at the end.
 */
#include "trevanix/query/execution/context.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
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

// Evaluation walks a tree with a list of the nodes that wait for the value
// of an operand, not with the call stack: a selection nests as deep as its
// text, and its evaluation then needs no more stack than a flat one.

// A node of the walk that waits for its operands' values.
template <class Node>
struct Frame {
  const Node* node;
  // Borrowed from the caller or from the frame below, and not owned here. It must stay unchanged
  // until this frame is popped.
  const AtomSelection* domain;
  std::vector<const Node*> operands;  // an and/or chain's operands
  std::size_t next = 0;               // operands handed out so far
  // And: the set narrowed so far; or: the union so far; global: all atoms.
  // A domain lent to an operand stays in place while the operand runs.
  std::optional<AtomSelection> held;
};

// An operand to evaluate within `domain` before its node can go on.
template <class Node>
struct Operand {
  const Node* node;
  // Points at the domain of the waiting frame or at the set that frame holds, so handing out an
  // operand copies no atoms.
  const AtomSelection* domain;
};

// What a node does next: evaluate an operand, or finish with a value or a
// finding.
template <class Node>
using Step = std::variant<Operand<Node>, AtomSelection, core::Diagnostic>;

// Turns a finished result into a step: a finding stays a finding and a selection becomes the
// node's value.
template <class Node>
Step<Node> step_of(Selected selected) {
  if (!selected) return std::move(selected).error();
  return std::move(*selected);
}

// Runs the walk from `root`. `is_leaf(node)` tells the nodes that take no
// operand, `leaf(node, domain)` evaluates them, and `next(frame, value)`
// moves a waiting node on, given its last operand's value (nothing on its
// first step).
template <class Node, class IsLeaf, class Leaf, class Next>
Selected evaluate_by_work_list(const Node& root, const AtomSelection& domain, IsLeaf is_leaf, Leaf leaf, Next next) {
  // A lone leaf needs no frame. It also means that the loop below always has a waiting frame to
  // give a leaf's value to.
  if (is_leaf(root)) return leaf(root, domain);
  // A deque keeps every frame in place as others come and go, so the
  // domains frames lend stay valid.
  std::deque<Frame<Node>> frames;
  frames.push_back(Frame<Node>{&root, &domain});
  Step<Node> step = next(frames.back(), std::nullopt);
  while (true) {
    if (auto* operand = std::get_if<Operand<Node>>(&step)) {
      // Copied because `operand` points into `step`, which the assignments below overwrite.
      const Operand<Node> o = *operand;
      if (is_leaf(*o.node)) {
        auto value = leaf(*o.node, *o.domain);
        // A finding leaves the loop directly; the nodes still waiting are dropped without being
        // asked.
        if (!value) return value;
        step = next(frames.back(), std::move(*value));
      } else {
        frames.push_back(Frame<Node>{o.node, o.domain});
        step = next(frames.back(), std::nullopt);
      }
    } else if (auto* value = std::get_if<AtomSelection>(&step)) {
      // Moved out before the frame is popped and before `step` is assigned again, since the value
      // lives inside `step`.
      AtomSelection done = std::move(*value);
      frames.pop_back();
      if (frames.empty()) return done;
      step = next(frames.back(), std::move(done));
    } else {
      return core::err(std::move(std::get<core::Diagnostic>(step)));
    }
  }
}

// A conjunction chain: each operand within the previous result, stopping on
// an empty one.
template <class Node, class Sides>
Step<Node> conjunction_step(Frame<Node>& f, std::optional<AtomSelection> value, Sides sides) {
  if (!value) {
    // Flattens the whole chain into this frame, so its inner links get no frames of their own: `a
    // and b and c` waits once with three operands.
    f.operands = chain_operands(*f.node, sides);
    f.next = 1;
    return Operand<Node>{f.operands[0], f.domain};
  }
  // The first value becomes the held set. Later ones are intersected although they ran within that
  // set, because an operand may return atoms outside the domain it was lent, as Global does.
  f.held = f.next == 1 ? std::move(*value) : f.held->intersect(*value);
  // The operands left over are not evaluated, so they add neither warnings nor findings.
  if (f.held->is_empty()) return AtomSelection::empty();
  if (f.next == f.operands.size()) return std::move(*f.held);
  // With three operands, `next` goes from 1 to 2 to 3 as they are handed out, and the test above
  // ends the chain when the value of the third arrives. The held set is replaced only after the
  // operand that borrowed it has finished.
  return Operand<Node>{f.operands[f.next++], &*f.held};
}

// A disjunction chain: every operand within the domain, united.
template <class Node, class Sides>
Step<Node> disjunction_step(Frame<Node>& f, std::optional<AtomSelection> value, Sides sides) {
  if (!value) {
    f.operands = chain_operands(*f.node, sides);
    f.next = 1;
    return Operand<Node>{f.operands[0], f.domain};
  }
  // There is no early end, even if the union already covers the domain, so each operand still gets
  // to report its warnings or findings.
  f.held = f.held ? f.held->union_(*value) : std::move(*value);
  if (f.next == f.operands.size()) return std::move(*f.held);
  // The full domain again, not the union: what earlier operands selected must not influence this
  // one.
  return Operand<Node>{f.operands[f.next++], f.domain};
}

// The chain holding an atom: chunk, residue mapping, then the chain whose
// residue range holds the residue.
std::optional<core::ChainIndex> chain_of(const core::StructureData& s, std::uint32_t atom) {
  const auto chunks = s.chunk_list();
  const auto k = core::chunk_of(chunks, atom);
  // An atom outside the chunks or without a residue has no chain, and callers then let it add
  // nothing to the key.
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
    // A chain or residue whose range cannot be formed is skipped, and the others are still
    // collected.
    const auto chain_range = covered(chains.first_residue, chains.residue_count, c);
    if (!chain_range) continue;
    for (std::uint32_t r = chain_range->first; r < chain_range->second; ++r) {
      const auto atoms = covered(residues.first_atom, residues.atom_count, r);
      if (!atoms) continue;
      for (std::uint32_t a = atoms->first; a < atoms->second; ++a) {
        // Whole chains are walked, but only atoms of the domain are kept.
        if (domain.contains(a)) selected.push_back(a);
      }
    }
  }
  if (selected.empty()) return AtomSelection::empty();
  // from_sorted needs ascending atoms without repeats. One pass tells whether that holds already,
  // so the usual case pays for no sort.
  if (!std::is_sorted(selected.begin(), selected.end()) ||
      std::adjacent_find(selected.begin(), selected.end()) != selected.end()) {
    // Only a structure whose chains break atom order gets here.
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  }
  return AtomSelection::from_sorted(std::move(selected));
}

// The tolerance applies to Equal and NotEqual only. With value 10 and tolerance 0.01, 9.995 is
// Equal and also Less. A NaN fails all six operators, NotEqual included, because a comparison with
// NaN is false.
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

namespace {

// Must name each kind that has an operand. One left out would go to eval_leaf, whose last branch
// calls eval, which would see a leaf and call eval_leaf again without end.
bool is_tree_leaf(const Expr& e) {
  switch (e.kind()) {
    case Expr::Kind::And:
    case Expr::Kind::Or:
    case Expr::Kind::Not:
    case Expr::Kind::Global:
    case Expr::Kind::ByResidue:
    case Expr::Kind::Same:
    case Expr::Kind::Bonded:
    case Expr::Kind::Geometric:
      return false;
    default:
      return true;
  }
}

// What remains is All, None, Tree and Symbols, the four forms the leaf function of eval_physical
// can take.
bool is_plan_leaf(const PhysicalExpr& e) {
  return !std::holds_alternative<PhysicalExpr::And>(e.node) &&
         !std::holds_alternative<PhysicalExpr::Or>(e.node) &&
         !std::holds_alternative<PhysicalExpr::Not>(e.node);
}

// «same key as»: the domain atoms that share the key with S, the value of
// the operand.
Selected same_as(const core::StructureData& s, const AnalysisPolicy& policy, const Expr::Same& n,
                 const AtomSelection& domain, const AtomSelection& S) {
  switch (n.key.kind()) {
    case SameKey::Kind::Residue:
      return same_residue(s, domain, S);
    case SameKey::Kind::Chain: {
      // With no atoms in S there is no key to share, so the result is empty.
      if (S.is_empty()) return AtomSelection::empty();
      std::unordered_set<core::ChainIndex> chains;
      for (const std::uint32_t atom : S) {
        if (const auto c = chain_of(s, atom)) chains.insert(*c);
      }
      return atoms_of_chains(s, domain, [&](core::ChainIndex c) { return chains.contains(c); });
    }
    case SameKey::Kind::Entity: {
      if (S.is_empty()) return AtomSelection::empty();
      const auto& entity = s.topology.chains.entity;
      std::unordered_set<core::EntityIndex> entities;
      for (const std::uint32_t atom : S) {
        // The chain links an atom to its entity, so two chains of one entity are both selected
        // when S touches either.
        if (const auto c = chain_of(s, atom)) {
          if (const auto e = entity.get(*c)) entities.insert(*e);
        }
      }
      return atoms_of_chains(s, domain, [&](core::ChainIndex c) {
        const auto e = entity.get(c);
        // A chain without an entity matches nothing, not even another chain without one.
        return e && entities.contains(*e);
      });
    }
    case SameKey::Kind::Model:
      // The structure counts as a single model, so one atom in S is enough to take the whole
      // domain.
      return S.is_empty() ? AtomSelection::empty() : domain;
    case SameKey::Kind::Fragment: {
      // Tested before the empty set, so that missing bonds are reported whatever S holds.
      if (!s.bonds.available()) return core::err(findings::bond_graph());
      if (S.is_empty()) return AtomSelection::empty();
      auto state = connectivity::traversal_state(s.atom_count(), S);
      if (!state) return core::err(std::move(state).error());
      // Without a hop limit the walk goes on until a level adds no atom, which covers every atom
      // connected to S.
      connectivity::expand(*state, s.bonds.adjacency(s.atom_count()), std::nullopt);
      return connectivity::selection_from_seen(domain, *state);
    }
    case SameKey::Kind::Segment:
      // A segment is compared as an ordinary column.
      return same_column(s, domain, S, Column::SegmentId, policy.namespace_mode,
                         policy.radius_model);
    case SameKey::Kind::Column:
      return same_column(s, domain, S, *n.key.column(), policy.namespace_mode, policy.radius_model);
  }
  return AtomSelection::empty();
}

// «bonded n»: the domain atoms within n bonds of S, the value of the operand.
Selected bonded_to(const core::StructureData& s, const Expr::Bonded& n, const AtomSelection& domain,
                   const AtomSelection& S) {
  if (!s.bonds.available()) return core::err(findings::bond_graph());
  // Answered here because expand would walk one level even for a limit of 0.
  if (n.hops == 0) return domain.intersect(S);
  if (S.is_empty()) return AtomSelection::empty();
  auto state = connectivity::traversal_state(s.atom_count(), S);
  if (!state) return core::err(std::move(state).error());
  connectivity::expand(*state, s.bonds.adjacency(s.atom_count()), n.hops);
  // Seeds are marked as seen too, so atoms of S within the domain are part of the result. The walk
  // itself runs over all atoms: a path may pass through atoms outside the domain.
  return connectivity::selection_from_seen(domain, *state);
}

}  // namespace

// Walks an expression tree. The function `next` is called for a node first without a value, when
// it hands out an operand, and again with each operand's value until the node can finish. Nesting
// therefore grows the work list and not the call stack.
Selected Context::eval(const Expr& node, const AtomSelection& domain) {
  const core::StructureData& s = *structure_;
  const auto leaf = [this](const Expr& e, const AtomSelection& d) { return eval_leaf(e, d); };
  const auto next = [&](Frame<Expr>& f, std::optional<AtomSelection> value) -> Step<Expr> {
    const AtomSelection& d = *f.domain;
    return std::visit(
        [&](const auto& n) -> Step<Expr> {
          using N = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<N, Expr::And>) {
            return conjunction_step(f, std::move(value), and_sides);
          } else if constexpr (std::is_same_v<N, Expr::Or>) {
            return disjunction_step(f, std::move(value), or_sides);
          } else if constexpr (std::is_same_v<N, Expr::Global>) {
            // The operand is taken over all atoms and its value kept as it
            // is; an enclosing conjunction narrows it.
            if (!value) {
              // Stored in the frame because the operand borrows it as its domain and runs after
              // this call has returned.
              f.held = AtomSelection::all(s.atom_count());
              return Operand<Expr>{n.operand.get(), &*f.held};
            }
            return std::move(*value);
          } else if constexpr (std::is_same_v<N, Expr::Geometric>) {
            if (!value) {
              // Refused before the target is evaluated.
              if (resolver_ == nullptr) return findings::required("spatial resolver");
              // The target is looked up within the same domain as the atoms being selected.
              if (const Expr* t = n.geometry.target()) return Operand<Expr>{t, &d};
              return step_of<Expr>(resolver_->resolve(SpatialRequest::of(n.geometry, d, nullptr)));
            }
            // The target's value is a local of this step, so the resolver has to be done with it
            // before the step returns.
            return step_of<Expr>(resolver_->resolve(SpatialRequest::of(n.geometry, d, &*value)));
          } else if constexpr (requires { n.operand; }) {
            // Common first step of Not, ByResidue, Same and Bonded: their operand runs within the
            // node's own domain.
            if (!value) return Operand<Expr>{n.operand.get(), &d};
            if constexpr (std::is_same_v<N, Expr::Not>) {
              // The complement is taken within the domain. In domain {1, 2, 3} an operand
              // selecting {2} gives {1, 3}, not the rest of the structure.
              return d.difference(*value);
            } else if constexpr (std::is_same_v<N, Expr::ByResidue>) {
              return same_residue(s, d, *value);
            } else if constexpr (std::is_same_v<N, Expr::Same>) {
              return step_of<Expr>(same_as(s, *policy_, n, d, *value));
            } else {
              static_assert(std::is_same_v<N, Expr::Bonded>);
              return step_of<Expr>(bonded_to(s, n, d, *value));
            }
          } else {
            return step_of<Expr>(eval_leaf(*f.node, d));  // leaves never wait
          }
        },
        f.node->node);
  };
  return evaluate_by_work_list(node, domain, is_tree_leaf, leaf, next);
}

// Evaluates a node that needs no operand. Checks for required data come before the shortcuts for
// an empty domain, so a query that lacks its data is refused even when there are no atoms to test.
Selected Context::eval_leaf(const Expr& node, const AtomSelection& domain) {
  const core::StructureData& s = *structure_;
  return std::visit(
      [&](const auto& n) -> Selected {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, Expr::All>) {
          return domain;
        } else if constexpr (std::is_same_v<N, Expr::None>) {
          return AtomSelection::empty();
        } else if constexpr (std::is_same_v<N, Expr::Comparison>) {
          // Tested ahead of availability, so a comparison on a text column is reported as
          // incompatible and not as missing.
          if (!n.column.is_numeric()) {
            return core::err(
                core::Diagnostic(findings::kIncompatible).with_context("column", n.column.name()));
          }
          if (auto check = require_available(s, n.column); !check) {
            return core::err(std::move(check).error());
          }
          // Scales with the size of the value and not its sign. With a relative tolerance of 0.01
          // and an absolute one of 0.001, comparing with -50 allows a difference of 0.501.
          const double tolerance =
              std::fabs(n.value) * policy_->relative_tolerance + policy_->absolute_tolerance;
          if (domain.is_empty()) return AtomSelection::empty();
          return scan(s, domain, [&](const AtomRow& row) {
            auto x = values::numeric(s, row, n.column, policy_->radius_model);
            // An atom without a value passes no comparison, NotEqual included.
            if (!x) return false;
            // Only the atom's value loses its sign: -3 passes an absolute comparison for greater
            // than 2.
            if (n.absolute) *x = std::fabs(*x);
            return compare(n.op, *x, n.value, tolerance);
          });
        } else if constexpr (std::is_same_v<N, Expr::ColumnValues>) {
          auto r = membership(s, domain, n.column, n.values, *policy_);
          if (!r) return r;
          // A run of or-ed terms warns once per term that selects nothing,
          // as the chain it stands for would.
          const std::size_t empty =
              n.term_count() == 1
                  ? (r->is_empty() ? 1 : 0)
                  : empty_terms(s, *r, n.column, n.values, n.term_ends, *policy_);
          // For three terms of which two select nothing, this adds two warnings.
          for (std::size_t k = 0; k < empty; ++k) {
            warnings.push_back(findings::symbol_not_present());
          }
          return r;
        } else if constexpr (std::is_same_v<N, Expr::Group>) {
          const auto found = groups_->find(n.name);
          // An unknown group name is a warning with an empty result, not a finding, so the rest of
          // the query still runs.
          if (found == groups_->end()) {
            warnings.push_back(findings::symbol_not_present().with_context("group", n.name));
            return AtomSelection::empty();
          }
          // A stored group does not know the current domain and has to be cut to it.
          return domain.intersect(found->second);
        } else if constexpr (std::is_same_v<N, Expr::Atom>) {
          if (auto check = require_available(s, Column::SegmentId); !check) {
            return core::err(std::move(check).error());
          }
          // Both names are turned into symbols once, so the scan compares ids and not text. A name
          // the dictionary lacks cannot belong to an atom, and the result is empty without a scan.
          const auto segment = s.dictionary.get(n.segment);
          const auto name = s.dictionary.get(n.name);
          if (!segment || !name) return AtomSelection::empty();
          if (domain.is_empty()) return AtomSelection::empty();
          const std::uint8_t mode = policy_->namespace_mode;
          const auto& residues = s.topology.residues;
          // Numbers and names have to follow the same namespace mode. Mode 0 takes both from the
          // label columns and mode 1 both from the auth columns; other modes pair auth numbers
          // with the general atom name column.
          const auto& numbers = mode == 0 ? residues.label_seq_id : residues.auth_seq_id;
          const Column name_column = mode == 0   ? Column::LabelAtomName
                                     : mode == 1 ? Column::AuthAtomName
                                                 : Column::AtomName;
          return scan(s, domain, [&](const AtomRow& row) {
            if (symbol_value(s, row, Column::SegmentId) != segment) return false;
            const auto number = numbers.get(row.residue);
            if (!number || !number->has_value() || number->raw() != n.residue) return false;
            // A residue with an insertion code is a different residue from the one with the plain
            // number: asking for 27 must not select 27A.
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
        } else if constexpr (std::is_same_v<N, Expr::Smarts>) {
          namespace match = chem::smarts_match;
          // The pattern decides which data the structure must have, so the check needs both.
          if (const auto missing = match::validate_structure_data(s, n.pattern)) {
            return core::err(findings::required(*missing));
          }
          if (n.pattern.atoms.empty() || s.atom_count() == 0) return AtomSelection::empty();
          // The graph covers the whole structure and not just the domain, so a match may run
          // through atoms outside it. The domain is applied to the matched atoms afterwards.
          const match::Graph graph = match::graph_from_structure(s);
          auto atoms = match::matched_atoms(n.pattern, graph);
          // Running out of steps is reported as a finding, since a partial set of matches would
          // look like a complete answer.
          if (!atoms) return core::err(match::step_limit_finding());
          if (atoms->empty()) return AtomSelection::empty();
          return AtomSelection::from_sorted(std::move(*atoms)).intersect(domain);
        } else {
          return eval(node, domain);  // a node with operands: the walk
        }
      },
      node.node);
}

// The plain case, in which the target and the candidates come from the same atoms.
Selected Context::geometric(const Geometry& geometry, const AtomSelection& domain) {
  return geometric_within(geometry, domain, domain);
}

// `domain` is where the target is evaluated and `searched` holds the candidates to select from.
// They differ when a conjunction has already narrowed the candidates: the target may then lie
// outside `searched` and must still be found.
Selected Context::geometric_within(const Geometry& geometry, const AtomSelection& domain,
                                   const AtomSelection& searched) {
  if (resolver_ == nullptr) return core::err(findings::required("spatial resolver"));
  // Stays empty for a geometry without a target, and the request then gets a null pointer. An
  // empty selection is different: there is a target, but it matched no atoms.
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

// Walks the plan in the same way as eval walks a tree. Plan nodes combine results, and a Tree leaf
// passes its expression to eval with the domain narrowed so far.
Selected Context::eval_physical(const PhysicalExpr& node, const AtomSelection& domain) {
  const auto leaf = [this](const PhysicalExpr& e, const AtomSelection& d) -> Selected {
    if (std::holds_alternative<PhysicalExpr::All>(e.node)) return d;
    if (std::holds_alternative<PhysicalExpr::None>(e.node)) return AtomSelection::empty();
    if (const auto* t = std::get_if<PhysicalExpr::Tree>(&e.node)) return eval(t->expr, d);
    return eval_symbols(std::get<PhysicalExpr::Symbols>(e.node), d);
  };
  const auto next = [&](Frame<PhysicalExpr>& f,
                        std::optional<AtomSelection> value) -> Step<PhysicalExpr> {
    const AtomSelection& d = *f.domain;
    if (const auto* n = std::get_if<PhysicalExpr::Not>(&f.node->node)) {
      if (!value) return Operand<PhysicalExpr>{n->operand.get(), &d};
      return d.difference(*value);
    }
    if (std::holds_alternative<PhysicalExpr::Or>(f.node->node)) {
      return disjunction_step(f, std::move(value), plan_or_sides);
    }
    const auto& n = std::get<PhysicalExpr::And>(f.node->node);
    // The ordinary conjunction hands the narrowed set on as the next domain; only the other form
    // continues below.
    if (!n.second_sees_whole_domain) return conjunction_step(f, std::move(value), plan_and_sides);
    // `second` was written first: it runs within the conjunction's own
    // domain, and `first`'s result only bounds what it may select.
    if (!value) {
      // In this form `next` counts stages and no operand list is built: 1 waits for the value of
      // `first`, 2 for that of `second`.
      f.next = 1;
      return Operand<PhysicalExpr>{n.first.get(), &d};
    }
    if (f.next == 1) {
      // `second` is skipped, since nothing it selects could survive the intersection; it then
      // gives no warnings or findings either.
      if (value->is_empty()) return std::move(*value);
      f.held = std::move(*value);
      // Every geometric form decides atom by atom once its target is known,
      // so searching only the narrowed atoms selects what the whole domain
      // would have, intersected.
      if (const auto* t = std::get_if<PhysicalExpr::Tree>(&n.second->node)) {
        if (const auto* g = std::get_if<Expr::Geometric>(&t->expr.node)) {
          // The target still gets the whole domain `d`; only the candidates are narrowed.
          return step_of<PhysicalExpr>(geometric_within(g->geometry, d, *f.held));
        }
      }
      f.next = 2;
      // The held set would be the wrong domain here. If `first` leaves atoms {1, 2} and `second`
      // asks for the residue of a CA that is atom 3, a narrowed domain would hide the CA and lose
      // atoms 1 and 2.
      return Operand<PhysicalExpr>{n.second.get(), &d};
    }
    return f.held->intersect(*value);
  };
  return evaluate_by_work_list(node, domain, is_plan_leaf, leaf, next);
}

// The scan takes symbols the plan has already prepared, but a column backed by an annotation still
// has to be checked against this structure.
Selected Context::eval_symbols(const PhysicalExpr::Symbols& node, const AtomSelection& domain) {
  const core::StructureData& s = *structure_;
  if (auto check = require_available(s, node.column); !check) {
    return core::err(std::move(check).error());
  }
  return symbol_scan(s, domain, node.column, node.symbols);
}

// Plans the query, evaluates the plan over all atoms and returns the selection with its warnings.
// On a finding only that finding is returned, and warnings gathered until then are dropped.
core::Result<Evaluated, core::Diagnostic> select(const Query& query,
                                                 const core::StructureData& structure,
                                                 const AnalysisPolicy& policy, const Groups& groups,
                                                 const SpatialResolver* resolver) {
  PhysicalQuery plan = plan::plan_query(query, structure, policy.namespace_mode);
  // The context starts with the planner's warnings, and evaluation appends its own to the same
  // list.
  Context context(structure, policy, groups, resolver, plan.warnings);
  auto selected = context.eval_physical(*plan.root, AtomSelection::all(structure.atom_count()));
  if (!selected) return core::err(std::move(selected).error());
  // Sorted once evaluation is over, so that warnings from planning and from evaluation appear in
  // one order by code.
  sort_by_code(context.warnings);
  return Evaluated{std::move(*selected), std::move(context.warnings)};
}

}  // namespace trevanix::query
