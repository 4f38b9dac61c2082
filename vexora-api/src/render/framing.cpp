/*
 * Chooses the camera for drawing a scene. image_camera keeps a camera stored in the spec and
 * changes just its aspect; without one, framing_camera fits the focused atoms, or the whole scene
 * when no atom is focused. framing_camera_for looks at the box along its thinnest side and sets
 * the clip planes around the sphere that encloses it. An empty box gets a default view.
 */
#include "vexora/api/render/framing.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace vexora::api {
namespace {

// This and kFovY describe the same angle, half and whole, so they must change together.
constexpr float kTanHalfFov = 0.41421357f;  // tan 22.5 degrees
constexpr float kFovY = 0.7853982f;         // pi / 4
constexpr std::uint32_t kFocusedBit = 4;
// Enlarges the box for choosing the distance; the clip planes use the unpadded size.
constexpr float kPadding = 1.12f;

float component(const math::Vec3& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

math::Vec3 unit(int axis) {
  return {axis == 0 ? 1.0f : 0.0f, axis == 1 ? 1.0f : 0.0f, axis == 2 ? 1.0f : 0.0f};
}

float length(const math::Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Nothing to frame: the unit sphere at the origin, seen from +z.
math::Camera default_camera(float aspect) {
  // In an image narrower than it is high, the horizontal angle is the tighter one and decides the
  // distance.
  float t = aspect < 1.0f ? kTanHalfFov * aspect : kTanHalfFov;
  t = std::min(1.0f, std::max(0.001f, t));
  // For aspect 1 this is 1.2 / 0.4142, about 2.9, which puts the clip planes near 1.89 and 3.91.
  const float d = 1.2f / t;
  return math::Camera{
      {0.0f, 0.0f, d},
      {0.0f, 0.0f, 0.0f},
      {0.0f, 1.0f, 0.0f},
      math::Projection::Perspective{kFovY, aspect, std::max(std::fabs(d) - 1.0f - 0.01f, 0.01f),
                                    std::fabs(d) + 1.0f + 0.01f}};
}

math::Projection with_aspect(const math::Projection& projection, float aspect) {
  if (const auto* p = projection.perspective()) {
    math::Projection::Perspective stretched = *p;
    stretched.aspect = aspect;
    return stretched;
  }
  math::Projection::Orthographic stretched = *projection.orthographic();
  stretched.aspect = aspect;
  return stretched;
}

}  // namespace

FocusedBounds focused_bounds(const core::Scene& store) {
  FocusedBounds found;
  for (const auto entry : store.structures) {
    const auto row = store.atom_states.find(entry.handle);
    if (row == store.atom_states.end()) continue;
    const core::PlacedStructure& placed = entry.value;
    const std::span<const math::Vec3> positions = placed.provider->coordinates();
    const std::vector<std::uint32_t>& words = row->second.values;
    // The shorter list sets the limit, so neither is read past its end.
    const std::size_t count = std::min(words.size(), positions.size());
    for (std::size_t i = 0; i < count; ++i) {
      if ((words[i] & kFocusedBit) == 0) continue;
      const math::Vec3 world = placed.placement.transform_point(positions[i]);
      // Set before the finite test: a focused atom at a non-finite position still makes
      // framing_camera choose the focused box, though it does not widen that box.
      found.seen = true;
      if (math::is_finite(world)) found.box.widen(world);
    }
  }
  return found;
}

math::Camera framing_camera_for(const math::Aabb& box, float aspect) {
  if (box.is_empty()) return default_camera(aspect);

  const math::Vec3 centre{(box.min.x + box.max.x) / 2.0f, (box.min.y + box.max.y) / 2.0f,
                          (box.min.z + box.max.z) / 2.0f};
  const math::Vec3 half{(box.max.x - box.min.x) / 2.0f, (box.max.y - box.min.y) / 2.0f,
                        (box.max.z - box.min.z) / 2.0f};
  const math::Vec3 padded{kPadding * half.x, kPadding * half.y, kPadding * half.z};

  // Along the thinnest side; ties fall to z, then y.
  int view = 2;
  if (std::min(padded.y, padded.z) > padded.x) {
    view = 0;
  } else if (padded.z > padded.y) {
    view = 1;
  }
  // Of the other two, the smaller is vertical; on a tie the axis two after
  // the view axis (y for z, x for y, z for x).
  const int first = (view + 1) % 3;
  const int second = (view + 2) % 3;
  int up = second;
  if (component(padded, first) < component(padded, second)) up = first;
  // The axis numbers add up to 3, so this is the one left over. Padded halves of 5, 3 and 8 give
  // view 1 (y), first 2 and second 0; 8 is not less than 5, so x is up and z runs across.
  const int across = 3 - view - up;

  const float tan_vertical = kTanHalfFov;
  // The floor keeps the division below away from zero for a tiny aspect.
  const float tan_horizontal = std::max(aspect, 0.001f) * kTanHalfFov;
  // fmax keeps the other fit when one of them is NaN.
  const float fit =
      std::fmax(component(padded, up) / tan_vertical, component(padded, across) / tan_horizontal);
  // The fit is measured to the face nearest the eye, hence the added half depth. A cube with half
  // size 1 at aspect 1 gives 1.12 / 0.4142 + 1.12, about 3.82. The minimum of 1 keeps the eye off
  // a tiny or flat box.
  const float distance = std::max(fit, 1.0f) + component(padded, view);

  const math::Vec3 axis = unit(view);
  const math::Vec3 eye{centre.x + distance * axis.x, centre.y + distance * axis.y,
                       centre.z + distance * axis.z};
  const float radius = length(half);
  const float margin = std::max(radius, 1.0f) * 0.01f;
  // Measured from the eye as rounded, which can differ from `distance` when the centre is far from
  // the origin.
  const float reach = length({eye.x - centre.x, eye.y - centre.y, eye.z - centre.z});
  // The near plane is held at 0.01 or more, since a perspective projection needs it in front of
  // the eye.
  return math::Camera{
      eye, centre, unit(up),
      math::Projection::Perspective{kFovY, aspect, std::max(reach - radius - margin, 0.01f),
                                    reach + radius + margin}};
}

math::Camera framing_camera(const core::Scene& store, float aspect) {
  const FocusedBounds focused = focused_bounds(store);
  return framing_camera_for(focused.seen ? focused.box : store.world_aabb(), aspect);
}

math::Camera image_camera(const Scene& scene, std::uint32_t width, std::uint32_t height) {
  // Needs a non-zero height; Renderer::render_image rejects zero sizes before calling.
  const float aspect = static_cast<float>(width) / static_cast<float>(height);
  if (const auto& camera = scene.spec.camera) {
    math::Camera stretched = *camera;
    stretched.projection = with_aspect(camera->projection, aspect);
    return stretched;
  }
  return framing_camera(scene.store, aspect);
}

}  // namespace vexora::api
