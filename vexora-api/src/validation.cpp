/*
 * Checks a scene description and stops at the first fault found. build_scene_spec parses text into
 * a SceneSpec and passes it to validate_scene_spec, which goes through the selections, then the
 * keyed collections, and ends with the camera. Checks that follow references are given the scene's
 * own structures map. The spec is read and never altered, so a caller gets back either the parsed
 * scene as it was or a single Error.
 */
#include "vexora/api/validation.hpp"

#include <cmath>
#include <numbers>
#include <utility>

namespace vexora::api {
namespace {

using trevanix::core::err;
using Outcome = trevanix::core::Result<void, Error>;

// Hashing serves as the test here: a selection that cannot be hashed is refused with the hash's
// own error, and the hash itself is dropped.
Outcome compiles(const Selection& selection) {
  auto hash = selection.stable_hash();
  if (!hash) return err(std::move(hash).error());
  return {};
}

bool finite(const math::Vec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool camera_is_usable(const math::Camera& camera) {
  if (!finite(camera.eye) || !finite(camera.target) || !finite(camera.up)) return false;
  // Exact equality is enough to catch an eye placed on its target, which leaves no view direction.
  if (camera.eye.x == camera.target.x && camera.eye.y == camera.target.y &&
      camera.eye.z == camera.target.z) {
    return false;
  }
  const math::Vec3& up = camera.up;
  const float length_squared = (up.x * up.x + up.y * up.y) + up.z * up.z;
  // The squared length is compared, so no root is needed: an up vector of (0.0003, 0, 0) gives
  // 9e-8 and is refused, while (0.001, 0, 0) gives 1e-6 and passes.
  if (!(length_squared > 1.1920929e-7f)) return false;
  // These stay zero if the projection is neither kind, and the aspect test below then refuses the
  // camera.
  float aspect = 0;
  float near = 0;
  float far = 0;
  if (const auto* p = camera.projection.perspective()) {
    // The f32 nearest pi is above pi, so it fails too.
    constexpr float kPi = std::numbers::pi_v<float>;
    // Written as a negated range so that a NaN angle, for which both comparisons are false, is
    // refused too.
    if (!(p->fov_y > 0.0f && p->fov_y < kPi)) return false;
    // Perspective divides by depth: the near plane must lie in front of the eye.
    if (!(p->near > 0.0f)) return false;
    aspect = p->aspect;
    near = p->near;
    far = p->far;
  } else if (const auto* o = camera.projection.orthographic()) {
    // An orthographic depth range is a plain interval along the view axis, so
    // a near plane at or behind the eye is as usable as one in front.
    if (!(std::isfinite(o->height) && o->height > 0.0f)) return false;
    aspect = o->aspect;
    near = o->near;
    far = o->far;
  }
  if (!(std::isfinite(aspect) && aspect > 0.0f)) return false;
  // An infinite near plane passes the perspective test above and is caught here.
  return std::isfinite(near) && std::isfinite(far) && far > near;
}

Outcome validate_representation(const SceneSpec& spec, const RepresentationSpec& rep) {
  if (auto r = RepresentationSpec::validate_values(rep); !r) return r;
  if (rep.common.visual) {
    // Only the error matters at this point; the compiled visual is thrown away.
    if (auto r = VisualStyle::compile(*rep.common.visual); !r) return err(std::move(r).error());
  }
  if (auto r = compiles(rep.common.target); !r) return r;
  if (!rep.common.structure) {
    return err(Error::invalid_spec("every representation must target a structure"));
  }
  // Runs after the null check above, which makes the dereference valid.
  if (!spec.structures.contains(*rep.common.structure)) {
    return err(Error::invalid_spec("representation targets an unknown structure"));
  }
  return {};
}

}  // namespace

Outcome validate_camera(const std::optional<math::Camera>& camera) {
  if (!camera || camera_is_usable(*camera)) return {};
  return err(
      Error::invalid_spec("camera vectors and projection must be finite and non-degenerate"));
}

Outcome validate_scene_spec(const SceneSpec& spec) {
  for (const auto* selection :
       {&spec.focus, &spec.selected, &spec.hovered, &spec.muted, &spec.hidden}) {
    // An unset selection is valid and skipped; the second dereference reaches the value inside the
    // optional.
    if (*selection) {
      if (auto r = compiles(**selection); !r) return r;
    }
  }
  for (const auto& [name, selection] : spec.custom_interactions) {
    if (auto r = compiles(selection); !r) return r;
  }
  for (const auto& [id, rep] : spec.representations) {
    if (auto r = validate_representation(spec, rep); !r) return r;
  }
  for (const auto& [id, volume] : spec.volumes) {
    if (auto r = VolumeSpec::validate(volume); !r) return r;
  }
  for (const auto& [id, annotation] : spec.annotations) {
    // Tested before the anchor, so an annotation with both faults reports its text.
    if (annotation.text.empty()) return err(Error::invalid_spec("annotation text cannot be empty"));
    if (auto r = Anchor::validate(annotation.anchor, spec.structures); !r) return r;
  }
  for (const auto& [id, measurement] : spec.measurements) {
    if (auto r = MeasurementSpec::validate(measurement, spec.structures); !r) return r;
  }
  for (const auto& [id, interaction] : spec.scientific_interactions) {
    for (const Anchor& endpoint : interaction.endpoints) {
      if (auto r = Anchor::validate(endpoint, spec.structures); !r) return r;
    }
  }
  for (const auto& [id, trajectory] : spec.trajectories) {
    if (auto r = TrajectorySpec::validate(trajectory, spec.structures); !r) return r;
  }
  return validate_camera(spec.camera);
}

trevanix::core::Result<SceneSpec, Error> build_scene_spec(std::string_view text) {
  auto spec = read_scene_spec_text(text);
  // The reader has its own error, which is converted to Error here so that callers handle one
  // type.
  if (!spec) return err(Error(std::move(spec).error()));
  if (auto r = validate_scene_spec(*spec); !r) return err(std::move(r).error());
  return std::move(*spec);
}

}  // namespace vexora::api
