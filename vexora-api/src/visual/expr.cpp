/*
 * Gives the expression node types their destruction, equality and simplification. Operands are
 * shared pointers, so a deep tree could exhaust the stack if it were destroyed or compared
 * recursively; TreeAccess does both with work lists instead, and the destructors and operator==
 * forward to it. The canonical functions fold a single node, looking at its direct operands and no
 * deeper, and return either a constant, one of the operands or an equivalent node.
 */
#include "vexora/api/visual/expr.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "vexora/api/visual/style.hpp"

namespace vexora::api::visual {
namespace detail {

using AnyNode = std::variant<Shared<ScalarExpr>, Shared<VectorExpr>, Shared<BoolExpr>,
                             Shared<ColorExpr>>;
using AnyPair = std::variant<std::pair<const ScalarExpr*, const ScalarExpr*>,
                             std::pair<const VectorExpr*, const VectorExpr*>,
                             std::pair<const BoolExpr*, const BoolExpr*>,
                             std::pair<const ColorExpr*, const ColorExpr*>>;

// Finds operands by member name at compile time, so one set of helpers serves all the node types.
// A new node kind whose operands use other names would match no branch in detach_node and would be
// destroyed recursively again.
struct TreeAccess {
  // Moves every operand this node holds the last reference to into `list`.
  // A count of one cannot rise behind our back: only holders copy a
  // reference, and there is no other holder.
  template <class T>
  static void detach(T& expr, std::vector<AnyNode>& list) {
    std::visit([&](auto& node) { detach_node(node, list); }, expr.node_);
  }

  // Whether releasing this node would release an operand too; only then is
  // a work list needed.
  template <class T>
  static bool releases_operand(const T& expr) {
    return std::visit([](const auto& node) { return holds_operand(node); }, expr.node_);
  }

  // Operands are released by taking them out of each node before the node
  // itself goes, so no destructor ever recurses into a subtree.
  template <class T>
  static void release(T& expr) {
    // Also what ends the recursion. Nodes destroyed by the loop below run this function through
    // their own destructors, find their solely held operands already moved out, and return here
    // without building a list.
    if (!releases_operand(expr)) return;
    std::vector<AnyNode> list;
    detach(expr, list);
    while (!list.empty()) {
      // Moved out before the pop because detach may grow the list. The node dies at the end of
      // each pass, after its operands have been taken, so a chain of a million nodes needs only a
      // few stack frames.
      AnyNode next = std::move(list.back());
      list.pop_back();
      std::visit(
          [&](auto& shared) {
            using Node = typename std::decay_t<decltype(shared)>::element_type;
            // Nodes are created mutable (`share`), so the const can go.
            detach(const_cast<std::remove_const_t<Node>&>(*shared), list);
          },
          next);
    }
  }

  template <class T>
  static void take(Shared<T>& operand, std::vector<AnyNode>& list) {
    // An operand with other holders stays in place; destroying the node then just lowers its
    // count.
    if (last_holder(operand)) list.emplace_back(std::move(operand));
  }

  template <class N>
  static void detach_node(N& node, std::vector<AnyNode>& list) {
    if constexpr (requires { node.left; }) {
      take(node.left, list);
      take(node.right, list);
    } else if constexpr (requires { node.operand; }) {
      take(node.operand, list);
    } else if constexpr (requires { node.vector; }) {
      take(node.vector, list);
      take(node.scalar, list);
    } else if constexpr (requires { node.condition; }) {
      take(node.condition, list);
      take(node.yes, list);
      take(node.no, list);
    } else if constexpr (requires { node.value.get(); }) {
      // The test for get() tells a pointer operand from the plain value of a constant, which needs
      // no release.
      take(node.value, list);  // clamp, ramp
    }
  }

  template <class T>
  static bool last_holder(const Shared<T>& operand) {
    // Operands that were moved out are null and count as not held.
    return operand && operand.use_count() == 1;
  }

  template <class N>
  static bool holds_operand(const N& node) {
    // Has to cover the same members as detach_node. An operand missing here would make release
    // return early and leave that subtree to recursive destruction.
    if constexpr (requires { node.left; }) {
      return last_holder(node.left) || last_holder(node.right);
    } else if constexpr (requires { node.operand; }) {
      return last_holder(node.operand);
    } else if constexpr (requires { node.vector; }) {
      return last_holder(node.vector) || last_holder(node.scalar);
    } else if constexpr (requires { node.condition; }) {
      return last_holder(node.condition) || last_holder(node.yes) || last_holder(node.no);
    } else if constexpr (requires { node.value.get(); }) {
      return last_holder(node.value);
    } else {
      return false;
    }
  }

