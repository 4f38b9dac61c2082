// PreparedAppearance: what a representation is prepared into for the
// renderer: its core colour scheme, its opacity and, when it has a visual
// style, the lowered program with its parameter table.
#pragma once

#include <optional>

#include "vexora/api/visual/prepared.hpp"
#include "vexora/core/representation/color_scheme.hpp"

namespace vexora::api {

struct PreparedAppearance {
  core::ColorScheme color_scheme;
  std::optional<visual::PreparedVisual> visual;  // exactly when the representation has a style
  float opacity = 1.0f;
};

}  // namespace vexora::api
