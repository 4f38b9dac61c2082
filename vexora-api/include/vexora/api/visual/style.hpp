// A visual style: per drawn entity, its colour, its opacity and whether it
// is drawn. A plain value of three node references; copies share operands.
#pragma once

#include "trevanix/core/result.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/visual/expr.hpp"

namespace vexora::api::visual {

struct VisualStyle {
  ColorExpr color;
  ScalarExpr opacity;
  BoolExpr visible;

  // Translation to WGSL and its checks are not built yet: every style
  // passes, so documents carrying styles are accepted as read.
  static trevanix::core::Result<void, Error> compile(const VisualStyle& style);

  friend bool operator==(const VisualStyle&, const VisualStyle&) = default;
};

}  // namespace vexora::api::visual