  template <class T>
  static void pair(const Shared<T>& a, const Shared<T>& b, bool& same,
                   std::vector<AnyPair>& pending) {
    // Shared subtrees are settled by address without a walk. A node holding NaN therefore equals
    // itself here, although two separate NaN constants differ.
    if (a == b) return;  // the same node, or both moved from
    if (!a || !b) {
      // The flag is only ever cleared, so a later matching pair cannot hide an earlier mismatch.
      same = false;
      return;
    }
    pending.emplace_back(std::pair<const T*, const T*>(a.get(), b.get()));
  }

  // Compares the payloads of two nodes of one variant and queues their
  // operand pairs.
  template <class N>
  static bool same_payload(const N& a, const N& b, std::vector<AnyPair>& pending) {
    bool same = true;
    if constexpr (requires { a.left; }) {
      pair(a.left, b.left, same, pending);
      pair(a.right, b.right, same, pending);
    } else if constexpr (requires { a.operand; }) {
      pair(a.operand, b.operand, same, pending);
    } else if constexpr (requires { a.vector; }) {
      pair(a.vector, b.vector, same, pending);
      pair(a.scalar, b.scalar, same, pending);
    } else if constexpr (requires { a.condition; }) {
      pair(a.condition, b.condition, same, pending);
      pair(a.yes, b.yes, same, pending);
      pair(a.no, b.no, same, pending);
    } else if constexpr (std::is_same_v<N, ScalarExpr::Clamp>) {
      // Clamp and Ramp need branches of their own: the last branch would compare their value
      // members as pointers, not as trees, and ignore the other fields.
      pair(a.value, b.value, same, pending);
      same = same && a.minimum == b.minimum && a.maximum == b.maximum;
    } else if constexpr (std::is_same_v<N, ColorExpr::Ramp>) {
      pair(a.value, b.value, same, pending);
      same = same && a.palette == b.palette && a.domain == b.domain && a.missing == b.missing;
    } else if constexpr (std::is_same_v<N, ScalarExpr::Property>) {
      same = a.property == b.property;
    } else if constexpr (requires { a.name; }) {
      same = a.name == b.name;
      // Parameters carry a default as well as a name, and both must match; inputs and states have
      // the name alone.
      if constexpr (requires { a.default_value; }) {
        same = same && a.default_value == b.default_value;
      }
    } else {
      same = a.value == b.value;  // constants
    }
    return same;
  }

  template <class T>
  static bool same_top(const T& a, const T& b, std::vector<AnyPair>& pending) {
    // Different node kinds are never equal. Equal indices also guarantee that std::get below finds
    // the same alternative in b.
    if (a.node_.index() != b.node_.index()) return false;
    return std::visit(
        [&](const auto& left) {
          using N = std::decay_t<decltype(left)>;
          return same_payload(left, std::get<N>(b.node_), pending);
        },
        a.node_);
  }

