/*
 * Reads and writes volume, annotation and trajectory records as JSON. Reading works from a live
 * text reader or from a value already held in memory, and both go through the same templates, so
 * field tables and dispatch exist once. A shape maps a key to an index, the index selects a case
 * in the record's field function, and the overloaded scalar readers handle the chosen input form.
 * The field tables and those cases must therefore change together.
 */
#include "vexora/api/science/record_json.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "vexora/api/json/fixed_array.hpp"
#include "vexora/api/json/float_text.hpp"
#include "vexora/api/json/messages.hpp"
#include "vexora/api/json/struct_form.hpp"
#include "vexora/api/science/anchor_json.hpp"

namespace vexora::api {
namespace {

using trevanix::core::err;
namespace text = json_text;

constexpr std::string_view kLength3 = "an array of length 3";

// Moves a successful read into its slot and passes a failure on. The slot keeps its old value on
// failure.
template <class T>
JsonResult<void> store(T& slot, JsonResult<T> read) {
  if (!read) return err(std::move(read).error());
  slot = std::move(*read);
  return {};
}

// --- Scalars ----------------------------------------------------------------

JsonResult<std::uint32_t> number_u32(const JsonNumber& number) {
  switch (number.kind) {
    case JsonNumber::Kind::u64:
      if (number.u <= std::numeric_limits<std::uint32_t>::max()) {
        return static_cast<std::uint32_t>(number.u);
      }
      [[fallthrough]];
    case JsonNumber::Kind::i64:
      return err(json_error(text::invalid_value(describe(number), "u32")));
    case JsonNumber::Kind::f64:
      break;
  }
  return err(json_error(text::invalid_type(describe(number), "u32")));
}

JsonResult<std::uint32_t> read_u32(TextIn in) {
  const auto c = in.reader.peek_value();
  if (!c) return err(c.error());
  // Anything that cannot start a number is refused here, so a string or an object is reported as
  // the wrong type instead of as a malformed number.
  if (*c != '-' && (*c < '0' || *c > '9')) return err(in.reader.invalid_type("u32"));
  auto number = in.reader.read_number();
  if (!number) return err(std::move(number).error());
  auto value = number_u32(*number);
  // The range check knows nothing of the reader, so its message is passed back through the reader
  // to build the final error.
  if (!value) return err(in.reader.error(value.error().message));
  return value;
}
JsonResult<std::uint32_t> read_u32(HeldIn in) {
  if (in.value.kind() != JsonValue::Kind::number) {
    return err(json_error(text::invalid_type(describe(in.value), "u32")));
  }
  return number_u32(in.value.as_number());
}

// Both input forms ask for the same overflow mode, so a number too large for a float is treated
// alike whichever way it arrives.
JsonResult<float> read_f32(TextIn in) { return in.reader.read_f32(F32Overflow::infinity); }
JsonResult<float> read_f32(HeldIn in) { return held_f32(in.value, F32Overflow::infinity); }

JsonResult<std::uint64_t> read_u64(TextIn in) { return in.reader.read_u64(); }
JsonResult<std::uint64_t> read_u64(HeldIn in) { return held_u64(in.value); }

JsonResult<std::string> read_text(TextIn in) { return in.reader.read_string(); }
JsonResult<std::string> read_text(HeldIn in) { return held_string(in.value); }

JsonResult<std::optional<std::string>> read_optional_text(TextIn in) {
  return in.reader.read_optional_string();
}
JsonResult<std::optional<std::string>> read_optional_text(HeldIn in) {
  return held_optional_string(in.value);
}

// A null gives an empty optional. Looking for the null can itself fail, so that result is tested
// before its value is used.
JsonResult<std::optional<double>> read_optional_f64(TextIn in) {
  auto null = in.reader.take_null();
  if (!null) return err(std::move(null).error());
  if (*null) return std::optional<double>();
  auto value = in.reader.read_f64();
  if (!value) return err(std::move(value).error());
  return std::optional<double>(*value);
}
JsonResult<std::optional<double>> read_optional_f64(HeldIn in) {
  if (in.value.is_null()) return std::optional<double>();
  if (in.value.kind() != JsonValue::Kind::number) {
    return err(json_error(text::invalid_type(describe(in.value), "f64")));
  }
  // Reads the f member whatever kind the number has, so integers are accepted here and f has to be
  // filled in for them as well.
  return std::optional<double>(in.value.as_number().f);
}

JsonResult<DataSource> read_source(TextIn in) { return read_data_source_json(in.reader); }
JsonResult<DataSource> read_source(HeldIn in) { return read_data_source_buffered(in.value); }
JsonResult<Color> read_color(TextIn in) { return read_color_json(in.reader); }
JsonResult<Color> read_color(HeldIn in) { return read_color_buffered(in.value); }
JsonResult<Anchor> read_anchor(TextIn in) { return read_anchor_json(in.reader); }
JsonResult<Anchor> read_anchor(HeldIn in) { return read_anchor_buffered(in.value); }

// --- Three-element arrays -----------------------------------------------------

template <class T, class In, class ReadItem>
JsonResult<std::array<T, 3>> read_triple(In in, ReadItem&& read_item) {
  std::array<T, 3> values{};
  auto r = read_tuple(in, 3, kLength3, kLength3,
                      [&](std::size_t i, auto item) { return store(values[i], read_item(item)); });
  if (!r) return err(std::move(r).error());
  return values;
}

template <class In>
JsonResult<std::array<std::uint32_t, 3>> read_dimensions(In in) {
  return read_triple<std::uint32_t>(in, [](auto item) { return read_u32(item); });
}
template <class In>
JsonResult<std::array<float, 3>> read_vec3(In in) {
  return read_triple<float>(in, [](auto item) { return read_f32(item); });
}

// --- Records ------------------------------------------------------------------

// A science record is read from text or held the same way; its held array
// form, when too long, refuses after its elements, where the text form
// meets its `]`.
template <class Record, class In, class ReadField>
JsonResult<Record> read_record(In in, const StructShape& shape, ReadField&& read_field) {
  Record record;
  auto r = read_struct(
      in, shape, [&](std::size_t field, auto source) { return read_field(field, source, record); });
  if (!r) return err(std::move(r).error());
  return record;
}

// The position of each name is the index that volume_field switches on, so reordering this list
// without the cases would store values in the wrong members.
constexpr std::array<std::string_view, 6> kVolumeFields = {"source", "dimensions", "spacing",
                                                           "origin", "isovalue",   "color"};
// Tied in the same way to the cases of annotation_field.
constexpr std::array<std::string_view, 3> kAnnotationFields = {"anchor", "text", "color"};
// The time step and its unit may be absent.
constexpr std::array<std::string_view, 5> kTrajectoryFields = {"structure", "source", "frame_count",
                                                               "time_step", "time_unit"};

constexpr StructShape kVolumeShape{"struct VolumeSpec",      kVolumeFields, 6, false, true,
                                   LongArray::after_elements};
constexpr StructShape kAnnotationShape{"struct AnnotationSpec",  kAnnotationFields, 3, false, true,
                                       LongArray::after_elements};
// The count of 3 covers the names ahead of time_step and time_unit, the two that may be absent, so
// those two have to stay at the end of the list.
constexpr StructShape kTrajectoryShape{"struct TrajectorySpec",  kTrajectoryFields, 3, false, true,
                                       LongArray::after_elements};

// The field's index among the shape's, or -1 for none.
int field_of(const StructShape& shape, std::string_view key) {
  const std::size_t field = struct_field_index(shape, key);
  return field == shape.fields.size() ? -1 : static_cast<int>(field);
}

// Reads one field by its index in the volume table. The default case stands for index 5, the
// colour, so any index beyond the table would also be read as a colour; callers must pass only
// indices from the shape.
template <class In>
JsonResult<void> volume_field(std::size_t field, In in, VolumeSpec& v) {
  switch (field) {
    case 0:
      return store(v.source, read_source(in));
    case 1:
      return store(v.dimensions, read_dimensions(in));
    case 2:
      return store(v.spacing, read_vec3(in));
    case 3:
      return store(v.origin, read_vec3(in));
    case 4:
      return store(v.isovalue, read_f32(in));
    default:
      return store(v.color, read_color(in));
  }
}

template <class In>
JsonResult<void> annotation_field(std::size_t field, In in, AnnotationSpec& a) {
  switch (field) {
    case 0:
      return store(a.anchor, read_anchor(in));
    case 1:
      return store(a.text, read_text(in));
    default:
      return store(a.color, read_color(in));
  }
}

// Follows the trajectory table, with the default case standing for index 4, the time unit.
template <class In>
JsonResult<void> trajectory_field(std::size_t field, In in, TrajectorySpec& t) {
  switch (field) {
    case 0: {
      // The id is a type of its own around a 64-bit number, so it is wrapped by hand instead of
      // going through store.
      auto id = read_u64(in);
      if (!id) return err(std::move(id).error());
      t.structure = StructureId{*id};
      return {};
    }
    case 1:
      return store(t.source, read_source(in));
    case 2:
      return store(t.frame_count, read_u64(in));
    case 3:
      return store(t.time_step, read_optional_f64(in));
    default:
      return store(t.time_unit, read_optional_text(in));
  }
}

}  // namespace

// Gives the same index the readers use, or -1, so code outside this unit can recognise a field
// without its own copy of the names.
int volume_spec_field_key(std::string_view key) { return field_of(kVolumeShape, key); }
int trajectory_spec_field_key(std::string_view key) { return field_of(kTrajectoryShape, key); }

void write_data_source_field_json(ObjectWriter& object, const DataSource& source) {
  write_source_record_json(object.member("source"), source);
}

// Writes the members in the order of the volume field table, and each name must match its entry
// there for the output to be read back.
void write_volume_spec_json(const VolumeSpec& spec, std::string& out) {
  ObjectWriter object(out);
  write_data_source_field_json(object, spec.source);
  // The reference is where the member's value is appended, so the array has to be completed before
  // the next member is started.
  std::string& dims = object.member("dimensions");
  dims += '[';
  for (std::size_t i = 0; i < 3; ++i) {
    if (i != 0) dims += ',';
    write_u64(dims, spec.dimensions[i]);
  }
  dims += ']';
  write_f32_array(object.member("spacing"), spec.spacing);
  write_f32_array(object.member("origin"), spec.origin);
  write_f32(object.member("isovalue"), spec.isovalue);
  write_color_field_json(object, "color", spec.color);
  object.finish();
}

// The text goes through the JSON string writer, so quotes and control characters in a label cannot
// break the object.
void write_annotation_spec_json(const AnnotationSpec& spec, std::string& out) {
  ObjectWriter object(out);
  write_anchor_json(spec.anchor, object.member("anchor"));
  write_json_string(object.member("text"), spec.text);
  write_color_field_json(object, "color", spec.color);
  object.finish();
}

// Both optional members are written even when empty, so the object has the same five keys in each
// case.
void write_trajectory_spec_json(const TrajectorySpec& spec, std::string& out) {
  ObjectWriter object(out);
  write_structure_id_field_json(object, "structure", spec.structure);
  write_data_source_field_json(object, spec.source);
  write_u64(object.member("frame_count"), spec.frame_count);
  std::string& step = object.member("time_step");
  if (spec.time_step) {
    write_f64(step, *spec.time_step);
  } else {
    // The readers map null back to an empty optional, so an absent time step survives writing and
    // reading.
    step += "null";
  }
  std::string& unit = object.member("time_unit");
  if (spec.time_unit) {
    write_json_string(unit, *spec.time_unit);
  } else {
    unit += "null";
  }
  object.finish();
}

// The lambda fixes the input form to TextIn, because volume_field is a template and cannot be
// passed on by its bare name. The other readers below wrap their field functions for the same
// reason.
JsonResult<VolumeSpec> read_volume_spec_json(JsonReader& reader) {
  return read_record<VolumeSpec>(TextIn{reader}, kVolumeShape,
                                 [](std::size_t f, TextIn in, VolumeSpec& v) {
                                   return volume_field(f, in, v);
                                 });
}
JsonResult<AnnotationSpec> read_annotation_spec_json(JsonReader& reader) {
  return read_record<AnnotationSpec>(TextIn{reader}, kAnnotationShape,
                                     [](std::size_t f, TextIn in, AnnotationSpec& a) {
                                       return annotation_field(f, in, a);
                                     });
}
JsonResult<TrajectorySpec> read_trajectory_spec_json(JsonReader& reader) {
  return read_record<TrajectorySpec>(TextIn{reader}, kTrajectoryShape,
                                     [](std::size_t f, TextIn in, TrajectorySpec& t) {
                                       return trajectory_field(f, in, t);
                                     });
}

// Differs from the text version only in the input form, so a change to the field function or the
// shape reaches both. The value is only read, never consumed.
JsonResult<VolumeSpec> read_volume_spec_buffered(const JsonValue& value) {
  return read_record<VolumeSpec>(HeldIn{value}, kVolumeShape,
                                 [](std::size_t f, HeldIn in, VolumeSpec& v) {
                                   return volume_field(f, in, v);
                                 });
}
JsonResult<AnnotationSpec> read_annotation_spec_buffered(const JsonValue& value) {
  return read_record<AnnotationSpec>(HeldIn{value}, kAnnotationShape,
                                     [](std::size_t f, HeldIn in, AnnotationSpec& a) {
                                       return annotation_field(f, in, a);
                                     });
}
JsonResult<TrajectorySpec> read_trajectory_spec_buffered(const JsonValue& value) {
  return read_record<TrajectorySpec>(HeldIn{value}, kTrajectoryShape,
                                     [](std::size_t f, HeldIn in, TrajectorySpec& t) {
                                       return trajectory_field(f, in, t);
                                     });
}

}  // namespace vexora::api
