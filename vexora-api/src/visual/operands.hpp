// The operands of any expression node, by type, for the walks that visit
// trees with a work list instead of recursion.
#pragma once

#include <variant>

#include "vexora/api/visual/expr.hpp"

namespace vexora::api::visual::detail {

// Inherits from the lambdas passed to it and pulls their call operators into one overload set, so
// std::visit can pick a branch by the type of the alternative. Without the using line, a call
// would be ambiguous between the bases.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets `Overloaded{...}` be written without template arguments, which could not be spelled for
// lambdas.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

using NodeRef =
    std::variant<const ScalarExpr*, const VectorExpr*, const BoolExpr*, const ColorExpr*>;

// Calls `f(NodeRef)` for each operand of `node`, in the order of the node's
// structural-hash message (a select gives condition, yes, no).
template <class F>
void for_each_operand(NodeRef node, F&& f) {
  // The raw pointer's type selects the NodeRef alternative, so one helper serves operands of
  // different kinds. The reference owns nothing: it stays valid only while the tree holding the
  // operand is alive.
  const auto op = [&](const auto& shared) { f(NodeRef(shared.get())); };
  std::visit(
      Overloaded{
          [&](const ScalarExpr* n) {
            // The exact-type lambdas win over the generic one, which takes the remaining
            // alternatives as leaves. A new alternative with operands would therefore still
            // compile but be passed over, so give it a branch here.
            std::visit(Overloaded{
                           [&](const ScalarExpr::Add& a) { op(a.left), op(a.right); },
                           [&](const ScalarExpr::Multiply& a) { op(a.left), op(a.right); },
                           [&](const ScalarExpr::Clamp& a) { op(a.value); },
                           [&](const ScalarExpr::VectorDot& a) { op(a.left), op(a.right); },
                           [](const auto&) {},
                       },
                       n->node());
          },
          [&](const VectorExpr* n) {
            // Scale hands over its vector before its scalar; this order follows the hash message
            // and is not free to change.
            std::visit(Overloaded{
                           [&](const VectorExpr::Add& a) { op(a.left), op(a.right); },
                           [&](const VectorExpr::Scale& a) { op(a.vector), op(a.scalar); },
                           [&](const VectorExpr::Normalize& a) { op(a.operand); },
                           [](const auto&) {},
                       },
                       n->node());
          },
          [&](const BoolExpr* n) {
            std::visit(Overloaded{
                           [&](const BoolExpr::Less& a) { op(a.left), op(a.right); },
                           [&](const BoolExpr::And& a) { op(a.left), op(a.right); },
                           [&](const BoolExpr::Or& a) { op(a.left), op(a.right); },
                           [&](const BoolExpr::Not& a) { op(a.operand); },
                           [](const auto&) {},
                       },
                       n->node());
          },
          [&](const ColorExpr* n) {
            std::visit(Overloaded{
                           [&](const ColorExpr::Select& a) {
                             // A caller that pushes these onto a stack and pops from the back
                             // meets `no` first and `condition` last.
                             op(a.condition), op(a.yes), op(a.no);
                           },
                           [&](const ColorExpr::Ramp& a) { op(a.value); },
                           [](const auto&) {},
                       },
                       n->node());
          },
      },
      node);
}

}  // namespace vexora::api::visual::detail
