// TemporalState: what a sample needs to know of the samples before it (the
// previous camera and view-projection, the jitter and accumulation counter,
// the ping-pong slot of the two history textures), and the assembly of each
// sample's FrameUniforms from it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "vexora/math/camera.hpp"
#include "vexora/math/mat4.hpp"
#include "vexora/render/engine/frame_uniforms.hpp"
#include "vexora/render/engine/profile.hpp"

namespace vexora::render {

// What the front end hands over for one sample; read only.
struct FrameInputs {
  std::array<Vec4, 8> lighting{};  // packed lighting block
  math::Mat4 shadow_view;
  math::Mat4 shadow_projection;
  math::Mat4 shadow_view_proj;
  std::array<Vec4, 6> atmosphere{};  // packed presentation block
  Vec4 optics{};
  Vec4 motion_blur{};
  std::uint32_t viewport_width = 0;
  std::uint32_t viewport_height = 0;
  float silhouette = 0.0f;
  float cavity = 0.0f;
  float depth_cue = 0.0f;
  float posterize_levels = 0.0f;
  float persistence = 0.0f;
  float outline_width = 0.0f;
  bool reset_history = false;       // set for the first sample of every image
  bool quality_refinement = false;  // set for the 32- and 64-sample tiers
  bool publication_rays = false;
};

inline constexpr std::size_t kJitterCount = 64;

// Entry k: (Halton(k + 1, 2) - 0.5, Halton(k + 1, 3) - 0.5), each rounded to
// six decimals and then stored as f32, so the sequence is the same on every
// platform whatever the rounding of the float arithmetic.
std::pair<float, float> jitter(std::uint32_t k);

struct TemporalState {
  std::optional<math::Mat4> previous_view_proj;
  std::optional<math::Camera> previous_camera;
  std::uint32_t history_slot = 0;  // 0 or 1: which history this sample wrote
  std::uint32_t sample_count = 0;  // samples since the last reset; wraps

  // Back to empty: the next sample has no history, jitter 0 and slot 0.
  void reset() { *this = TemporalState{}; }
  bool empty() const {
    return !previous_view_proj && !previous_camera && history_slot == 0 && sample_count == 0;
  }

  // Drops the history when asked or when the camera jumped, builds this
  // sample's jittered matrices and record, and advances. Cannot fail;
  // non-finite inputs clamp to 0.
  FrameUniforms prepare(const math::Camera& camera, const FrameInputs& inputs);
};

}  // namespace vexora::render
