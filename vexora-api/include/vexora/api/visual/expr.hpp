// The expression trees of visual styles: scalars, vectors, booleans and
// colours. A node never changes once built; every operand is a node of its
// own held by an atomic reference count, so trees are DAGs that may be shared
// between parents, styles and threads, and a copy is shallow (the top node is
// duplicated, operands gain a reference). Nothing is checked when a node is
// built: numbers and names are tested when a style is compiled.
//
// Releasing the last reference to a node walks its subtree with one work list
// instead of recursing, so a chain of a million operations built one step at
// a time is released without exhausting the stack, and construction needs no
// depth bound.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "vexora/api/color.hpp"
#include "vexora/api/property.hpp"

namespace vexora::api::visual {

template <class T>
using Shared = std::shared_ptr<const T>;

using Vec3 = std::array<float, 3>;

// A node made for sharing; every operand is made here. Nodes are created
// mutable and held as const, which lets the releasing walk take the
// operands of a node it holds the last reference to.
template <class T>
Shared<T> share(T node) {
  return std::make_shared<T>(std::move(node));
}

namespace detail {
struct TreeAccess;
}

// A named parameter with its default: an f32 for scalars, three f32 for
// vectors, a `Color` for colours.
template <class T>
struct Parameter {
  std::string name;
  T default_value{};

  // Floats compare as numbers.
  friend bool operator==(const Parameter&, const Parameter&) = default;
};

class ScalarExpr;
class BoolExpr;
class ColorExpr;

namespace vector {

class VectorExpr {
 public:
  struct Constant {
    Vec3 value{};
  };
  // A renderer vector input, by name.
  struct Property {
    std::string name;
  };
  struct Add {
    Shared<VectorExpr> left;
    Shared<VectorExpr> right;
  };
  struct Scale {
    Shared<VectorExpr> vector;
    Shared<ScalarExpr> scalar;
  };
  struct Normalize {
    Shared<VectorExpr> operand;
  };
  enum class Kind : std::uint8_t { constant, property, parameter, add, scale, normalize };
  using Node = std::variant<Constant, Property, Parameter<Vec3>, Add, Scale, Normalize>;

  // The constant zero (false, transparent black).
  VectorExpr() : node_(Constant{}) {}
  template <class N>
    requires std::is_constructible_v<Node, N&&> && (!std::is_same_v<std::decay_t<N>, VectorExpr>)
  VectorExpr(N&& node) : node_(std::forward<N>(node)) {}  // NOLINT: implicit by design
  VectorExpr(const VectorExpr&) = default;
  VectorExpr(VectorExpr&&) noexcept = default;
  VectorExpr& operator=(const VectorExpr&) = default;
  VectorExpr& operator=(VectorExpr&&) noexcept = default;
  ~VectorExpr();

  Kind kind() const { return static_cast<Kind>(node_.index()); }
  const Node& node() const { return node_; }
  template <class N>
  const N* get() const {
    return std::get_if<N>(&node_);
  }

  // Structural: same variants, payloads and operand trees; floats compare
  // as numbers (NaN equals nothing).
  friend bool operator==(const VectorExpr& a, const VectorExpr& b);

 private:
  friend struct detail::TreeAccess;
  Node node_;
};

}  // namespace vector

using vector::VectorExpr;

class ScalarExpr {
 public:
  struct Constant {
    float value = 0;
  };
  struct Property {
    ScalarProperty property;
  };
  // A renderer scalar input, by name.
  struct Input {
    std::string name;
  };
  struct Add {
    Shared<ScalarExpr> left;
    Shared<ScalarExpr> right;
  };
  struct Multiply {
    Shared<ScalarExpr> left;
    Shared<ScalarExpr> right;
  };
  struct Clamp {
    Shared<ScalarExpr> value;
    float minimum = 0;
    float maximum = 0;
  };
  struct VectorDot {
    Shared<VectorExpr> left;
    Shared<VectorExpr> right;
  };
  enum class Kind : std::uint8_t {
    constant,
    property,
    input,
    parameter,
    add,
    multiply,
    clamp,
    vector_dot
  };
  using Node =
      std::variant<Constant, Property, Input, Parameter<float>, Add, Multiply, Clamp, VectorDot>;

  // The constant zero (false, transparent black).
  ScalarExpr() : node_(Constant{}) {}
  template <class N>
    requires std::is_constructible_v<Node, N&&> && (!std::is_same_v<std::decay_t<N>, ScalarExpr>)
  ScalarExpr(N&& node) : node_(std::forward<N>(node)) {}  // NOLINT: implicit by design
  ScalarExpr(const ScalarExpr&) = default;
  ScalarExpr(ScalarExpr&&) noexcept = default;
  ScalarExpr& operator=(const ScalarExpr&) = default;
  ScalarExpr& operator=(ScalarExpr&&) noexcept = default;
  ~ScalarExpr();

