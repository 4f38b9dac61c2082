// Ownership walks of the syntax tree: destruction, deep copy and equality.
// All three use an explicit work list instead of recursion: a chain of
// 100,000 «or» terms is as deep as it is long, on either side.
#include "trevanix/query/language/expr.hpp"

#include <array>
#include <bit>
#include <optional>
#include <type_traits>
#include <utility>

namespace trevanix::query {
namespace {

// Merges the call operators of several lambdas into one visitor for std::visit. A lambda that
// names an alternative wins over the generic `const auto&` one, because a non-template is
// preferred when both match equally well.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

template <class T>
concept HasOperand = requires(T t) { t.operand; };

// The owning slots of a node's direct subtrees, left before right.
template <class E>
struct Slots {
  using Slot = std::conditional_t<std::is_const_v<E>, const ExprPtr*, ExprPtr*>;
  std::array<Slot, 2> slot{};
  std::size_t count = 0;
};

// The slots point into `e` itself, so they hold only while `e` lives and keeps its alternative.
// `count` follows from the node's type, not from what is filled: a listed slot may be empty, and
// callers test the pointer before they follow it.
template <class E>
Slots<E> slots_of(E& e) {
  Slots<E> s;
  std::visit(
      [&]<class T>(T& n) {
        using N = std::remove_const_t<T>;
        if constexpr (std::is_same_v<N, Expr::And> || std::is_same_v<N, Expr::Or>) {
          s = Slots<E>{{&n.left, &n.right}, 2};
        } else if constexpr (std::is_same_v<N, Expr::Geometric>) {
          // A geometry form without a target gives no slot and counts as a leaf.
          if (auto* t = n.geometry.target_slot()) s = Slots<E>{{t, nullptr}, 1};
        } else if constexpr (HasOperand<N>) {
          s = Slots<E>{{&n.operand, nullptr}, 1};
        }
      },
      e.node);
  return s;
}

// The node itself with every subtree slot left empty.
Expr::Node shallow_copy(const Expr::Node& node) {
  return std::visit(
      Overloaded{
          [](const Expr::And&) -> Expr::Node { return Expr::And{}; },
          [](const Expr::Or&) -> Expr::Node { return Expr::Or{}; },
          [](const Expr::Not&) -> Expr::Node { return Expr::Not{}; },
          [](const Expr::Global&) -> Expr::Node { return Expr::Global{}; },
          [](const Expr::ByResidue&) -> Expr::Node { return Expr::ByResidue{}; },
          [](const Expr::Same& n) -> Expr::Node { return Expr::Same{n.key, nullptr}; },
          [](const Expr::Bonded& n) -> Expr::Node { return Expr::Bonded{n.hops, nullptr}; },
          [](const Expr::Geometric& n) -> Expr::Node {
            return Expr::Geometric{Geometry{std::visit(
                [](const auto& form) -> Geometry::Form {
                  using F = std::decay_t<decltype(form)>;
                  // The probes below go by field name, so one lambda serves every form. A number
                  // added to a form needs a line here and in same_geometry_numbers, or a clone
                  // would hold its default and equality would overlook it.
                  F copy{};
                  // The numbers; the target stays empty.
                  if constexpr (requires { copy.x; }) {
                    copy.x = form.x;
                    copy.y = form.y;
                    copy.z = form.z;
                  }
                  if constexpr (requires { copy.radius; }) copy.radius = form.radius;
                  if constexpr (requires { copy.inner; }) copy.inner = form.inner;
                  if constexpr (requires { copy.outer; }) copy.outer = form.outer;
                  if constexpr (requires { copy.z_max; }) copy.z_max = form.z_max;
                  if constexpr (requires { copy.z_min; }) copy.z_min = form.z_min;
                  return copy;
                },
                n.geometry.form)}};
          },
          [](const auto& leaf) -> Expr::Node { return leaf; },
      },
      node);
}

// Comparing bits differs from == in two cases: a NaN equals a NaN with the same bits, and 0.0 does
// not equal -0.0. Types other than float must be 64 bits wide, or the bit_cast does not compile.
template <class T>
bool same_bits(T a, T b) {
  if constexpr (std::is_same_v<T, float>) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
  } else {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  }
}

bool same_geometry_numbers(const Geometry& a, const Geometry& b) {
  // The forms must agree first: std::get below throws when `b` holds another form.
  if (a.form.index() != b.form.index()) return false;
  return std::visit(
      [&](const auto& fa) {
        using F = std::decay_t<decltype(fa)>;
        const F& fb = std::get<F>(b.form);
        bool same = true;
        if constexpr (requires { fa.x; }) {
          same = same && same_bits(fa.x, fb.x) && same_bits(fa.y, fb.y) && same_bits(fa.z, fb.z);
        }
        if constexpr (requires { fa.radius; }) same = same && same_bits(fa.radius, fb.radius);
        if constexpr (requires { fa.inner; }) same = same && same_bits(fa.inner, fb.inner);
        if constexpr (requires { fa.outer; }) same = same && same_bits(fa.outer, fb.outer);
        if constexpr (requires { fa.z_max; }) same = same && same_bits(fa.z_max, fb.z_max);
        if constexpr (requires { fa.z_min; }) same = same && same_bits(fa.z_min, fb.z_min);
        return same;
      },
      a.form);
}

// Equality of the node's own fields, subtrees aside. Floats compare by bit
// pattern, so a tree holding NaN equals its copy.
bool same_fields(const Expr& a, const Expr& b) {
  if (a.node.index() != b.node.index()) return false;
  return std::visit(
      Overloaded{
          [&](const Expr::Same& n) { return n.key == std::get<Expr::Same>(b.node).key; },
          [&](const Expr::Bonded& n) { return n.hops == std::get<Expr::Bonded>(b.node).hops; },
          [&](const Expr::Geometric& n) {
            return same_geometry_numbers(n.geometry, std::get<Expr::Geometric>(b.node).geometry);
          },
          [&](const Expr::Comparison& n) {
            const auto& m = std::get<Expr::Comparison>(b.node);
            return n.column == m.column && n.op == m.op && same_bits(n.value, m.value) &&
                   n.absolute == m.absolute;
          },
          [&](const Expr::ColumnValues& n) {
            const auto& m = std::get<Expr::ColumnValues>(b.node);
            // term_ends keeps apart what the values alone do not: «resname A B» and «resname A or
            // resname B» both list A and B, but only the second, merged by the parser, has a term
            // end at 1.
            return n.column == m.column && n.values == m.values && n.term_ends == m.term_ends;
          },
          [&](const Expr::Group& n) { return n.name == std::get<Expr::Group>(b.node).name; },
          [&](const Expr::Atom& n) {
            const auto& m = std::get<Expr::Atom>(b.node);
            return n.segment == m.segment && n.residue == m.residue && n.name == m.name;
          },
          [&](const Expr::Category& n) {
            return n.category == std::get<Expr::Category>(b.node).category;
          },
          [&](const Expr::Chirality& n) {
            return n.text == std::get<Expr::Chirality>(b.node).text;
          },
          [&](const Expr::Smarts& n) {
            return n.pattern == std::get<Expr::Smarts>(b.node).pattern;
          },
          [](const auto&) { return true; },
      },
      a.node);
}

// One or-ed predicate of a run: values [first, end) of a node's list.
struct RunTerm {
  const ValueList* values;
  std::size_t first;
  std::size_t end;
};

// The terms of `e` read as a left-nested or-chain of predicates on one
// column (a node holding such a run counts with its own terms), or nothing
// when `e` is no such chain. Only the head of a chain may hold several
// terms: a run further right is a nested chain, not a continuation.
std::optional<std::pair<Column, std::vector<RunTerm>>> run_terms(const Expr& e) {
  std::vector<const Expr::ColumnValues*> rights;
  const Expr* head = &e;
  // Goes down the left side and gathers the right terms, outermost first: for ((A or B) or C)
  // `rights` becomes C, B and the head is A.
  while (const auto* o = std::get_if<Expr::Or>(&head->node)) {
    if (!o->left || !o->right) return std::nullopt;
    const auto* right = std::get_if<Expr::ColumnValues>(&o->right->node);
    if (right == nullptr || right->term_count() != 1) return std::nullopt;
    rights.push_back(right);
    head = o->left.get();
  }
  const auto* first = std::get_if<Expr::ColumnValues>(&head->node);
  if (first == nullptr) return std::nullopt;
  std::vector<RunTerm> terms;
  for (std::size_t k = 0; k < first->term_count(); ++k) {
    const auto [from, to] = first->term(k);
    terms.push_back({&first->values, from, to});
  }
  // Reading the right terms backwards restores the text order: after the head A come B and then C.
  for (auto it = rights.rbegin(); it != rights.rend(); ++it) {
    if ((*it)->column != first->column) return std::nullopt;
    terms.push_back({&(*it)->values, 0, (*it)->values.size()});
  }
  return std::pair{first->column, std::move(terms)};
}

// Whether a node holding a run and an or-chain spell the same terms.
bool same_run(const Expr& a, const Expr& b) {
  const auto x = run_terms(a);
  const auto y = run_terms(b);
  if (!x || !y || x->first != y->first || x->second.size() != y->second.size()) return false;
  for (std::size_t k = 0; k < x->second.size(); ++k) {
    const RunTerm& p = x->second[k];
    const RunTerm& q = y->second[k];
    // Equal lengths keep both indexes below within their terms. The values must then agree in
    // order, so «A B» is not the same term as «B A».
    if (p.end - p.first != q.end - q.first) return false;
    for (std::size_t i = 0; i < p.end - p.first; ++i) {
      if ((*p.values)[p.first + i] != (*q.values)[q.first + i]) return false;
    }
  }
  return true;
}

bool holds_run(const Expr& e) {
  const auto* cv = std::get_if<Expr::ColumnValues>(&e.node);
  return cv != nullptr && cv->term_count() > 1;
}

}  // namespace

