// PreparedVisual: a representation's visual style lowered for drawing, kept
// by the live scene per representation so that a later parameter change
// can go straight to its slot and an unchanged style is recognised by its
// structural key.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "vexora/api/visual/intern.hpp"
#include "vexora/api/visual/parameter_value.hpp"
#include "vexora/core/representation/visual/program.hpp"

namespace vexora::api::visual {

struct ResolvedParameter {
  ParameterValue default_value;  // the kind and default the style declares
  // Position in the compiled style's parameter list (name order), which is
  // also the parameter's slot in the lowered program.
  std::size_t index = 0;
};

struct PreparedVisual {
  core::visual::program::VisualStyle style;
  StructuralKey structural_key;
  std::map<std::string, ResolvedParameter> parameters;  // byte order of the name
};

}  // namespace vexora::api::visual
