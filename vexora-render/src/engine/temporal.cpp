#include "vexora/render/engine/temporal.hpp"

#include <algorithm>
#include <cmath>

#include "vexora/render/engine/camera_matrices.hpp"

namespace vexora::render {

namespace {

using math::Vec3;

Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float length(Vec3 v) { return std::sqrt(dot(v, v)); }

// A direction of zero or non-finite length becomes the zero vector, whose
// dot product with anything (0) fails the angle test: it counts as a jump.
Vec3 direction(Vec3 v) {
  const float l = length(v);
  if (!(l > 0.0f) || !std::isfinite(l)) return {};
  return {v.x / l, v.y / l, v.z / l};
}

// The larger of the two, the other when one is NaN (NaN only when both are).
float max_number(float a, float b) { return std::fmax(a, b); }

// [lo, hi], with NaN and +-inf mapped to 0 rather than to a bound.
float clamp_or_zero(float v, float lo, float hi) {
  if (!std::isfinite(v)) return 0.0f;
  return std::clamp(v, lo, hi);
}

constexpr float kCos45 = 0.70710677f;

bool jumped(const math::Camera& previous, const math::Camera& camera) {
  const float d_prev = length(sub(previous.eye, previous.target));
  const float d_cur = length(sub(camera.eye, camera.target));
  float m = max_number(d_prev, d_cur);
  if (std::isnan(m)) m = d_prev;
  m = max_number(m, 1.0f);
  const float threshold = 0.5f * m;
  if (length(sub(previous.eye, camera.eye)) > threshold) return true;
  if (length(sub(previous.target, camera.target)) > threshold) return true;
  const float cosine = dot(direction(sub(previous.target, previous.eye)),
                           direction(sub(camera.target, camera.eye)));
  // NaN cannot arise (directions are finite or zero); below 45 degrees of
  // agreement the history no longer matches the view.
  return cosine < kCos45;
}

double halton(std::uint32_t index, std::uint32_t base) {
  double f = 1.0;
  double r = 0.0;
  while (index > 0) {
    f /= base;
    r += f * (index % base);
    index /= base;
  }
  return r;
}

float rounded6(double v) { return static_cast<float>(std::nearbyint(v * 1e6) / 1e6); }

}  // namespace

std::pair<float, float> jitter(std::uint32_t k) {
  const std::uint32_t i = (k % kJitterCount) + 1;
  return {rounded6(halton(i, 2) - 0.5), rounded6(halton(i, 3) - 0.5)};
}

FrameUniforms TemporalState::prepare(const math::Camera& camera, const FrameInputs& inputs) {
  // 1. History.
  if (inputs.reset_history || (previous_camera && jumped(*previous_camera, camera))) reset();

  // 2-3. View and reversed-depth projection.
  FrameUniforms u;
  u.view = look_at(camera.eye, camera.target, camera.up);
  const bool orthographic = camera.projection.kind() == math::Projection::Kind::Orthographic;
  math::Mat4 proj;
  if (const auto* p = camera.projection.perspective()) {
    proj = reversed_perspective(p->fov_y, p->aspect, p->near, p->far);
  } else {
    const auto* o = camera.projection.orthographic();
    const float h = o->height / 2.0f;
    proj = reversed_orthographic(o->aspect * h, h, o->near, o->far);
  }

  // 4. Sub-pixel jitter as a translation in normalised device coordinates,
  // applied after the projection: every column gains offset x its w.
  const float size_x = static_cast<float>(std::min<std::uint32_t>(inputs.viewport_width, 65535));
  const float size_y = static_cast<float>(std::min<std::uint32_t>(inputs.viewport_height, 65535));
  const auto [jx, jy] = jitter(sample_count & 63u);
  // Pixel rows run downwards while clip y runs up.
  const float offset_x = 2.0f * jx / std::max(size_x, 1.0f);
  const float offset_y = -2.0f * jy / std::max(size_y, 1.0f);
  for (int col = 0; col < 4; ++col) {
    const float w = proj.c[col * 4 + 3];
    proj.c[col * 4 + 0] += offset_x * w;
    proj.c[col * 4 + 1] += offset_y * w;
  }

  // 5. Matrices.
  const bool had_history = previous_view_proj.has_value();
  u.inv_view = inverse(u.view);
  u.proj = proj;
  u.view_proj = multiply(proj, u.view);
  u.inv_proj = inverse(proj);
  u.previous_view_proj = had_history ? *previous_view_proj : u.view_proj;
  u.reprojection = multiply(u.previous_view_proj, inverse(u.view_proj));

  // 6. Vectors.
  u.viewport = {size_x, size_y, 1.0f / std::max(size_x, 1.0f), 1.0f / std::max(size_y, 1.0f)};
  u.temporal = {had_history ? 1.0f : 0.0f, inputs.quality_refinement ? 1.0f : 0.0f,
                inputs.publication_rays ? 1.0f : 0.0f,
                static_cast<float>(std::min<std::uint32_t>(sample_count, 65535))};
  const float distance = length(sub(camera.eye, camera.target));
  u.illustration = {clamp_or_zero(inputs.silhouette, 0.0f, 1.0f),
                    clamp_or_zero(inputs.cavity, 0.0f, 1.0f),
                    clamp_or_zero(inputs.depth_cue, 0.0f, 1.0f),
                    std::isfinite(distance) ? std::max(distance, 0.001f) : 1.0f};
  const float levels = inputs.posterize_levels;
  const float posterize =
      std::isfinite(levels) && levels >= 2.0f ? std::floor(std::min(levels, 16.0f)) : 0.0f;
  u.npr = {posterize, clamp_or_zero(inputs.persistence, 0.0f, 1.0f),
           clamp_or_zero(inputs.outline_width, 0.0f, 8.0f), 0.0f};
  u.optics = inputs.optics;
  u.motion_blur = inputs.motion_blur;
  const float p00 = proj.c[0];
  const float p11 = proj.c[5];
  u.projection_kind = orthographic ? Vec4{1.0f, std::fabs(p00), std::fabs(p11), 0.0f}
                                   : Vec4{0.0f, std::sqrt(p00 * p00 + 1.0f),
                                          std::sqrt(p11 * p11 + 1.0f), 0.0f};

  // 7. Shadow and lighting.
  u.shadow_view = inputs.shadow_view;
  u.shadow_inv_view = inverse(inputs.shadow_view);
  u.shadow_projection = inputs.shadow_projection;
  u.shadow_view_proj = inputs.shadow_view_proj;
  u.atmosphere = inputs.atmosphere;
  u.lighting = inputs.lighting;

  // 8. Advance.
  history_slot = sample_count & 1u;
  previous_view_proj = u.view_proj;
  previous_camera = camera;
  sample_count += 1;
  return u;
}

}  // namespace vexora::render
