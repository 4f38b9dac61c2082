#include "vexora/api/camera_json.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "vexora/api/json/fixed_array.hpp"
#include "vexora/api/json/messages.hpp"
#include "vexora/api/json/struct_form.hpp"

namespace vexora::api {
namespace {

using math::Camera;
using math::Projection;
using math::Vec3;
using trevanix::core::err;
namespace text = json_text;

constexpr std::array<std::string_view, 4> kCameraFields = {"eye", "target", "up", "projection"};
constexpr std::string_view kVec3Expected = "an array of length 3";
constexpr std::string_view kVariantNames[2] = {"Perspective", "Orthographic"};
constexpr std::array<std::string_view, 4> kPerspectiveFields = {"fov_y", "aspect", "near", "far"};
constexpr std::array<std::string_view, 4> kOrthographicFields = {"height", "aspect", "near",
                                                                 "far"};

// -1 for a name that is no variant.
int variant_index(std::string_view name) {
  if (name == kVariantNames[0]) return 0;
  if (name == kVariantNames[1]) return 1;
  return -1;
}

std::string unknown_projection(std::string_view name) {
  return text::unknown_variant(name, {kVariantNames[0], kVariantNames[1]});
}

constexpr std::string_view kVariantStructs[2] = {"struct variant Projection::Perspective",
                                                  "struct variant Projection::Orthographic"};

const std::array<std::string_view, 4>& variant_fields(int variant) {
  return variant == 0 ? kPerspectiveFields : kOrthographicFields;
}

Projection make_projection(int variant, const std::array<float, 4>& v) {
  if (variant == 0) return Projection::Perspective{v[0], v[1], v[2], v[3]};
  return Projection::Orthographic{v[0], v[1], v[2], v[3]};
}

// --- Text -----------------------------------------------------------------

Vec3 vec3_of(const std::array<float, 3>& v) { return Vec3{v[0], v[1], v[2]}; }

JsonResult<Vec3> read_vec3(JsonReader& reader) {
  auto v = read_fixed_array_json<float, 3>(
      reader, kVec3Expected, [&] { return reader.read_f32(F32Overflow::refuse); });
  if (!v) return err(std::move(v).error());
  return vec3_of(*v);
}

StructShape variant_shape(int variant) {
  return StructShape{kVariantStructs[variant], variant_fields(variant), 4, true};
}

constexpr StructShape kCameraShape{"struct Camera", kCameraFields, 4, true};

JsonResult<Projection> read_variant_fields(JsonReader& reader, int variant) {
  std::array<float, 4> values{};
  auto read_field = [&](std::size_t field) -> JsonResult<void> {
    auto value = reader.read_f32(F32Overflow::refuse);
    if (!value) return err(std::move(value).error());
    values[field] = *value;
    return {};
  };
  if (auto r = read_struct_json(reader, variant_shape(variant), read_field); !r) {
    return err(std::move(r).error());
  }
  return make_projection(variant, values);
}

JsonResult<void> read_camera_field(JsonReader& reader, std::size_t field, Camera& camera) {
  if (field == 3) {
    auto projection = read_projection_json(reader);
    if (!projection) return err(std::move(projection).error());
    camera.projection = *projection;
    return {};
  }
  auto v = read_vec3(reader);
  if (!v) return err(std::move(v).error());
  (field == 0 ? camera.eye : field == 1 ? camera.target : camera.up) = *v;
  return {};
}

JsonResult<Camera> read_camera(JsonReader& reader) {
  Camera camera;
  auto read_field = [&](std::size_t field) { return read_camera_field(reader, field, camera); };
  if (auto r = read_struct_json(reader, kCameraShape, read_field); !r) {
    return err(std::move(r).error());
  }
  return camera;
}

// --- Held content -----------------------------------------------------------

JsonResult<Vec3> held_vec3(const JsonValue& value) {
  auto v = held_fixed_array<float, 3>(value, kVec3Expected, [](const JsonValue& item) {
    return held_f32(item, F32Overflow::refuse);
  });
  if (!v) return err(std::move(v).error());
  return vec3_of(*v);
}

JsonResult<Projection> held_variant_fields(const JsonValue& value, int variant) {
  std::array<float, 4> values{};
  auto held_field = [&](std::size_t field, const JsonValue& member) -> JsonResult<void> {
    auto f = held_f32(member, F32Overflow::refuse);
    if (!f) return err(std::move(f).error());
    values[field] = *f;
    return {};
  };
  if (auto r = held_struct(value, variant_shape(variant), held_field); !r) {
    return err(std::move(r).error());
  }
  return make_projection(variant, values);
}

JsonResult<void> held_camera_field(const JsonValue& value, std::size_t field, Camera& camera) {
  if (field == 3) {
    auto projection = read_projection_content(value);
    if (!projection) return err(std::move(projection).error());
    camera.projection = *projection;
    return {};
  }
  auto v = held_vec3(value);
  if (!v) return err(std::move(v).error());
  (field == 0 ? camera.eye : field == 1 ? camera.target : camera.up) = *v;
  return {};
}

void write_vec3(std::string& out, const Vec3& v) {
  write_f32_array(out, std::array<float, 3>{v.x, v.y, v.z});
}

}  // namespace

JsonResult<Projection> read_projection_json(JsonReader& reader) {
  const auto c = reader.peek_value();
  if (!c) return err(c.error());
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
  if (*close != '}') return err(reader.error(text::kTrailingCharacters));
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
  if (content.members().size() != 1) {
    return err(json_error(text::invalid_value("map", "map with a single key")));
  }
  const auto& [name, fields] = content.members().front();
  const int variant = variant_index(name);
  if (variant < 0) return err(json_error(unknown_projection(name)));
  return held_variant_fields(fields, variant);
}

JsonResult<std::optional<Camera>> read_camera_content(const JsonValue* content) {
  if (content == nullptr || content->is_null()) return std::optional<Camera>();
  Camera camera;
  auto held_field = [&](std::size_t field, const JsonValue& member) {
    return held_camera_field(member, field, camera);
  };
  if (auto r = held_struct(*content, kCameraShape, held_field); !r) {
    return err(std::move(r).error());
  }
  return std::optional<Camera>(camera);
}

void write_camera_json(std::string& out, const Camera& camera) {
  ObjectWriter object(out);
  write_vec3(object.member("eye"), camera.eye);
  write_vec3(object.member("target"), camera.target);
  write_vec3(object.member("up"), camera.up);
  std::string& p = object.member("projection");
  ObjectWriter tagged(p);
  const int variant = static_cast<int>(camera.projection.kind());
  std::array<float, 4> values{};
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

void write_camera_field_json(ObjectWriter& object, const std::optional<Camera>& camera) {
  std::string& out = object.member("camera");
  if (camera) {
    write_camera_json(out, *camera);
  } else {
    out += "null";
  }
}

}  // namespace vexora::api
