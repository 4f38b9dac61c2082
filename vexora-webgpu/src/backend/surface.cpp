/*
 * Picks a surface's format and alpha mode, gives a texture format its index number, and keeps the
 * configuration that WebGpuSurface hands back to WebGPU whenever the size changes.
 */
#include "vexora/webgpu/backend/surface.hpp"

namespace vexora::webgpu {

SurfaceChoice choose_surface_format(std::span<const WGPUTextureFormat> formats,
                                    std::span<const WGPUCompositeAlphaMode> alpha_modes) {
  if (formats.empty() || alpha_modes.empty()) return SurfaceChoice{};
  return SurfaceChoice{formats.front(), alpha_modes.front()};
}

// The numbers are positions in kFormats in texture.cpp; the default, 3, is the slot of BGRA8Unorm
// there.
std::uint32_t surface_format_index(WGPUTextureFormat format) {
  switch (format) {
    case WGPUTextureFormat_RGBA8Unorm:
      return 0;
    case WGPUTextureFormat_RGBA8UnormSrgb:
      return 2;
    case WGPUTextureFormat_BGRA8UnormSrgb:
      return 4;
    default:
      return 3;
  }
}

WebGpuSurface::WebGpuSurface(Handle<WGPUSurface> surface, WGPUSurfaceConfiguration configuration)
    : surface_(std::move(surface)), configuration_(configuration) {}

void WebGpuSurface::resize(std::uint32_t width, std::uint32_t height) {
  configuration_.width = width;
  configuration_.height = height;
  surface_.library().wgpuSurfaceConfigure(surface_.get(), &configuration_);
}

}  // namespace vexora::webgpu
