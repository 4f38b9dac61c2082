/*
 * Keeps five kinds of scientific record as whole JSON values instead of decoding them into fields.
 * The reader functions go through text_record and the buffered ones through held_record; both take
 * an object or an array and refuse other kinds with an error naming the expected type. The write
 * functions pass the held value back to the JSON writer, and annotation_text looks inside a record
 * to find its text.
 */
#include "vexora/api/science_records.hpp"

#include <utility>

#include "vexora/api/json/messages.hpp"
#include "vexora/api/json/writer.hpp"

namespace vexora::api {
namespace {

using trevanix::core::err;
namespace text = json_text;

// Arrays count as records because a struct may also be given as a list of values in field order,
// the form annotation_text reads by position.
bool is_record(const JsonValue& value) {
  return value.kind() == JsonValue::Kind::object || value.kind() == JsonValue::Kind::array;
}

// The type name affects only the error message; the choice to accept depends on the kind of the
// value alone.
template <class Record>
JsonResult<Record> held_record(const JsonValue& value, std::string_view type) {
  if (!is_record(value)) return err(json_error(text::invalid_type(describe(value), type)));
  return Record{value};
}

// Peeks at the first character of the value before reading it, so a string or a number is refused
// without building a JsonValue. A value that starts properly but is malformed further on fails in
// read_held, and that error is passed on.
template <class Record>
JsonResult<Record> text_record(JsonReader& reader, std::string_view type) {
  const auto c = reader.peek_value();
  if (!c) return err(c.error());
  if (*c != '{' && *c != '[') return err(reader.invalid_type(type));
  auto held = reader.read_held();
  if (!held) return err(std::move(held).error());
  return Record{std::move(*held)};
}

// These names appear in the invalid type messages; they play no part in how a record is read.
constexpr std::string_view kVolume = "struct VolumeSpec";
constexpr std::string_view kAnnotation = "struct AnnotationSpec";
constexpr std::string_view kMeasurement = "internally tagged enum MeasurementSpec";
constexpr std::string_view kInteraction = "internally tagged enum ScientificInteractionSpec";
constexpr std::string_view kTrajectory = "struct TrajectorySpec";

}  // namespace

JsonResult<VolumeSpec> read_volume_spec_json(JsonReader& reader) {
  return text_record<VolumeSpec>(reader, kVolume);
}
JsonResult<VolumeSpec> read_volume_spec_buffered(const JsonValue& value) {
  return held_record<VolumeSpec>(value, kVolume);
}
// Since the whole value was held, members this code knows nothing about are handed to the writer
// too, and a record read as an array is written from that same array.
void write_volume_spec_json(std::string& out, const VolumeSpec& spec) {
  write_json_value(out, spec.json);
}

JsonResult<AnnotationSpec> read_annotation_spec_json(JsonReader& reader) {
  return text_record<AnnotationSpec>(reader, kAnnotation);
}
JsonResult<AnnotationSpec> read_annotation_spec_buffered(const JsonValue& value) {
  return held_record<AnnotationSpec>(value, kAnnotation);
}
void write_annotation_spec_json(std::string& out, const AnnotationSpec& spec) {
  write_json_value(out, spec.json);
}

JsonResult<MeasurementSpec> read_measurement_spec_json(JsonReader& reader) {
  return text_record<MeasurementSpec>(reader, kMeasurement);
}
JsonResult<MeasurementSpec> read_measurement_spec_buffered(const JsonValue& value) {
  return held_record<MeasurementSpec>(value, kMeasurement);
}
void write_measurement_spec_json(std::string& out, const MeasurementSpec& spec) {
  write_json_value(out, spec.json);
}

JsonResult<ScientificInteractionSpec> read_scientific_interaction_spec_json(JsonReader& reader) {
  return text_record<ScientificInteractionSpec>(reader, kInteraction);
}
JsonResult<ScientificInteractionSpec> read_scientific_interaction_spec_buffered(
    const JsonValue& value) {
  return held_record<ScientificInteractionSpec>(value, kInteraction);
}
void write_scientific_interaction_spec_json(std::string& out,
                                            const ScientificInteractionSpec& spec) {
  write_json_value(out, spec.json);
}

JsonResult<TrajectorySpec> read_trajectory_spec_json(JsonReader& reader) {
  return text_record<TrajectorySpec>(reader, kTrajectory);
}
JsonResult<TrajectorySpec> read_trajectory_spec_buffered(const JsonValue& value) {
  return held_record<TrajectorySpec>(value, kTrajectory);
}
void write_trajectory_spec_json(std::string& out, const TrajectorySpec& spec) {
  write_json_value(out, spec.json);
}

// Returns a view, not a copy, so the result must not outlive the string held in the spec.
std::optional<std::string_view> annotation_text(const AnnotationSpec& spec) {
  const JsonValue* text = nullptr;
  if (spec.json.kind() == JsonValue::Kind::array) {
    // In the array form the text is the second item, so an array with one item or none has no
    // text.
    if (spec.json.items().size() > 1) text = &spec.json.items()[1];
  } else if (spec.json.kind() == JsonValue::Kind::object) {
    for (const auto& [key, member] : spec.json.members()) {
      if (key == "text") {
        text = &member;
        // If the key occurs twice, the first occurrence wins.
        break;
      }
    }
  }
  // A missing text and one of another kind, such as null or a number, both give nullopt. An empty
  // string is still a string and gives an empty view.
  if (text == nullptr || text->kind() != JsonValue::Kind::string) return std::nullopt;
  return std::string_view(text->as_string());
}

CheckResult validate_volume_spec(const VolumeSpec&) { return {}; }
CheckResult validate_annotation_anchor(const AnnotationSpec&, const StructureMap&) { return {}; }
CheckResult validate_measurement_spec(const MeasurementSpec&, const StructureMap&) { return {}; }
CheckResult validate_interaction_endpoints(const ScientificInteractionSpec&, const StructureMap&) {
  return {};
}
CheckResult validate_trajectory_spec(const TrajectorySpec&, const StructureMap&) { return {}; }

}  // namespace vexora::api
