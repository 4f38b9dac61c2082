// Structural hashing of visual expression trees: each node's SipHash-1-3
// (zero key) over a byte message of its tag, payload and operand hashes.
// Parameter defaults are left out, so a style whose defaults change keeps
// its structural key.
//
// An `Interner` remembers the hash of every operand by node identity, one
// table per expression type, so a subtree shared by many parents is hashed
// once and the cost stays linear in the distinct nodes. Trees are walked
// with a work list, so any depth is accepted. The nodes must stay alive and
// unchanged while one `Interner` is in use.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vexora/api/visual/expr.hpp"

namespace vexora::api::visual {

// The structural hashes of a style's three trees.
struct StructuralKey {
  std::uint64_t color = 0;
  std::uint64_t opacity = 0;
  std::uint64_t visible = 0;

  friend bool operator==(const StructuralKey&, const StructuralKey&) = default;
};

namespace intern {

class Interner {
 public:
  // The hash of a node; the node itself is not remembered (a top node is
  // often a temporary), its operands are.
  std::uint64_t scalar(const ScalarExpr& node);
  std::uint64_t vector(const VectorExpr& node);
  std::uint64_t boolean(const BoolExpr& node);
  std::uint64_t color(const ColorExpr& node);

  // The hash of an operand through the table of its type, computed and
  // remembered on first sight.
  std::uint64_t scalar_child(const ScalarExpr& operand);
  std::uint64_t vector_child(const VectorExpr& operand);
  std::uint64_t boolean_child(const BoolExpr& operand);
  std::uint64_t color_child(const ColorExpr& operand);

  // The byte message a node is hashed over; its operands must already be
  // in the tables. Exposed for tests of the message layout.
  const std::string& message(const ScalarExpr& node);
  const std::string& message(const VectorExpr& node);
  const std::string& message(const BoolExpr& node);
  const std::string& message(const ColorExpr& node);

 private:
  using NodeRef =
      std::variant<const ScalarExpr*, const VectorExpr*, const BoolExpr*, const ColorExpr*>;

  // Hashes every operand below `top` that is not in the tables yet.
  void settle_operands(NodeRef top);
  // Whether all operands of a node are in the tables; pushes the missing
  // ones onto the work list.
  bool push_missing_operands(NodeRef node);
  std::uint64_t digest(NodeRef node);
  bool known(NodeRef node) const;
  void remember(NodeRef node, std::uint64_t hash);
  template <class T>
  std::uint64_t hash_top(const T& node);
  template <class T>
  std::uint64_t hash_child(const T& operand);

  std::unordered_map<const ScalarExpr*, std::uint64_t> scalars_;
  std::unordered_map<const VectorExpr*, std::uint64_t> vectors_;
  std::unordered_map<const BoolExpr*, std::uint64_t> booleans_;
  std::unordered_map<const ColorExpr*, std::uint64_t> colors_;
  std::vector<NodeRef> work_;
  std::string message_;
};

}  // namespace intern
}  // namespace vexora::api::visual
