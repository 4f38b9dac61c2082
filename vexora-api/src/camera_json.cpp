/*
 * Reads a camera and its projection from JSON and writes them back. Reading has two parallel
 * routes: one pulls values straight from a JsonReader, the other walks an already parsed
 * JsonValue. Both accept a camera as an object with named fields or as an array in field order,
 * and both rest on the same name tables, where a field's position serves as its number. Unknown
 * keys are ignored, while a repeated or missing known field is an error. A projection is an object
 * with a single key, the variant name, whose value holds the four numbers.
 */
#include "vexora/api/camera_json.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "vexora/api/json/messages.hpp"

namespace vexora::api {
namespace {

using math::Camera;
using math::Projection;
using math::Vec3;
using trevanix::core::err;
namespace text = json_text;

// The position in this table is the field number used by both routes: read_camera_field and
// held_camera_field treat 3 as the projection and 0 to 2 as vectors. It is also the element order
// of the array form, so reordering the names changes what is accepted.
constexpr std::array<std::string_view, 4> kCameraFields = {"eye", "target", "up", "projection"};
constexpr std::string_view kVec3Expected = "an array of length 3";
// Indexed by variant number, 0 for perspective and 1 for orthographic. write_camera_json takes
// that number from a cast of the projection's kind, so this order has to agree with the kind
// enumeration.
constexpr std::string_view kVariantNames[2] = {"Perspective", "Orthographic"};
// The order here is the order in which make_projection fills the struct and write_camera_json
// lists the values; change one and the others must follow.
constexpr std::array<std::string_view, 4> kPerspectiveFields = {"fov_y", "aspect", "near", "far"};
constexpr std::array<std::string_view, 4> kOrthographicFields = {"height", "aspect", "near",
                                                                 "far"};

// Returns the position of an exact, case-sensitive match, or -1 for an unknown key. Callers test
// for the negative result before casting it to an array index.
int field_index(std::string_view key, const std::array<std::string_view, 4>& fields) {
  for (int i = 0; i < 4; ++i) {
    if (fields[static_cast<std::size_t>(i)] == key) return i;
  }
  return -1;
}

// -1 for a name that is no variant.
int variant_index(std::string_view name) {
  if (name == kVariantNames[0]) return 0;
  if (name == kVariantNames[1]) return 1;
  return -1;
}

std::string unknown_projection(std::string_view name) {
  return text::unknown_variant(name, {kVariantNames[0], kVariantNames[1]});
}

// Expects 0 or 1, since the variant indexes the name table directly; callers turn away -1 first.
std::string struct_variant(int variant) {
  return "struct variant Projection::" + std::string(kVariantNames[variant]);
}

// Every variant but 0 gets the orthographic names, so an unknown variant has to be rejected before
// this call.
const std::array<std::string_view, 4>& variant_fields(int variant) {
  return variant == 0 ? kPerspectiveFields : kOrthographicFields;
}

// The four values are taken by position, as laid out in the field table of that variant. For
// variant 0, {1, 2, 0.1, 100} means fov_y 1, aspect 2, near 0.1 and far 100.
Projection make_projection(int variant, const std::array<float, 4>& v) {
  if (variant == 0) return Projection::Perspective{v[0], v[1], v[2], v[3]};
  return Projection::Orthographic{v[0], v[1], v[2], v[3]};
}

// --- Text -----------------------------------------------------------------

JsonResult<Vec3> read_vec3(JsonReader& reader) {
  const auto c = reader.peek_value();
  if (!c) return err(c.error());
  // The type is judged from the peeked character before anything is entered, so a value of the
  // wrong kind gets a type error that names what was expected.
  if (*c != '[') return err(reader.invalid_type(kVec3Expected));
  if (auto r = reader.enter_array(); !r) return err(std::move(r).error());
  std::array<float, 3> v{};
  bool first = true;
  for (std::size_t i = 0; i < 3; ++i) {
    auto more = reader.next_element(first);
    if (!more) return err(std::move(more).error());
    // The array ended early. For [1,2] the third round, with i at 2, finds no element and reports
    // a length of 2.
    if (!*more) return err(reader.error(text::invalid_length(i, kVec3Expected)));
    auto value = reader.read_f32(F32Overflow::refuse);
    if (!value) return err(std::move(value).error());
    v[i] = *value;
  }
  // The loop stops after three elements without looking further, so this call has to find the end
  // of the array. It shares the first flag with next_element.
  if (auto r = reader.close_array(first); !r) return err(std::move(r).error());
  return Vec3{v[0], v[1], v[2]};
}

// Reads the four numbers of a variant whose name has already been consumed, either as an array in
// table order or as an object in any order. Both forms end in make_projection, so they give equal
// results for equal numbers.
JsonResult<Projection> read_variant_fields(JsonReader& reader, int variant) {
  const auto& names = variant_fields(variant);
  std::array<float, 4> values{};
  const auto c = reader.peek_value();
  if (!c) return err(c.error());
  if (*c == '[') {
    if (auto r = reader.enter_array(); !r) return err(std::move(r).error());
    bool first = true;
    for (std::size_t i = 0; i < 4; ++i) {
      auto more = reader.next_element(first);
      if (!more) return err(std::move(more).error());
      if (!*more) {
        return err(reader.error(text::invalid_length(i, struct_variant(variant) + " with 4 elements")));
      }
      auto value = reader.read_f32(F32Overflow::refuse);
      if (!value) return err(std::move(value).error());
      values[i] = *value;
    }
    if (auto r = reader.close_array(first); !r) return err(std::move(r).error());
    return make_projection(variant, values);
  }
  if (*c != '{') return err(reader.invalid_type(struct_variant(variant)));
  if (auto r = reader.enter_object(); !r) return err(std::move(r).error());
  // Tracks presence apart from the values, because values starts at zero and a field given as 0
  // must not look like a missing one.
  std::array<bool, 4> seen{};
  bool first = true;
  for (;;) {
    auto more = reader.next_member(first);
    if (!more) return err(std::move(more).error());
    if (!*more) break;
    auto key = reader.read_key();
    if (!key) return err(std::move(key).error());
    const int field = field_index(*key, names);
    if (field < 0) {
      // The value of an unknown key still has to be consumed, or the next call to next_member
      // would begin in the middle of this member.
      if (auto r = reader.skip_value(); !r) return err(std::move(r).error());
      continue;
    }
    // Checked before the value is read, so a second "near" is reported as a duplicate even when
    // its value is malformed.
    if (seen[static_cast<std::size_t>(field)]) return err(reader.error(text::duplicate_field(*key)));
    seen[static_cast<std::size_t>(field)] = true;
    auto value = reader.read_f32(F32Overflow::refuse);
    if (!value) return err(std::move(value).error());
    values[static_cast<std::size_t>(field)] = *value;
  }
  // Reports the first gap in table order, not in input order: a perspective object holding only
  // "far" is told that "fov_y" is missing.
  for (std::size_t i = 0; i < 4; ++i) {
    if (!seen[i]) return err(reader.error(text::missing_field(names[i])));
  }
  return make_projection(variant, values);
}

// Reads one field by its number and stores it through the camera reference. The callers use the
// returned copy only to see whether the read succeeded; on failure the field keeps its former
// value.
JsonResult<Camera> read_camera_field(JsonReader& reader, int field, Camera& camera) {
  if (field == 3) {
    auto projection = read_projection_json(reader);
    if (!projection) return err(std::move(projection).error());
    camera.projection = *projection;
    return camera;
  }
  auto v = read_vec3(reader);
  if (!v) return err(std::move(v).error());
  (field == 0 ? camera.eye : field == 1 ? camera.target : camera.up) = *v;
  return camera;
}

// Builds the camera field by field in a local, which is returned only once all four fields have
// been read, so a failure partway through never hands out a half-filled camera.
JsonResult<Camera> read_camera(JsonReader& reader) {
  const auto c = reader.peek_value();
  if (!c) return err(c.error());
  Camera camera;
  if (*c == '[') {
    if (auto r = reader.enter_array(); !r) return err(std::move(r).error());
    bool first = true;
    for (int i = 0; i < 4; ++i) {
      auto more = reader.next_element(first);
      if (!more) return err(std::move(more).error());
      if (!*more) {
        return err(reader.error(
            text::invalid_length(static_cast<std::uint64_t>(i), "struct Camera with 4 elements")));
      }
      // In the array form the element's index is the field number, so element 3 is read as the
      // projection and the ones before it as vectors.
      if (auto r = read_camera_field(reader, i, camera); !r) return r;
    }
    if (auto r = reader.close_array(first); !r) return err(std::move(r).error());
    return camera;
  }
  if (*c != '{') return err(reader.invalid_type("struct Camera"));
  if (auto r = reader.enter_object(); !r) return err(std::move(r).error());
  std::array<bool, 4> seen{};
  bool first = true;
  for (;;) {
    auto more = reader.next_member(first);
    if (!more) return err(std::move(more).error());
    if (!*more) break;
    auto key = reader.read_key();
    if (!key) return err(std::move(key).error());
    const int field = field_index(*key, kCameraFields);
    if (field < 0) {
      if (auto r = reader.skip_value(); !r) return err(std::move(r).error());
      continue;
    }
    if (seen[static_cast<std::size_t>(field)]) return err(reader.error(text::duplicate_field(*key)));
    seen[static_cast<std::size_t>(field)] = true;
    if (auto r = read_camera_field(reader, field, camera); !r) return r;
  }
  // The object form may list its fields in any order, so completeness can be judged only after the
  // closing brace. None of the four has a fallback.
  for (std::size_t i = 0; i < 4; ++i) {
    if (!seen[i]) return err(reader.error(text::missing_field(kCameraFields[i])));
  }
  return camera;
}

// --- Held content -----------------------------------------------------------

JsonResult<Vec3> held_vec3(const JsonValue& value) {
  // The held counterpart of read_vec3. The whole array is at hand, so its length is checked before
  // any element is converted, and [1,"x"] fails for its length of 2 rather than for the string.
  if (value.kind() != JsonValue::Kind::array) {
    return err(json_error(text::invalid_type(describe(value), kVec3Expected)));
  }
  const auto& items = value.items();
  if (items.size() < 3) return err(json_error(text::invalid_length(items.size(), kVec3Expected)));
  // Too many elements has its own wording: four items are reported as a length of 4 against a
  // sequence of 3.
  if (items.size() > 3) {
    return err(json_error(text::invalid_length(items.size(), text::in_sequence(3))));
  }
  std::array<float, 3> v{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto f = held_f32(items[i], F32Overflow::refuse);
    if (!f) return err(std::move(f).error());
    v[i] = *f;
  }
  return Vec3{v[0], v[1], v[2]};
}

// Mirrors read_variant_fields for parsed values. Errors are made with json_error instead of
// through a reader, as there is no read position to draw on here.
JsonResult<Projection> held_variant_fields(const JsonValue& value, int variant) {
  const auto& names = variant_fields(variant);
  std::array<float, 4> values{};
  if (value.kind() == JsonValue::Kind::array) {
    const auto& items = value.items();
    if (items.size() < 4) {
      return err(json_error(
          text::invalid_length(items.size(), struct_variant(variant) + " with 4 elements")));
    }
    if (items.size() > 4) {
      return err(json_error(text::invalid_length(items.size(), text::in_sequence(4))));
    }
    for (std::size_t i = 0; i < 4; ++i) {
      auto f = held_f32(items[i], F32Overflow::refuse);
      if (!f) return err(std::move(f).error());
      values[i] = *f;
    }
    return make_projection(variant, values);
  }
  if (value.kind() != JsonValue::Kind::object) {
    return err(json_error(text::invalid_type(describe(value), struct_variant(variant))));
  }
  std::array<bool, 4> seen{};
  for (const auto& [key, member] : value.members()) {
    const int field = field_index(key, names);
    // Nothing needs skipping here, unlike in the text route: the member is already parsed and the
    // loop simply moves on.
    if (field < 0) continue;
    if (seen[static_cast<std::size_t>(field)]) return err(json_error(text::duplicate_field(key)));
    seen[static_cast<std::size_t>(field)] = true;
    auto f = held_f32(member, F32Overflow::refuse);
    if (!f) return err(std::move(f).error());
    values[static_cast<std::size_t>(field)] = *f;
  }
  for (std::size_t i = 0; i < 4; ++i) {
    if (!seen[i]) return err(json_error(text::missing_field(names[i])));
  }
  return make_projection(variant, values);
}

// Has the same contract as read_camera_field: the result arrives through the camera reference, and
// the returned copy serves the callers only as a success signal.
JsonResult<Camera> held_camera_field(const JsonValue& value, int field, Camera& camera) {
  if (field == 3) {
    auto projection = read_projection_content(value);
    if (!projection) return err(std::move(projection).error());
    camera.projection = *projection;
    return camera;
  }
  auto v = held_vec3(value);
  if (!v) return err(std::move(v).error());
  (field == 0 ? camera.eye : field == 1 ? camera.target : camera.up) = *v;
  return camera;
}

void write_vec3(std::string& out, const Vec3& v) {
  out += '[';
  write_f32(out, v.x);
  out += ',';
  write_f32(out, v.y);
  out += ',';
  write_f32(out, v.z);
  out += ']';
}

}  // namespace

// Steps through the single-key object by hand: enter, read the variant name, read its fields, then
// insist on the closing brace. The name has to be known before the fields, because it decides
// which field table applies.
JsonResult<Projection> read_projection_json(JsonReader& reader) {
  const auto c = reader.peek_value();
  if (!c) return err(c.error());
  // A bare string never succeeds. An unknown name is reported as an unknown variant; a known one
  // such as "Perspective" is refused because it comes without the fields it needs.
  if (*c == '"') {
    auto name = reader.read_string();
    if (!name) return err(std::move(name).error());
    if (variant_index(*name) < 0) return err(reader.error(unknown_projection(*name)));
    return err(reader.error(text::invalid_type("unit variant", "struct variant")));
  }
  if (*c != '{') return err(reader.error(text::kExpectedValue));
  if (auto r = reader.enter_object(); !r) return err(std::move(r).error());
  bool first = true;
  auto more = reader.next_member(first);
  if (!more) return err(std::move(more).error());
  // An empty object names no variant, so it is refused here before a key is read.
  if (!*more) return err(reader.error(text::kExpectedValue));
  auto name = reader.read_key();
  if (!name) return err(std::move(name).error());
  const int variant = variant_index(*name);
  if (variant < 0) return err(reader.error(unknown_projection(*name)));
  auto projection = read_variant_fields(reader, variant);
  if (!projection) return projection;
  // Exactly one key: the object must close right after the variant's value.
  const auto close = reader.peek();
  if (!close) return err(reader.error(text::kEofObject));
  // A second key fails here: after {"Perspective":{...} a comma is found where the brace must be,
  // and this is reported as trailing characters.
  if (*close != '}') return err(reader.error(text::kTrailingCharacters));
  // The brace has only been peeked at so far; this call moves the reader past it so that the
  // caller continues after the projection.
  if (auto end = reader.next_member(first); !end) return err(std::move(end).error());
  return projection;
}

JsonResult<std::optional<Camera>> read_optional_camera_json(JsonReader& reader) {
  auto none = reader.take_null();
  if (!none) return err(std::move(none).error());
  if (*none) return std::optional<Camera>();
  auto camera = read_camera(reader);
  if (!camera) return err(std::move(camera).error());
  return std::optional<Camera>(*camera);
}

// Reads the next element of an array of optional cameras. The outer optional is empty when the
// array has ended, the inner one when the element is null: for [null] the first call gives a
// filled outer with an empty inner, the second an empty outer.
JsonResult<std::optional<std::optional<Camera>>> read_camera_element_json(JsonReader& reader,
                                                                         bool& first) {
  auto more = reader.next_element(first);
  if (!more) return err(std::move(more).error());
  if (!*more) return std::optional<std::optional<Camera>>();
  auto camera = read_optional_camera_json(reader);
  if (!camera) return err(std::move(camera).error());
  return std::optional<std::optional<Camera>>(*camera);
}

JsonResult<Projection> read_projection_content(const JsonValue& content) {
  if (content.kind() == JsonValue::Kind::string) {
    if (variant_index(content.as_string()) < 0) {
      return err(json_error(unknown_projection(content.as_string())));
    }
    return err(json_error(text::invalid_type("unit variant", "struct variant")));
  }
  if (content.kind() != JsonValue::Kind::object) {
    return err(json_error(text::invalid_type(describe(content), "string or map")));
  }
  // Zero members and two or more are refused alike, which also guarantees that front() below has
  // an element to return.
  if (content.members().size() != 1) {
    return err(json_error(text::invalid_value("map", "map with a single key")));
  }
  const auto& [name, fields] = content.members().front();
  const int variant = variant_index(name);
  if (variant < 0) return err(json_error(unknown_projection(name)));
  return held_variant_fields(fields, variant);
}

// An absent member and an explicit null both mean no camera and are not errors. Anything else must
// be a complete camera, as an array of exactly four elements or an object with all four fields.
JsonResult<std::optional<Camera>> read_camera_content(const JsonValue* content) {
  if (content == nullptr || content->is_null()) return std::optional<Camera>();
  Camera camera;
  if (content->kind() == JsonValue::Kind::array) {
    const auto& items = content->items();
    if (items.size() < 4) {
      return err(json_error(text::invalid_length(items.size(), "struct Camera with 4 elements")));
    }
    if (items.size() > 4) {
      return err(json_error(text::invalid_length(items.size(), text::in_sequence(4))));
    }
    for (int i = 0; i < 4; ++i) {
      if (auto r = held_camera_field(items[static_cast<std::size_t>(i)], i, camera); !r) {
        return err(std::move(r).error());
      }
    }
    return std::optional<Camera>(camera);
  }
  if (content->kind() != JsonValue::Kind::object) {
    return err(json_error(text::invalid_type(describe(*content), "struct Camera")));
  }
  std::array<bool, 4> seen{};
  for (const auto& [key, member] : content->members()) {
    const int field = field_index(key, kCameraFields);
    if (field < 0) continue;
    if (seen[static_cast<std::size_t>(field)]) return err(json_error(text::duplicate_field(key)));
    seen[static_cast<std::size_t>(field)] = true;
    if (auto r = held_camera_field(member, field, camera); !r) return err(std::move(r).error());
  }
  for (std::size_t i = 0; i < 4; ++i) {
    if (!seen[i]) return err(json_error(text::missing_field(kCameraFields[i])));
  }
  return std::optional<Camera>(camera);
}

// Writes the object form with fields in table order, which the readers above accept. The writers
// are nested, so they are finished from the innermost outwards to close the braces in the right
// order.
void write_camera_json(std::string& out, const Camera& camera) {
  ObjectWriter object(out);
  write_vec3(object.member("eye"), camera.eye);
  write_vec3(object.member("target"), camera.target);
  write_vec3(object.member("up"), camera.up);
  std::string& p = object.member("projection");
  ObjectWriter tagged(p);
  const int variant = static_cast<int>(camera.projection.kind());
  std::array<float, 4> values{};
  // The values are gathered in the order of the variant's field table, since the loop below pairs
  // names[i] with values[i].
  if (const auto* persp = camera.projection.perspective()) {
    values = {persp->fov_y, persp->aspect, persp->near, persp->far};
  } else if (const auto* ortho = camera.projection.orthographic()) {
    values = {ortho->height, ortho->aspect, ortho->near, ortho->far};
  }
  ObjectWriter fields(tagged.member(kVariantNames[variant]));
  const auto& names = variant_fields(variant);
  for (std::size_t i = 0; i < 4; ++i) write_f32(fields.member(names[i]), values[i]);
  fields.finish();
  tagged.finish();
  object.finish();
}

// The member is written in either case; a missing camera appears as null, which
// read_optional_camera_json reads back as none.
void write_camera_field_json(ObjectWriter& object, const std::optional<Camera>& camera) {
  std::string& out = object.member("camera");
  if (camera) {
    write_camera_json(out, *camera);
  } else {
    out += "null";
  }
}

}  // namespace vexora::api
