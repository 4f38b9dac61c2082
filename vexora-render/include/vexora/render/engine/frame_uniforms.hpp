// FrameUniforms: the per-sample uniform block every pass reads, as the host
// assembles it. Its bytes are the block the GPU scene stages and uploads; the
// layout matches the shaders' declaration byte for byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>

#include "vexora/math/mat4.hpp"
#include "vexora/render/engine/profile.hpp"

namespace vexora::render {

struct FrameUniforms {
  math::Mat4 view;                // world -> view
  math::Mat4 inv_view;            // view -> world
  math::Mat4 proj;                // view -> clip, jittered for this sample
  math::Mat4 view_proj;           // proj x view
  math::Mat4 inv_proj;            // clip -> view
  math::Mat4 reprojection;        // this clip position -> the previous sample's
  math::Mat4 previous_view_proj;  // world -> clip of the previous sample
  Vec4 viewport{};         // width, height and their reciprocals
  Vec4 temporal{};         // history valid, refinement, publication, sample index
  Vec4 illustration{};     // silhouette, cavity, depth cue, camera distance
  Vec4 npr{};              // posterize levels, persistence, outline width, 0
  Vec4 optics{};           // depth-of-field optics block
  Vec4 motion_blur{};      // shutter factor, longest blur
  Vec4 projection_kind{};  // 0 perspective / 1 orthographic, footprint factors, 0
  math::Mat4 shadow_view;
  math::Mat4 shadow_inv_view;
  math::Mat4 shadow_projection;
  math::Mat4 shadow_view_proj;
  std::array<Vec4, 6> atmosphere{};  // packed presentation block
  std::array<Vec4, 8> lighting{};    // packed lighting block

  // The block as uploaded: every field at its offset, no padding.
  std::array<std::byte, 1040> bytes() const {
    std::array<std::byte, 1040> out;
    std::memcpy(out.data(), this, out.size());
    return out;
  }
};

static_assert(sizeof(FrameUniforms) == 1040);
static_assert(offsetof(FrameUniforms, viewport) == 448);
static_assert(offsetof(FrameUniforms, temporal) == 464);
static_assert(offsetof(FrameUniforms, projection_kind) == 544);
static_assert(offsetof(FrameUniforms, shadow_view) == 560);
static_assert(offsetof(FrameUniforms, shadow_view_proj) == 752);
static_assert(offsetof(FrameUniforms, atmosphere) == 816);
static_assert(offsetof(FrameUniforms, lighting) == 912);

}  // namespace vexora::render
