/*
 * Converts a whole scene document to and from JSON. Reading accepts an object with named members
 * or an array with one element per field; both forms turn their input into a field number and hand
 * it to the same read_field, so a value is parsed alike in either. They differ in what may be
 * absent, and only the object form passes over unknown names. Writing produces the object form,
 * with members in the order of the field table.
 */
#include "vexora/api/scene_spec.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "vexora/api/camera_json.hpp"
#include "vexora/api/json/messages.hpp"
#include "vexora/api/json/writer.hpp"
#include "vexora/api/science/anchor_json.hpp"
#include "vexora/api/science/record_json.hpp"

namespace vexora::api {
namespace {

using trevanix::core::err;
namespace text = json_text;

constexpr std::size_t kFieldCount = 17;
// The index in this table is the field number used throughout: it is the position in the array
// form, the case in read_field and the argument of both predicates below. Reordering or inserting
// a name means changing all of them together.
constexpr std::array<std::string_view, kFieldCount> kFields = {
    "revision",     "structures",   "properties",   "representations",
    "volumes",      "annotations",  "measurements", "scientific_interactions",
    "trajectories", "focus",        "selected",     "hovered",
    "muted",        "hidden",       "custom_interactions", "camera",
    "extensions"};
constexpr std::string_view kArrayExpected = "struct SceneSpec with 17 elements";

// Positions that take their empty or none value when absent; the others are
// required (in the object form only four are: the selections are optional
// there).
bool defaults_in_array(std::size_t field) {
  // Field 16, the last one, is not listed, so an array that ends early is refused in the end. The
  // list decides which index the error reports: after two elements, field 2 is defaulted and field
  // 3 is refused, giving a length of 3.
  switch (field) {
    case 2: case 4: case 5: case 6: case 7: case 8: case 14: case 15:
      return true;
    default:
      return false;
  }
}

bool required_in_object(std::size_t field) {
  // These are revision, structures, representations and extensions; other members that are absent
  // keep the value of a fresh SceneSpec.
  return field == 0 || field == 1 || field == 3 || field == 16;
}

// An object keyed by text; a repeated key keeps its later value.
template <class Value, class ReadValue>
JsonResult<std::map<std::string, Value>> read_text_map(JsonReader& reader, ReadValue&& read_value) {
  // Looking at the first character before entering lets a value of the wrong type be reported as
  // such, instead of as a missing brace.
  const auto start = reader.peek_value();
  if (!start) return err(start.error());
  if (*start != '{') return err(reader.invalid_type("a map"));
  if (auto r = reader.enter_object(); !r) return err(std::move(r).error());
  std::map<std::string, Value> map;
  bool first = true;
  for (;;) {
    auto more = reader.next_member(first);
    if (!more) return err(std::move(more).error());
    if (!*more) return map;
    auto key = reader.read_key();
    if (!key) return err(std::move(key).error());
    auto value = read_value(reader);
    if (!value) return err(std::move(value).error());
    map.insert_or_assign(std::move(*key), std::move(*value));
  }
}

// Moves a successful result into its field and passes an error on, leaving the target untouched in
// that case.
template <class Target, class Read>
JsonResult<void> assign(Target& target, Read read) {
  if (!read) return err(std::move(read).error());
  target = std::move(*read);
  return {};
}

// Expects field below kFieldCount. The array loop is bounded by it, and the object form skips
// unknown names before coming here.
JsonResult<void> read_field(JsonReader& reader, std::size_t field, SceneSpec& spec) {
  switch (field) {
    case 0:
      return assign(spec.revision, reader.read_u64());
    case 1:
      return assign(spec.structures, read_id_map_json<StructureId, StructureSource>(
                                          reader, read_structure_source_json));
    case 2:
      return assign(spec.properties, read_text_map<PropertySpec>(reader, read_property_spec_json));
    case 3:
      return assign(spec.representations, read_id_map_json<RepresentationId, RepresentationSpec>(
                                               reader, read_representation_spec_json));
    case 4:
      return assign(spec.volumes,
                    read_id_map_json<VolumeId, VolumeSpec>(reader, read_volume_spec_json));
    case 5:
      return assign(spec.annotations, read_id_map_json<AnnotationId, AnnotationSpec>(
                                           reader, read_annotation_spec_json));
    case 6:
      return assign(spec.measurements, read_id_map_json<MeasurementId, MeasurementSpec>(
                                            reader, read_measurement_spec_json));
    case 7:
      return assign(spec.scientific_interactions,
                    read_id_map_json<ScientificInteractionId, ScientificInteractionSpec>(
                        reader, read_scientific_interaction_json));
    case 8:
      return assign(spec.trajectories, read_id_map_json<TrajectoryId, TrajectorySpec>(
                                            reader, read_trajectory_spec_json));
    case 9:
      return assign(spec.focus, read_optional_selection_json(reader));
    case 10:
      return assign(spec.selected, read_optional_selection_json(reader));
    case 11:
      return assign(spec.hovered, read_optional_selection_json(reader));
    case 12:
      return assign(spec.muted, read_optional_selection_json(reader));
    case 13:
      return assign(spec.hidden, read_optional_selection_json(reader));
    case 14:
      return assign(spec.custom_interactions,
                    read_text_map<Selection>(reader, read_selection_json));
    case 15:
      return assign(spec.camera, read_optional_camera_json(reader));
    // Stands for field 16, extensions, whose values are kept as free JSON with no schema applied.
    default:
      return assign(spec.extensions, read_text_map<JsonValue>(reader, [](JsonReader& r) {
                      return r.read_free();
                    }));
  }
}

JsonResult<SceneSpec> read_array_form(JsonReader& reader) {
  if (auto r = reader.enter_array(); !r) return err(std::move(r).error());
  SceneSpec spec;
  bool first = true;
  bool ended = false;
  for (std::size_t field = 0; field < kFieldCount; ++field) {
    // Once the end is seen, the reader is not asked for another element; the remaining rounds only
    // decide between default and refusal.
    if (!ended) {
      auto more = reader.next_element(first);
      if (!more) return err(std::move(more).error());
      ended = !*more;
    }
    if (ended) {
      if (defaults_in_array(field)) continue;
      // The reported length is the index of the first required field that is absent, which can be
      // larger than the number of elements actually present.
      return err(reader.error(text::invalid_length(field, kArrayExpected)));
    }
    if (auto r = read_field(reader, field, spec); !r) return err(std::move(r).error());
  }
  // Reached only after all 17 fields were read, because an earlier end is refused at field 16 at
  // the latest. The closing bracket is therefore still to be consumed.
  if (auto r = reader.close_array(first); !r) return err(std::move(r).error());
  return spec;
}

JsonResult<SceneSpec> read_object_form(JsonReader& reader) {
  if (auto r = reader.enter_object(); !r) return err(std::move(r).error());
  SceneSpec spec;
  // Tracks presence separately from the values, since a member given explicitly may equal its
  // default and must still count as present and as a duplicate when repeated.
  std::array<bool, kFieldCount> seen{};
  bool first = true;
  for (;;) {
    auto more = reader.next_member(first);
    if (!more) return err(std::move(more).error());
    if (!*more) break;
    auto key = reader.read_key_name();
    if (!key) return err(std::move(key).error());
    // After the search, field equal to kFieldCount means the name is unknown.
    std::size_t field = 0;
    while (field < kFieldCount && kFields[field] != *key) ++field;
    // A repeated field is refused at its key, whatever the first value was.
    if (field < kFieldCount && seen[field]) return err(reader.error(text::duplicate_field(*key)));
    // The colon is read on its own so that the duplicate check comes first, while the reader is
    // still at the key. read_text_map has no such check and uses read_key, followed directly by
    // the value.
    if (auto r = reader.read_colon(); !r) return err(std::move(r).error());
    if (field == kFieldCount) {
      // The value of an unknown member still has to be consumed to reach the next one. Unknown
      // names are not tracked, so they may repeat.
      if (auto r = reader.skip_value(); !r) return err(std::move(r).error());
      continue;
    }
    seen[field] = true;
    if (auto r = read_field(reader, field, spec); !r) return err(std::move(r).error());
  }
  // Runs after the whole object was read, because members may come in any order. The first gap in
  // table order is reported: an empty object names revision, even though three more are missing.
  for (std::size_t field = 0; field < kFieldCount; ++field) {
    if (required_in_object(field) && !seen[field]) {
      return err(reader.error(text::missing_field(kFields[field])));
    }
  }
  return spec;
}

// Writes one member per entry in the map's own iteration order; member(key) yields the buffer that
// write_value then appends to.
template <class Map, class WriteValue>
void write_text_map(std::string& out, const Map& map, WriteValue&& write_value) {
  ObjectWriter object(out);
  for (const auto& [key, value] : map) write_value(object.member(key), value);
  object.finish();
}

}  // namespace

std::string write_scene_spec_json(const SceneSpec& spec) {
  std::string out;
  // Only a starting capacity; the string grows beyond it as needed.
  out.reserve(128);
  ObjectWriter object(out);
  write_u64(object.member("revision"), spec.revision);
  write_id_map_json(object.member("structures"), spec.structures, write_source_record_json);
  write_text_map(object.member("properties"), spec.properties, write_property_spec_json);
  write_id_map_json(object.member("representations"), spec.representations,
                    write_representation_spec_json);
  // The lambdas here and below only swap arguments: these writers take the value first and the
  // buffer second, the reverse of how write_id_map_json calls them.
  write_id_map_json(object.member("volumes"), spec.volumes,
                    [](std::string& buffer, const VolumeSpec& v) {
                      write_volume_spec_json(v, buffer);
                    });
  write_id_map_json(object.member("annotations"), spec.annotations,
                    [](std::string& buffer, const AnnotationSpec& a) {
                      write_annotation_spec_json(a, buffer);
                    });
  write_id_map_json(object.member("measurements"), spec.measurements,
                    [](std::string& buffer, const MeasurementSpec& m) {
                      write_measurement_spec_json(m, buffer);
                    });
  write_id_map_json(object.member("scientific_interactions"), spec.scientific_interactions,
                    [](std::string& buffer, const ScientificInteractionSpec& i) {
                      write_scientific_interaction_json(i, buffer);
                    });
  write_id_map_json(object.member("trajectories"), spec.trajectories,
                    [](std::string& buffer, const TrajectorySpec& t) {
                      write_trajectory_spec_json(t, buffer);
                    });
  // These helpers get the object writer and the key rather than a member buffer, so writing the
  // key is up to them. The camera is handled the same way below.
  write_optional_selection_field_json(object, "focus", spec.focus);
  write_optional_selection_field_json(object, "selected", spec.selected);
  write_optional_selection_field_json(object, "hovered", spec.hovered);
  write_optional_selection_field_json(object, "muted", spec.muted);
  write_optional_selection_field_json(object, "hidden", spec.hidden);
  write_text_map(object.member("custom_interactions"), spec.custom_interactions,
                 write_selection_json);
  write_camera_field_json(object, spec.camera);
  write_text_map(object.member("extensions"), spec.extensions, write_json_value);
  object.finish();
  return out;
}

// Chooses the form by the first character without consuming it, since both readers enter their own
// bracket. Input after the document is left in the reader for the caller.
JsonResult<SceneSpec> read_scene_spec_json(JsonReader& reader) {
  const auto c = reader.peek_value();
  if (!c) return err(c.error());
  if (*c == '{') return read_object_form(reader);
  if (*c == '[') return read_array_form(reader);
  return err(reader.invalid_type("struct SceneSpec"));
}

JsonResult<SceneSpec> read_scene_spec_text(std::string_view text) {
  JsonReader reader(text);
  auto spec = read_scene_spec_json(reader);
  if (!spec) return spec;
  // Checked only after a successful read, so an error inside the document takes precedence over
  // one about what follows it.
  if (auto end = reader.finish(); !end) return err(std::move(end).error());
  return spec;
}

}  // namespace vexora::api
