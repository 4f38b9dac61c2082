/*
 * Fits an orthographic shadow camera around the world bounds. The key light direction is turned
 * from camera space to world space, an eye is placed along it outside the box's bounding sphere,
 * and the box is transformed into that view to read off depth range and footprint. The projection
 * therefore depends on the view being built first, and the light turns with the viewing camera.
 */
#include "vexora/render/engine/shadow.hpp"

#include <algorithm>
#include <cmath>

#include "vexora/render/engine/camera_matrices.hpp"

namespace vexora::render {

namespace {

using math::Vec3;

// Used in world space, in place of the transformed key direction; it need not be exactly unit
// length because light_direction normalises afterwards.
constexpr Vec3 kFallbackDirection{-0.42f, 0.58f, 0.70f};

Vec3 light_direction(const math::Camera& camera, const Direction& key) {
  const math::Mat4 to_world =
      inverse(look_at(camera.eye, camera.target, camera.up));
  // w = 0 drops the camera's translation, so only its rotation acts on the direction.
  const Vec4 world = transform(to_world, Vec4{key.x, key.y, key.z, 0.0f});
  Vec3 d{world[0], world[1], world[2]};
  const float squared = d.x * d.x + d.y * d.y + d.z * d.z;
  // The negated comparison also rejects a NaN length, and the check must precede the division by l
  // below.
  if (!math::is_finite(d) || !(squared > 1e-8f)) d = kFallbackDirection;
  const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  return {d.x / l, d.y / l, d.z / l};
}

}  // namespace

ShadowFrame ShadowBoundCache::frame_for(const math::Aabb& world, const math::Camera& camera,
                                        const LightingEnvironment& lighting) {
  // An empty box would give no usable centre or size; the substitute cube has radius sqrt(12) / 2,
  // about 1.73.
  const math::Aabb box = world.is_empty() ? math::Aabb{{-1, -1, -1}, {1, 1, 1}} : world;
  const Vec3 centre{(box.min.x + box.max.x) / 2.0f, (box.min.y + box.max.y) / 2.0f,
                    (box.min.z + box.max.z) / 2.0f};
  const Vec3 diagonal{box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z};
  // Half the diagonal, at least 1; fmax also turns a NaN into 1.
  const float radius = std::fmax(
      std::sqrt(diagonal.x * diagonal.x + diagonal.y * diagonal.y + diagonal.z * diagonal.z) /
          2.0f,
      1.0f);

  const Vec3 light = light_direction(camera, lighting.key_direction);
  // The box lies within radius of the centre, so at least 1.5 * radius + 1 remains between eye and
  // box.
  const float reach = 2.5f * radius + 1.0f;
  const Vec3 eye{centre.x + reach * light.x, centre.y + reach * light.y,
                 centre.z + reach * light.z};
  // Up along y would be nearly parallel to a light from above.
  const Vec3 up = std::fabs(light.y) > 0.92f ? Vec3{0, 0, 1} : Vec3{0, 1, 0};

  ShadowFrame frame;
  frame.view = look_at(eye, centre, up);
  const math::Aabb extent = frame.view.transform_box(box);

  const float margin = radius * 0.08f + 0.25f;
  // The view looks down negative z, so the largest z is the nearest point and its negation is the
  // distance. The far plane uses the smallest z in the same way.
  const float near = std::max(-extent.max.z - margin, 0.01f);
  float far = std::fmax(margin - extent.min.z, near + 1.0f);
  if (std::isnan(far)) far = margin - extent.min.z;
  const float height = (extent.max.y + margin) - (extent.min.y - margin);
  const float width = (extent.max.x + margin) - (extent.min.x - margin);
  const float half_height = height / 2.0f;
  const float half_width = width / std::max(height, 1e-4f) * half_height;

  // The view looks at the box centre, so the footprint is symmetric about
  // the axis and a symmetric frustum covers it.
  frame.projection = reversed_orthographic(half_width, half_height, near, far);
  frame.view_proj = multiply(frame.projection, frame.view);
  return frame;
}

}  // namespace vexora::render
