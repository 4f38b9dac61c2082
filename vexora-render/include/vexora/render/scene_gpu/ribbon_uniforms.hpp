// RibbonUniforms: the 144-byte clipping and material record of a cartoon
// slot (cartoon group 2, binding 3), also written for caller meshes, which
// the same program draws. Byte-exact with the WGSL struct of
// "scene/ribbon_uniforms.wgsl".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "vexora/core/representation/representation.hpp"

namespace vexora::render {

struct alignas(16) RibbonUniforms {
  std::array<std::array<float, 4>, 4> planes{};  // active clip planes, unused zero
  // plane count, cap flag, extra flag, tube mapping enabled
  std::array<std::uint32_t, 4> metadata{};
  std::array<float, 4> material{};      // roughness, specular, model, strength
  std::array<float, 4> presentation{};  // opacity, 0, 0, 0
  std::array<float, 4> tube_mapping{};  // the tube radius mapping when enabled
  // tube radius, 1 when the cartoon group binds the slot's posed vertices
  // at 4 (else 0, which caller meshes always write), 0, 0
  std::array<float, 4> tube{};

  // The record of a cartoon slot's representation.
  static RibbonUniforms from(const core::Representation& representation);
};

static_assert(sizeof(RibbonUniforms) == 144);
static_assert(offsetof(RibbonUniforms, planes) == 0);
static_assert(offsetof(RibbonUniforms, metadata) == 64);
static_assert(offsetof(RibbonUniforms, material) == 80);
static_assert(offsetof(RibbonUniforms, presentation) == 96);
static_assert(offsetof(RibbonUniforms, tube_mapping) == 112);
static_assert(offsetof(RibbonUniforms, tube) == 128);

}  // namespace vexora::render