  // Walks both trees with one work list, so deep trees compare without
  // recursion.
  template <class T>
  static bool equal(const T& a, const T& b) {
    std::vector<AnyPair> pending;
    // Pairs may have been queued even when the payloads differ; they are dropped along with the
    // list.
    if (!same_top(a, b, pending)) return false;
    while (!pending.empty()) {
      // Copied before the pop, since same_top adds to the same vector.
      const AnyPair next = pending.back();
      pending.pop_back();
      const bool same = std::visit(
          [&](const auto& p) { return same_top(*p.first, *p.second, pending); }, next);
      if (!same) return false;
    }
    return true;
  }
};

}  // namespace detail

using detail::TreeAccess;

namespace vector {
VectorExpr::~VectorExpr() { TreeAccess::release(*this); }
bool operator==(const VectorExpr& a, const VectorExpr& b) { return TreeAccess::equal(a, b); }
}  // namespace vector

ScalarExpr::~ScalarExpr() { TreeAccess::release(*this); }
BoolExpr::~BoolExpr() { TreeAccess::release(*this); }
ColorExpr::~ColorExpr() { TreeAccess::release(*this); }

bool operator==(const ScalarExpr& a, const ScalarExpr& b) { return TreeAccess::equal(a, b); }
bool operator==(const BoolExpr& a, const BoolExpr& b) { return TreeAccess::equal(a, b); }
bool operator==(const ColorExpr& a, const ColorExpr& b) { return TreeAccess::equal(a, b); }

// Folds only when both sides are constants: 2 + 3 becomes 5, while x * 0 stays a product, since x
// could be NaN or infinite at run time.
ScalarExpr fold_binary(ScalarExpr left, ScalarExpr right, bool add) {
  const auto* a = left.get<ScalarExpr::Constant>();
  const auto* b = right.get<ScalarExpr::Constant>();
  if (a != nullptr && b != nullptr) {
    // f32 arithmetic: overflow gives an infinity, a NaN operand NaN.
    const float value = add ? a->value + b->value : a->value * b->value;
    return ScalarExpr::Constant{value};
  }
  if (add) return ScalarExpr::Add{share(std::move(left)), share(std::move(right))};
  return ScalarExpr::Multiply{share(std::move(left)), share(std::move(right))};
}

ScalarExpr ScalarExpr::canonical(ScalarExpr node) {
  // The operands are copied, not moved, because other trees may share them. They are not
  // simplified themselves: in (1 + 2) + x the inner sum remains unless it was folded earlier.
  if (const auto* add = node.get<Add>()) return fold_binary(*add->left, *add->right, true);
  if (const auto* multiply = node.get<Multiply>()) {
    return fold_binary(*multiply->left, *multiply->right, false);
  }
  if (const auto* clamp = node.get<Clamp>()) {
    const auto* constant = clamp->value->get<Constant>();
    // `<=` is false for a NaN bound, which keeps the node for compilation
    // to refuse.
    if (constant != nullptr && clamp->minimum <= clamp->maximum) {
      // With bounds 0 and 1, a constant 1.5 becomes 1 and -2 becomes 0. A NaN constant fails both
      // comparisons and stays NaN.
      float r = constant->value < clamp->minimum ? clamp->minimum : constant->value;
      if (r > clamp->maximum) r = clamp->maximum;
      return Constant{r};
    }
  }
  return node;
}

// Unlike fold_binary, one constant side is enough. For a conjunction false decides the result and
// true drops out; for a disjunction the roles are swapped.
BoolExpr fold_bool(BoolExpr left, BoolExpr right, bool conjunction) {
  const auto* l = left.get<BoolExpr::Constant>();
  const auto* r = right.get<BoolExpr::Constant>();
  if (conjunction) {
    if (l != nullptr && !l->value) return BoolExpr::Constant{false};
    if (r != nullptr && !r->value) return BoolExpr::Constant{false};
    // False constants have returned by now, so a constant left side is true and the result is
    // whatever the right side is.
    if (l != nullptr) return right;
    if (r != nullptr) return left;
    return BoolExpr::And{share(std::move(left)), share(std::move(right))};
  }
  // If both sides are constants and the right one is false, left is returned, which is itself the
  // folded answer.
  if (r != nullptr) return r->value ? BoolExpr(BoolExpr::Constant{true}) : left;
  if (l != nullptr) return l->value ? BoolExpr(BoolExpr::Constant{true}) : right;
  return BoolExpr::Or{share(std::move(left)), share(std::move(right))};
}

BoolExpr BoolExpr::canonical(BoolExpr node) {
  if (const auto* less = node.get<Less>()) {
    const auto* a = less->left->get<ScalarExpr::Constant>();
    const auto* b = less->right->get<ScalarExpr::Constant>();
    // A NaN on either side gives false, as the comparison does in C++.
    if (a != nullptr && b != nullptr) return Constant{a->value < b->value};
    return node;
  }
  if (const auto* both = node.get<And>()) return fold_bool(*both->left, *both->right, true);
  if (const auto* either = node.get<Or>()) return fold_bool(*either->left, *either->right, false);
  if (const auto* negation = node.get<Not>()) {
    // Only a constant is negated; a double negation is left as it stands.
    if (const auto* a = negation->operand->get<Constant>()) return Constant{!a->value};
  }
  return node;
}

}  // namespace vexora::api::visual
