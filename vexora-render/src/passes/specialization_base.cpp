#include "vexora/render/passes/specialization_base.hpp"

#include "vexora/render/passes/registry.hpp"
#include "vexora/render/shaders/shader_library.hpp"

namespace vexora::render {

namespace {

constexpr std::array<std::uint8_t, 1> kOcclusionFormats{transient_format::Rgba8Unorm};

}  // namespace

std::span<const SpecializationBase> stand_in_specialization_bases() {
  static const std::array<SpecializationBase, 3> bases{{
      {0, "sphere impostors generated", "specialized sphere impostors",
       shaders::file("geometry_sphere.wgsl"), "vs_sphere_opaque", "fs_sphere",
       {kPerFrameLayout, 0, kPerRepresentationLayout, 0}, 3, kGbufferFormats, true, true, 0},
      {5, "cartoon generated", "specialized cartoon ribbons",
       shaders::file("ribbon/geometry_cartoon.wgsl"), "vs_cartoon", "fs_cartoon",
       {kPerFrameLayout, 0, kCartoonRepresentationLayout, 0}, 3, kGbufferFormats, true, true, 0},
      {11, "quality_ao generated", "progressive molecular ray-traced occlusion",
       shaders::file("quality/ambient_occlusion.wgsl"), "vs_fullscreen", "fs_quality_ao",
       {kPerFrameLayout, 0, kQualityTracingLayout, 0}, 3, kOcclusionFormats, false, false, 0,
       blend_mode::kMultiplicative, 1, frame_inputs::kAmbientOcclusion},
  }};
  return bases;
}

}  // namespace vexora::render
