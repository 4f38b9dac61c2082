// Validation of incoming scene documents: what reading cannot check. Every
// selection must compile, every representation must name a structure the
// document holds, records must pass their value checks, and the camera must
// be usable.
#pragma once

#include <optional>
#include <string_view>

#include "trevanix/core/result.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/scene_spec.hpp"
#include "vexora/math/camera.hpp"

namespace vexora::api {

// The first failing check, in document order: interaction selections,
// representations (ascending id), volumes, annotations, measurements,
// scientific interactions, trajectories, the camera. The only change it
// makes is filling the compile caches of the selections.
trevanix::core::Result<void, Error> validate_scene_spec(const SceneSpec& spec);

// `InvalidSpec` "camera vectors and projection must be finite and
// non-degenerate" unless: all vectors finite, eye differs from target, up's
// squared length (f32) above 2^-23, aspect finite and positive, near and far
// finite with far beyond near, and either a perspective field of view in
// (0, pi) with near positive, or an orthographic height finite and positive
// (its near may be zero or negative). No camera passes.
trevanix::core::Result<void, Error> validate_camera(const std::optional<math::Camera>& camera);

// Reads a whole text as one document (reading failures as the `Json` error)
// and validates it.
trevanix::core::Result<SceneSpec, Error> build_scene_spec(std::string_view text);

}  // namespace vexora::api
