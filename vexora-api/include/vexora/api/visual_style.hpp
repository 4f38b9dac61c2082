// The visual style a representation may carry and the values of its named
// parameters. Until the visual-program subsystem supplies their typed forms,
// both are held as their parsed JSON values: read, copied and written back
// unchanged, with no check beyond the JSON shape. Everything in this Part
// reaches them only through the functions below, so the typed forms replace
// this header without touching their users.
#pragma once

#include <optional>
#include <string>

#include "trevanix/core/result.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/json/reader.hpp"
#include "vexora/api/json/value.hpp"
#include "vexora/api/json/writer.hpp"

namespace vexora::api {

struct VisualStyle {
  JsonValue json;  // an object

  // Succeeds for every held style; the typed form translates to WGSL here
  // and reports `InvalidSpec` when the style cannot be compiled.
  static trevanix::core::Result<void, Error> compile(const VisualStyle& style);

  friend bool operator==(const VisualStyle&, const VisualStyle&) = default;
};

struct ParameterValue {
  JsonValue json;  // {"type":..,"value":..}

  friend bool operator==(const ParameterValue&, const ParameterValue&) = default;
};

// null gives none; anything else but an object is refused ("invalid type:
// {}, expected struct VisualStyle").
JsonResult<std::optional<VisualStyle>> read_optional_visual_json(JsonReader& reader);
// An absent member (nullptr) or null gives none.
JsonResult<std::optional<VisualStyle>> read_optional_visual_buffered(const JsonValue* value);
// The member "visual" with the style or null.
void write_visual_field_json(ObjectWriter& object, const std::optional<VisualStyle>& visual);

// Anything but an object is refused ("invalid type: {}, expected struct
// ParameterValue").
JsonResult<ParameterValue> read_parameter_value_buffered(const JsonValue& value);
// An absent member (nullptr) or null gives none.
JsonResult<std::optional<ParameterValue>> read_optional_parameter_value_buffered(
    const JsonValue* value);
void write_parameter_value_json(std::string& out, const ParameterValue& value);

}  // namespace vexora::api