// Null both for a form without a target and for one whose target has not been filled; target_slot
// tells the two apart.
const Expr* Geometry::target() const {
  return std::visit(
      [](const auto& f) -> const Expr* {
        if constexpr (requires { f.target; }) {
          return f.target.get();
        } else {
          return nullptr;
        }
      },
      form);
}

const ExprPtr* Geometry::target_slot() const {
  return std::visit(
      [](const auto& f) -> const ExprPtr* {
        if constexpr (requires { f.target; }) {
          return &f.target;
        } else {
          return nullptr;
        }
      },
      form);
}

// The mutable slot lets the parser fill a target after the node is built, and lets the tree walks
// move a subtree out or put a copy in.
ExprPtr* Geometry::target_slot() {
  return std::visit(
      [](auto& f) -> ExprPtr* {
        if constexpr (requires { f.target; }) {
          return &f.target;
        } else {
          return nullptr;
        }
      },
      form);
}

// Moving out leaves each slot null, so a node treated this way no longer owns a subtree and its
// destructor takes the early return. Slots that are already empty add nothing, which keeps null
// pointers out of the list.
void Expr::release_children(std::vector<ExprPtr>& out) {
  auto s = slots_of(*this);
  for (std::size_t i = 0; i < s.count; ++i) {
    if (*s.slot[i]) out.push_back(std::move(*s.slot[i]));
  }
}

