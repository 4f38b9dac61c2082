// ShadowBoundCache: the frustum of the one directional shadow map of a frame,
// an orthographic view of the whole scene from the key light, sized to the
// scene's world bounds. The bounds are cached per scene identity and
// recomputed only when forced or when another scene is drawn.
#pragma once

#include <cstdint>

#include "vexora/core/scene/state.hpp"
#include "vexora/math/bounds/aabb.hpp"
#include "vexora/math/camera.hpp"
#include "vexora/math/mat4.hpp"
#include "vexora/render/engine/lighting_environment.hpp"

namespace vexora::render {

struct ShadowFrame {
  math::Mat4 view;
  math::Mat4 projection;
  math::Mat4 view_proj;  // projection x view
};

struct ShadowBoundCache {
  bool valid = false;
  std::uint64_t scene_identity = 0;
  math::Aabb world_bounds;

  // Only the key light direction (view space) of `lighting` is read. Camera
  // and light changes never touch the cache. Cannot fail.
  ShadowFrame fit(const core::Scene& scene, const math::Camera& camera,
                  const LightingEnvironment& lighting, bool force) {
    return fit_with(scene.identity(), [&scene] { return scene.world_aabb(); }, camera, lighting,
                    force);
  }

  // `fit` over any source of bounds: `bounds()` is called only when the
  // cache must be refreshed.
  template <class Bounds>
  ShadowFrame fit_with(std::uint64_t identity, Bounds&& bounds, const math::Camera& camera,
                       const LightingEnvironment& lighting, bool force) {
    if (force || !valid || scene_identity != identity) {
      world_bounds = bounds();
      scene_identity = identity;
      valid = true;
    }
    return frame_for(world_bounds, camera, lighting);
  }

  // The frustum of `bounds` (the box [-1, 1]^3 when empty) from the key light.
  static ShadowFrame frame_for(const math::Aabb& bounds, const math::Camera& camera,
                               const LightingEnvironment& lighting);
};

}  // namespace vexora::render
