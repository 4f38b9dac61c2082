// Small builders of visual expression trees for the tests.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "vexora/api/visual/expr.hpp"
#include "vexora/api/visual/style.hpp"

namespace vexora::api::visual::test {

inline ScalarExpr num(float v) { return ScalarExpr::Constant{v}; }
// The default structure 1 is the one the lowering tests target; another number gives a property of
// a foreign structure.
inline ScalarExpr prop(std::string name, std::uint64_t structure = 1) {
  return ScalarExpr::Property{ScalarProperty{StructureId{structure}, std::move(name)}};
}
inline ScalarExpr add(ScalarExpr a, ScalarExpr b) {
  return ScalarExpr::Add{share(std::move(a)), share(std::move(b))};
}
inline ScalarExpr clamp(ScalarExpr v, float lo, float hi) {
  return ScalarExpr::Clamp{share(std::move(v)), lo, hi};
}
// `v` is the value held in the tree; the lowering tests declare the parameter separately, under
// the same name.
inline ScalarExpr scalar_param(std::string name, float v) {
  return Parameter<float>{std::move(name), v};
}
inline VectorExpr vec(float x, float y, float z) { return VectorExpr::Constant{{x, y, z}}; }
inline BoolExpr truth(bool v) { return BoolExpr::Constant{v}; }
inline BoolExpr state(std::string name) { return BoolExpr::State{std::move(name)}; }
inline BoolExpr negate(BoolExpr b) { return BoolExpr::Not{share(std::move(b))}; }
inline ColorExpr rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return ColorExpr::Constant{Color{r, g, b, a}};
}
// Nothing is checked here: an unknown palette, or a domain with NaN or equal ends, gets as far as
// lowering, which the error tests rely on.
inline ColorExpr ramp(ScalarExpr value, std::string palette = "viridis", float lo = 0,
                      float hi = 1, Color missing = Color{0, 0, 0, 255}) {
  return ColorExpr::Ramp{share(std::move(value)), std::move(palette), {lo, hi}, missing};
}
inline ColorExpr select(BoolExpr c, ColorExpr yes, ColorExpr no) {
  return ColorExpr::Select{share(std::move(c)), share(std::move(yes)), share(std::move(no))};
}

// The defaults give an opaque red, opacity 1 and constant visibility, which lower to two
// instructions.
inline VisualStyle style(ColorExpr c = rgba(255, 0, 0, 255), ScalarExpr o = num(1),
                         BoolExpr v = truth(true)) {
  return VisualStyle{std::move(c), std::move(o), std::move(v)};
}

// `y = and(y, y)` applied `steps` times to a state: 2^(steps+1) - 1 nodes
// once expanded, steps + 1 distinct.
inline BoolExpr doubling(int steps) {
  BoolExpr y = state("selected");
  for (int i = 0; i < steps; ++i) {
    // The node is shared once and named twice, so both operands are the same object. For `steps` =
    // 2 the expanded count goes 1, 3, 7, with three distinct nodes.
    auto shared = share(std::move(y));
    y = BoolExpr::And{shared, shared};
  }
  return y;
}

// A boolean tree of exactly `n` expanded nodes and logarithmic depth,
// sharing each half.
inline BoolExpr expanded_nodes(std::size_t n) {
  // `n` must be at least 1; for 0, `n - 1` below would wrap round.
  if (n == 1) return state("selected");
  if (n % 2 == 0) return negate(expanded_nodes(n - 1));
  // The and counts 1 + 2 * (n - 1) / 2 = n. For n = 6: a not over 5, which is an and over two
  // trees of 2, so 1 + 1 + 2 * 2 = 6.
  auto half = share(expanded_nodes((n - 1) / 2));
  return BoolExpr::And{half, half};
}

}  // namespace vexora::api::visual::test
