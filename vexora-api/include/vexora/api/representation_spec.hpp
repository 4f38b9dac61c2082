// The representation record of the scene document. Its common part is typed
// (structure, target, colour rule, opacity, visual style, parameters,
// visibility); its form ({"kind": ...} with the form's sizes and styles) is
// held as its parsed JSON value until the representation-forms subsystem
// supplies the typed forms and their checks. Scene and patch code reach the
// record only through the functions below.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "trevanix/core/result.hpp"
#include "vexora/api/color.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/ids.hpp"
#include "vexora/api/json/reader.hpp"
#include "vexora/api/json/value.hpp"
#include "vexora/api/selection.hpp"
#include "vexora/api/visual_style.hpp"

namespace vexora::api {

struct RepresentationCommonSpec {
  std::optional<StructureId> structure;
  Selection target{std::string()};
  ColorSpec color;
  float opacity = 1.0f;
  std::optional<VisualStyle> visual;
  std::map<std::string, ParameterValue> parameters;  // byte order of the name
  bool visible = true;

  friend bool operator==(const RepresentationCommonSpec&,
                         const RepresentationCommonSpec&) = default;
};

struct RepresentationSpec {
  RepresentationCommonSpec common;
  JsonValue form;  // an object tagged by "kind", or its array form

  // Nothing, or `InvalidSpec` for the first failing check: the colour rule,
  // "visual parameter values require a visual style", "opacity must be
  // finite and between zero and one". The form's own size checks come with
  // the typed forms.
  static trevanix::core::Result<void, Error> validate_values(const RepresentationSpec& spec);

  friend bool operator==(const RepresentationSpec&, const RepresentationSpec&) = default;
};

inline RepresentationSpec clone(const RepresentationSpec& spec) { return spec; }

// {"common":{...},"form":{...}}, never fails.
void write_representation_spec_json(std::string& out, const RepresentationSpec& spec);
// Object with both members required, or the array of the two. From text the
// value is held first, so a refusal is placed at the end of the
// representation's value.
JsonResult<RepresentationSpec> read_representation_spec_json(JsonReader& reader);
JsonResult<RepresentationSpec> read_representation_spec_buffered(const JsonValue& value);

}  // namespace vexora::api
