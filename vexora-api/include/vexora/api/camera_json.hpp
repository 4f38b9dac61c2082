// JSON form of an optional camera: null, or
// {"eye":[x,y,z],"target":[x,y,z],"up":[x,y,z],"projection":{"Perspective":
// {"fov_y":..,"aspect":..,"near":..,"far":..}}} (or "Orthographic" with
// "height" in place of "fov_y"). Records and the projection's fields may also
// come as arrays in field order. Numbers are f32; a number whose nearest f32
// is infinite is refused, since the document keeps no infinite camera.
#pragma once

#include <optional>
#include <string>

#include "vexora/api/json/reader.hpp"
#include "vexora/api/json/value.hpp"
#include "vexora/api/json/writer.hpp"
#include "vexora/math/camera.hpp"

namespace vexora::api {

// The member "camera" with the camera object or null; non-finite numbers are
// written as null.
void write_camera_field_json(ObjectWriter& object, const std::optional<math::Camera>& camera);
void write_camera_json(std::string& out, const math::Camera& camera);

// From text: null gives no camera, an object or array gives one.
JsonResult<std::optional<math::Camera>> read_optional_camera_json(JsonReader& reader);
// The camera as one element of an enclosing array form: nothing when the
// array has ended (its `]` read), which the enclosing reader reports.
JsonResult<std::optional<std::optional<math::Camera>>> read_camera_element_json(JsonReader& reader,
                                                                               bool& first);
JsonResult<math::Projection> read_projection_json(JsonReader& reader);

// From held content: an absent member (nullptr) or null gives no camera.
// Refusals carry no position; the text reader that holds the content adds it.
JsonResult<std::optional<math::Camera>> read_camera_content(const JsonValue* content);
JsonResult<math::Projection> read_projection_content(const JsonValue& content);

}  // namespace vexora::api