  Kind kind() const { return static_cast<Kind>(node_.index()); }
  const Node& node() const { return node_; }
  template <class N>
  const N* get() const {
    return std::get_if<N>(&node_);
  }

  // The folded form of one node whose operands are built; looks at the node
  // and its immediate operands only. add and multiply fold through
  // `fold_binary`; a clamp of a constant folds only with ordered, non-NaN
  // bounds; everything else is returned unchanged.
  static ScalarExpr canonical(ScalarExpr node);

  friend bool operator==(const ScalarExpr& a, const ScalarExpr& b);

 private:
  friend struct detail::TreeAccess;
  Node node_;
};

class BoolExpr {
 public:
  struct Constant {
    bool value = false;
  };
  // Whether the entity is in the interaction state of that name.
  struct State {
    std::string name;
  };
  struct Less {
    Shared<ScalarExpr> left;
    Shared<ScalarExpr> right;
  };
  struct And {
    Shared<BoolExpr> left;
    Shared<BoolExpr> right;
  };
  struct Or {
    Shared<BoolExpr> left;
    Shared<BoolExpr> right;
  };
  struct Not {
    Shared<BoolExpr> operand;
  };
  enum class Kind : std::uint8_t { constant, state, less, and_, or_, not_ };
  using Node = std::variant<Constant, State, Less, And, Or, Not>;

  // The constant zero (false, transparent black).
  BoolExpr() : node_(Constant{}) {}
  template <class N>
    requires std::is_constructible_v<Node, N&&> && (!std::is_same_v<std::decay_t<N>, BoolExpr>)
  BoolExpr(N&& node) : node_(std::forward<N>(node)) {}  // NOLINT: implicit by design
  BoolExpr(const BoolExpr&) = default;
  BoolExpr(BoolExpr&&) noexcept = default;
  BoolExpr& operator=(const BoolExpr&) = default;
  BoolExpr& operator=(BoolExpr&&) noexcept = default;
  ~BoolExpr();

  Kind kind() const { return static_cast<Kind>(node_.index()); }
  const Node& node() const { return node_; }
  template <class N>
  const N* get() const {
    return std::get_if<N>(&node_);
  }

  // The folded form of one node: less and not of constants become
  // constants, and / or fold through `fold_bool`; nothing else changes
  // (a double negation stays).
  static BoolExpr canonical(BoolExpr node);

  friend bool operator==(const BoolExpr& a, const BoolExpr& b);

 private:
  friend struct detail::TreeAccess;
  Node node_;
};

class ColorExpr {
 public:
  struct Constant {
    Color value;
  };
  struct Select {
    Shared<BoolExpr> condition;
    Shared<ColorExpr> yes;
    Shared<ColorExpr> no;
  };
  // The value through a named colour ramp over [low, high]; `missing` is
  // carried for the WGSL text and the hashes.
  struct Ramp {
    Shared<ScalarExpr> value;
    std::string palette;
    std::array<float, 2> domain{};
    Color missing;
  };
  enum class Kind : std::uint8_t { constant, parameter, select, ramp };
  using Node = std::variant<Constant, Parameter<Color>, Select, Ramp>;

  // The constant zero (false, transparent black).
  ColorExpr() : node_(Constant{}) {}
  template <class N>
    requires std::is_constructible_v<Node, N&&> && (!std::is_same_v<std::decay_t<N>, ColorExpr>)
  ColorExpr(N&& node) : node_(std::forward<N>(node)) {}  // NOLINT: implicit by design
  ColorExpr(const ColorExpr&) = default;
  ColorExpr(ColorExpr&&) noexcept = default;
  ColorExpr& operator=(const ColorExpr&) = default;
  ColorExpr& operator=(ColorExpr&&) noexcept = default;
  ~ColorExpr();

  Kind kind() const { return static_cast<Kind>(node_.index()); }
  const Node& node() const { return node_; }
  template <class N>
  const N* get() const {
    return std::get_if<N>(&node_);
  }

  friend bool operator==(const ColorExpr& a, const ColorExpr& b);

 private:
  friend struct detail::TreeAccess;
  Node node_;
};

// add (`add` set) or multiply of two scalar nodes: two constants give the
// constant computed in f32 arithmetic, anything else the node of both
// operands in the order given.
ScalarExpr fold_binary(ScalarExpr left, ScalarExpr right, bool add);

// and (`conjunction` set) or or of two boolean nodes. and tests the left
// operand first (false, false, true, true); or tests the right first.
BoolExpr fold_bool(BoolExpr left, BoolExpr right, bool conjunction);

}  // namespace vexora::api::visual
