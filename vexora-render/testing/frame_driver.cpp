#include "frame_driver.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace vexora::render::testing {
namespace {

using trevanix::core::err;
using Device = Engine::Device;

constexpr float kTanHalfFov = 0.41421357f;  // tan 22.5 degrees
constexpr float kFovY = 0.7853982f;         // pi / 4

float distance(const math::Vec3& a, const math::Vec3& b) {
  const float x = a.x - b.x;
  const float y = a.y - b.y;
  const float z = a.z - b.z;
  return std::sqrt(x * x + y * y + z * z);
}

}  // namespace

math::Camera empty_scene_camera(float aspect) {
  return framing_camera({-1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f}, aspect);
}

math::Camera framing_camera(const std::array<float, 6>& bounds, float aspect) {
  math::Vec3 centre{0.0f, 0.0f, 0.0f};
  float radius = 1.0f;
  const bool valid = bounds[0] <= bounds[3] && bounds[1] <= bounds[4] && bounds[2] <= bounds[5];
  if (valid) {
    centre = {0.5f * (bounds[0] + bounds[3]), 0.5f * (bounds[1] + bounds[4]),
              0.5f * (bounds[2] + bounds[5])};
    // Half the diagonal; a point (or flat) box still gets a sphere to frame.
    radius = std::max(0.5f * distance({bounds[0], bounds[1], bounds[2]},
                                      {bounds[3], bounds[4], bounds[5]}),
                      1.0e-3f);
  }
  float t = aspect < 1.0f ? kTanHalfFov * aspect : kTanHalfFov;
  t = std::min(1.0f, std::max(0.001f, t));
  const float d = 1.2f * radius / t;
  const float margin = 0.01f * radius;
  return math::Camera{{centre.x, centre.y, centre.z + d},
                      centre,
                      {0.0f, 1.0f, 0.0f},
                      math::Projection::Perspective{kFovY, aspect,
                                                    std::max(d - radius - margin, 0.01f * radius),
                                                    d + radius + margin}};
}

RenderResult<RenderedImage> render_image(Engine& engine, const core::Scene& scene,
                                         const math::Camera& camera, std::uint32_t width,
                                         std::uint32_t height, FrameTimes* times) {
  return render_offscreen(engine, scene, camera, width, height, times);
}

namespace {

// The pick attachments when (x, y) lies inside the last image and its
// textures exist. A failed image may leave the pool at another size than
// its own: a copy outside the textures would be a device error, so the
// pool's size bounds the pixel too.
std::optional<std::array<const Device::Texture*, 4>> pick_sources(const Engine& engine,
                                                                  std::uint32_t x,
                                                                  std::uint32_t y) {
  if (x >= engine.last_width || y >= engine.last_height || !engine.pool) return std::nullopt;
  if (x >= engine.pool->width || y >= engine.pool->height) return std::nullopt;
  return pick_textures(engine);
}

}  // namespace

RenderResult<std::optional<PickTexels>> read_pick_texels(Engine& engine, std::uint32_t x,
                                                         std::uint32_t y) {
  const auto sources = pick_sources(engine, x, y);
  if (!sources) return std::optional<PickTexels>{};
  auto texels = render::read_pick_texels(engine, *sources, x, y);
  if (!texels.ok()) return err(std::move(texels).error());
  return std::optional<PickTexels>{texels.value()};
}

RenderResult<std::optional<PickHit>> pick(Engine& engine, std::uint32_t x, std::uint32_t y) {
  const auto sources = pick_sources(engine, x, y);
  if (!sources) return std::optional<PickHit>{};
  const PickPages& pages = engine.scene.pick_pages;
  if (auto filled = fill_pick_snapshot(engine.picker.snapshot, pages); !filled.ok()) {
    return err(std::move(filled).error());
  }
  auto read = render::read_pick_texels(engine, *sources, x, y);
  if (!read.ok()) return err(std::move(read).error());
  const PickTexels texels = read.value();
  // The segment words are read by the caller (read_pick_texels); a pick
  // answers from the entity pages only.
  if (texels.local_row == kEmptyPickToken && texels.page_token == kEmptyPickToken) {
    return std::optional<PickHit>{};
  }
  // A row written without a token (or the reverse) is a fault of the draw:
  // the pages say so rather than the pick guessing.
  auto hit = pages.resolve(texels.page_token, texels.local_row, engine.picker.snapshot);
  if (!hit.ok()) return err(std::move(hit).error());
  return std::optional<PickHit>{hit.value()};
}

}  // namespace vexora::render::testing
