// The JSON of the science records: data sources, volumes, annotations and
// trajectories. Objects with members in declaration order (absent options
// written as null), or arrays of every member's value in that order.
//
// Reading: members in any order, unknown keys skipped unread, a repeated
// member refused at its key, missing required members tested in declaration
// order. The text path reads values straight from the text (only the
// annotation's anchor is held first, and there its tag must be a name); the
// buffered path reads a parsed value. They differ only for an over-long
// array: "trailing characters" from text, "invalid length {n}, expected {m}
// elements in sequence" from a parsed value. Readers check shapes and types
// only; values are validation's.
#pragma once

#include <string>
#include <string_view>

#include "vexora/api/json/reader.hpp"
#include "vexora/api/json/value.hpp"
#include "vexora/api/json/writer.hpp"
#include "vexora/api/science/specs.hpp"

namespace vexora::api {

// The member "source" of an enclosing object.
void write_data_source_field_json(ObjectWriter& object, const DataSource& source);
void write_volume_spec_json(const VolumeSpec& spec, std::string& out);
void write_annotation_spec_json(const AnnotationSpec& spec, std::string& out);
void write_trajectory_spec_json(const TrajectorySpec& spec, std::string& out);

// Member index of a key (declaration order), or -1 for a key to ignore.
int volume_spec_field_key(std::string_view key);
int trajectory_spec_field_key(std::string_view key);

JsonResult<VolumeSpec> read_volume_spec_json(JsonReader& reader);
JsonResult<AnnotationSpec> read_annotation_spec_json(JsonReader& reader);
JsonResult<TrajectorySpec> read_trajectory_spec_json(JsonReader& reader);

JsonResult<VolumeSpec> read_volume_spec_buffered(const JsonValue& value);
JsonResult<AnnotationSpec> read_annotation_spec_buffered(const JsonValue& value);
JsonResult<TrajectorySpec> read_trajectory_spec_buffered(const JsonValue& value);

}  // namespace vexora::api
