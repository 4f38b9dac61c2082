// RepresentationSpec: how one structure, or a selected part of it, is drawn:
// a common part (structure, target selection, colour rule, opacity, optional
// visual style with parameter values, visibility) and one of eleven forms.
// A plain value that owns its parts; visual style trees are shared.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "trevanix/core/result.hpp"
#include "vexora/api/color.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/ids.hpp"
#include "vexora/api/representation/appearance.hpp"
#include "vexora/api/representation/form.hpp"
#include "vexora/api/selection.hpp"
#include "vexora/api/visual/native.hpp"
#include "vexora/api/visual/parameter_value.hpp"
#include "vexora/api/visual/style.hpp"

namespace vexora::api {

using visual::ParameterValue;
using visual::VisualStyle;

struct RepresentationCommonSpec {
  std::optional<StructureId> structure;
  Selection target{std::string("all")};
  ColorSpec color;  // element
  float opacity = 1.0f;
  std::optional<VisualStyle> visual;
  std::map<std::string, ParameterValue> parameters;  // byte order of the name
  bool visible = true;

  friend bool operator==(const RepresentationCommonSpec&,
                         const RepresentationCommonSpec&) = default;
};

// Default: the cartoon of everything, coloured by element, fully opaque.
struct RepresentationSpec {
  RepresentationCommonSpec common;
  RepresentationFormSpec form;

  // Nothing, or the invalid-specification error of the first failing check:
  // the colour rule's own; "visual parameter values require a visual
  // style"; "visual values must be finite" (a scalar or vector parameter
  // value); "opacity must be finite and between zero and one"; the form's
  // sizes, "{} must be finite and positive" with the size's label, and for
  // surfaces "isolevel must be finite". Structure, target, visibility, the
  // style enumerations and the visual style's trees are not looked at.
  static trevanix::core::Result<void, Error> validate_values(const RepresentationSpec& spec);

  // The colour scheme, opacity and lowered visual program the renderer
  // draws with, or the first error; changes nothing.
  static trevanix::core::Result<PreparedAppearance, Error> prepare_appearance(
      const RepresentationSpec& spec, const visual::native::Bindings& bindings);

  // Scene documents compare their parts; floats compare as numbers.
  friend bool operator==(const RepresentationSpec&, const RepresentationSpec&) = default;
};

inline RepresentationSpec clone(const RepresentationSpec& spec) { return spec; }

}  // namespace vexora::api
