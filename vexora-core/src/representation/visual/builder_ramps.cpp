// The three-stop colour ramp: ten instructions for the smooth ramp itself,
// five more that draw the missing colour for a NaN value.
#include "vexora/core/representation/visual/builder.hpp"

namespace vexora::core::visual {

using trevanix::core::err;

namespace {
std::array<float, 4> unit_channels(const VisualProgramBuilder::Rgba8& c) {
  // Ramp stops are plain channel / 255, alpha included: no transfer curve.
  return {static_cast<float>(c[0]) / 255.0f, static_cast<float>(c[1]) / 255.0f,
          static_cast<float>(c[2]) / 255.0f, static_cast<float>(c[3]) / 255.0f};
}
}  // namespace

VisualResult<types::ColorExpr> VisualProgramBuilder::ramp(types::ScalarExpr value,
                                                          const std::array<float, 3>& stops,
                                                          const std::array<Rgba8, 3>& colors,
                                                          const Rgba8& missing) {
  std::array<types::ScalarExpr, 3> d{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto stop = scalar(stops[i]);
    if (!stop) return err(stop.error());
    d[i] = stop.value();
  }
  auto t0 = ternary(ValueKind::Scalar, Opcode::SmoothStep, operand(d[0]), operand(d[1]),
                    operand(value));
  if (!t0) return err(t0.error());
  auto t1 = ternary(ValueKind::Scalar, Opcode::SmoothStep, operand(d[1]), operand(d[2]),
                    operand(value));
  if (!t1) return err(t1.error());
  std::array<types::ColorExpr, 3> k{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto c = unit_channels(colors[i]);
    auto constant = color(c[0], c[1], c[2], c[3]);
    if (!constant) return err(constant.error());
    k[i] = constant.value();
  }
  auto m = mix_color(k[0], k[1], types::ScalarExpr{owner_, t0.value()});
  if (!m) return err(m.error());
  auto ramped = mix_color(m.value(), k[2], types::ScalarExpr{owner_, t1.value()});
  if (!ramped) return err(ramped.error());

  // Both comparisons are false only for NaN (the stops are finite and
  // increasing), so infinities keep the end colours.
  auto below_top = less(value, d[2]);
  if (!below_top) return err(below_top.error());
  auto above_bottom = less(d[0], value);
  if (!above_bottom) return err(above_bottom.error());
  auto is_number = or_(below_top.value(), above_bottom.value());
  if (!is_number) return err(is_number.error());
  auto m4 = unit_channels(missing);
  auto missing_color = color(m4[0], m4[1], m4[2], m4[3]);
  if (!missing_color) return err(missing_color.error());
  return select_color(is_number.value(), ramped.value(), missing_color.value());
}

}  // namespace vexora::core::visual
