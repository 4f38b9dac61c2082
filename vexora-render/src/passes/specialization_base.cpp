#include "vexora/render/passes/specialization_base.hpp"

#include "vexora/render/shaders/shader_library.hpp"

namespace vexora::render {

std::span<const SpecializationBase> stand_in_specialization_bases() {
  static const std::array<SpecializationBase, 2> bases{{
      {0, "sphere impostors generated", "specialized sphere impostors",
       shaders::file("geometry_sphere.wgsl"), "vs_sphere_opaque", "fs_sphere",
       {kPerFrameLayout, 0, kPerRepresentationLayout, 0}, 3, kGbufferFormats, true, true, 0},
      {5, "cartoon generated", "specialized cartoon ribbons",
       shaders::file("ribbon/geometry_cartoon.wgsl"), "vs_cartoon", "fs_cartoon",
       {kPerFrameLayout, 0, kCartoonRepresentationLayout, 0}, 3, kGbufferFormats, true, true, 0},
  }};
  return bases;
}

}  // namespace vexora::render