Expr::~Expr() {
  auto s = slots_of(*this);
  bool deep = false;
  for (std::size_t i = 0; i < s.count; ++i) {
    // Only the child's type is looked at: a child that could have subtrees counts as deep even if
    // its own slots are empty. That costs a needless walk and changes nothing else.
    if (*s.slot[i] && slots_of(**s.slot[i]).count != 0) deep = true;
  }
  if (!deep) return;  // children are leaves: their own destruction is shallow
  // Each node taken from the list gives up its subtrees before it dies, so
  // every destructor below this one finds no grandchildren and returns at once.
  std::vector<ExprPtr> pending;
  release_children(pending);
  while (!pending.empty()) {
    // The node is moved out before the list grows again, since release_children pushes into the
    // same vector. It dies at the end of this turn, already without subtrees, so destructor calls
    // do not stack up with the depth of the tree.
    ExprPtr e = std::move(pending.back());
    pending.pop_back();
    e->release_children(pending);
  }
}

// Copies node by node: each job pairs a source node with its shallow copy, whose slots are still
// empty. Filling a slot creates the next copy and queues it, so the order in which jobs are taken
// does not affect the result.
Expr Expr::clone() const {
  struct Job {
    const Expr* source;
    Expr* copy;
  };
  Expr root(shallow_copy(node));
  std::vector<Job> jobs;
  jobs.push_back({this, &root});
  while (!jobs.empty()) {
    Job job = jobs.back();
    jobs.pop_back();
    // Both sides give the same slots in the same order, because shallow_copy keeps the alternative
    // and, for a geometry, the form.
    auto from = slots_of(*job.source);
    auto to = slots_of(*job.copy);
    for (std::size_t i = 0; i < from.count; ++i) {
      if (!*from.slot[i]) continue;
      *to.slot[i] = std::make_unique<Expr>(shallow_copy((*from.slot[i])->node));
      jobs.push_back({from.slot[i]->get(), to.slot[i]->get()});
    }
  }
  return root;
}

bool operator==(const Expr& a, const Expr& b) {
  std::vector<std::pair<const Expr*, const Expr*>> pairs;
  pairs.emplace_back(&a, &b);
  while (!pairs.empty()) {
    auto [x, y] = pairs.back();
    pairs.pop_back();
    // An or-chain may be stored as one ColumnValues node with several terms or as nested Or nodes,
    // and both spellings count as equal. same_run settles the whole subtree on each side, so no
    // children are queued.
    if (x->kind() != y->kind() && (holds_run(*x) || holds_run(*y))) {
      if (!same_run(*x, *y)) return false;
      continue;
    }
    if (!same_fields(*x, *y)) return false;
    auto sx = slots_of(*x);
    auto sy = slots_of(*y);
    // same_fields has already checked that both nodes have the same alternative and geometry form,
    // so one count serves both slot lists.
    for (std::size_t i = 0; i < sx.count; ++i) {
      const Expr* cx = sx.slot[i]->get();
      const Expr* cy = sy.slot[i]->get();
      if ((cx == nullptr) != (cy == nullptr)) return false;
      if (cx != nullptr) pairs.emplace_back(cx, cy);
    }
  }
  return true;
}

}  // namespace trevanix::query
