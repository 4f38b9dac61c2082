// The JSON form of a representation spec: {"common":{...},"form":{...}}.
// The writer is canonical (its bytes feed stable hashes). Two readers accept
// the same documents: one over JSON text (the scene document) and one over an
// already parsed value (patch operations). They differ in two places: only
// the parsed-value reader takes a form tag given as its variant index, and
// an over-long array form is "trailing characters" from text but a length
// refusal from a parsed value. Readers check shapes and types, never values.
#pragma once

#include <string>

#include "vexora/api/json/reader.hpp"
#include "vexora/api/json/value.hpp"
#include "vexora/api/representation/spec.hpp"

namespace vexora::api {

// Never fails; a non-finite size or opacity is written as null.
void write_representation_spec_json(std::string& out, const RepresentationSpec& spec);

JsonResult<RepresentationSpec> read_representation_spec_json(JsonReader& reader);
JsonResult<RepresentationCommonSpec> read_representation_common_json(JsonReader& reader);
// Members are held until "kind", which may come last, names the form; a
// refusal of a held field is placed where the object ended.
JsonResult<RepresentationFormSpec> read_representation_form_json(JsonReader& reader);

JsonResult<RepresentationSpec> read_representation_spec_buffered(const JsonValue& value);
JsonResult<RepresentationCommonSpec> read_representation_common_buffered(const JsonValue& value);
JsonResult<RepresentationFormSpec> read_representation_form_buffered(const JsonValue& value);

}  // namespace vexora::api
