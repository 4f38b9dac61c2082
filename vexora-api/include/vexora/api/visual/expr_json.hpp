// The canonical JSON of visual styles, their expression trees and parameter
// values. Every node is {"op":<variant>,"args":<payload>}; the writers are
// byte-exact (stable hashes cover their output), append to one buffer and
// walk trees of any depth with a work list rather than by recursion.
//
// Each type has two readers that accept the same documents: a direct reader
// over JSON text that builds nodes as it goes, and a buffered reader over a
// parsed value (patch operations, and a payload met before its "op"). They
// differ only where the path shows: an over-long array is "trailing
// characters" in text and "{n} elements in sequence" when buffered; the
// buffered path also takes a variant index as the tag of the array form, an
// empty object as the value of a one-member tag object, and names a bad tag
// value "map with a single key" / "string or map". Readers never fold and
// never check names or numbers: a number beyond the f32 range reads as an
// infinity for compilation to refuse. The first refusal ends the read and
// releases whatever was built.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "vexora/api/json/reader.hpp"
#include "vexora/api/json/value.hpp"
#include "vexora/api/json/writer.hpp"
#include "vexora/api/visual/expr.hpp"
#include "vexora/api/visual/parameter_value.hpp"
#include "vexora/api/visual/style.hpp"

namespace vexora::api::visual {

// Parameter values by name, in byte order of the name.
using Parameters = std::map<std::string, ParameterValue>;

void write_scalar_expr_json(const ScalarExpr& expr, std::string& out);
void write_vector_expr_json(const VectorExpr& expr, std::string& out);
void write_bool_expr_json(const BoolExpr& expr, std::string& out);
void write_color_expr_json(const ColorExpr& expr, std::string& out);
// {"color":..,"opacity":..,"visible":..}
void write_visual_style_json(const VisualStyle& style, std::string& out);
// The member "visual" with the style, or null without one.
void write_visual_field_json(ObjectWriter& object, const std::optional<VisualStyle>& style);
// {"type":..,"value":..}
void write_parameter_value_json(const ParameterValue& value, std::string& out);
// The parameters map; values through `write_parameter_value_json`.
void write_parameters_json(const Parameters& parameters, std::string& out);

JsonResult<ScalarExpr> read_scalar_expr_json(JsonReader& reader);
JsonResult<VectorExpr> read_vector_expr_json(JsonReader& reader);
JsonResult<BoolExpr> read_bool_expr_json(JsonReader& reader);
JsonResult<ColorExpr> read_color_expr_json(JsonReader& reader);
JsonResult<VisualStyle> read_visual_style_json(JsonReader& reader);
// null gives no style.
JsonResult<std::optional<VisualStyle>> read_optional_visual_json(JsonReader& reader);
JsonResult<ParameterValue> read_parameter_value_json(JsonReader& reader);
// An object of parameter values; a name met again keeps its later value.
JsonResult<Parameters> read_parameters_json(JsonReader& reader);

JsonResult<ScalarExpr> read_scalar_expr_buffered(const JsonValue& value);
JsonResult<VectorExpr> read_vector_expr_buffered(const JsonValue& value);
JsonResult<BoolExpr> read_bool_expr_buffered(const JsonValue& value);
JsonResult<ColorExpr> read_color_expr_buffered(const JsonValue& value);
JsonResult<VisualStyle> read_visual_style_buffered(const JsonValue& value);
JsonResult<ParameterValue> read_parameter_value_buffered(const JsonValue& value);
JsonResult<Parameters> read_parameters_buffered(const JsonValue& value);

// The optional forms of records that may omit a member: an absent member
// (nullptr) or null gives none.
JsonResult<std::optional<VisualStyle>> read_optional_visual_buffered(const JsonValue* value);
JsonResult<std::optional<ParameterValue>> read_optional_parameter_value_buffered(
    const JsonValue* value);

}  // namespace vexora::api::visual
