// The JSON of anchors, measurements and explicit interactions: objects
// tagged by "kind" (anchors, measurements) or "mode" (interactions), tag
// written first, or arrays of the tag and the fields in order.
//
// Both reading paths hold every member but the tag as a parsed value until
// the object ends, then read the variant's fields from those values, so an
// anchor nested in a measurement or interaction is always read from a
// parsed value and may give its tag as the variant index even in document
// text; a top-level value read from text may not. An interaction kind is a
// name or a one-member object {"name":null} / {"name":{}}. Readers check
// shapes and types only: a coordinate beyond the f32 range reads as an
// infinity for validation to refuse.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "vexora/api/json/reader.hpp"
#include "vexora/api/json/value.hpp"
#include "vexora/api/json/writer.hpp"
#include "vexora/api/science/specs.hpp"

namespace vexora::api {

std::string_view interaction_kind_name(InteractionKind kind);

void write_anchor_json(const Anchor& anchor, std::string& out);
void write_measurement_spec_json(const MeasurementSpec& spec, std::string& out);
void write_scientific_interaction_json(const ScientificInteractionSpec& spec, std::string& out);
// One member `key:[anchor,anchor]` of an enclosing object.
void write_anchor_pair_field_json(ObjectWriter& object, std::string_view key,
                                  const std::array<Anchor, 2>& anchors);

// From text, leaving the reader behind the value; the tag must be a name.
JsonResult<Anchor> read_anchor_json(JsonReader& reader);
JsonResult<MeasurementSpec> read_measurement_spec_json(JsonReader& reader);
JsonResult<ScientificInteractionSpec> read_scientific_interaction_json(JsonReader& reader);

// From a parsed value; the tag may also be the variant index.
JsonResult<Anchor> read_anchor_buffered(const JsonValue& value);
JsonResult<MeasurementSpec> read_measurement_spec_buffered(const JsonValue& value);
JsonResult<ScientificInteractionSpec> read_scientific_interaction_buffered(
    const JsonValue& value);
JsonResult<InteractionKind> read_interaction_kind_buffered(const JsonValue& value);

}  // namespace vexora::api
