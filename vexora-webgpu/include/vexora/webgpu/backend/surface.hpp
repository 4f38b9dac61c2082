// WebGpuSurface: the presentation surface made when a window is given to
// opening. Every renderer is off-screen, so this path exists for windowing
// callers only; it is configured at 1 x 1 and left to them afterwards.
#pragma once

#include <cstdint>
#include <span>

#include "vexora/webgpu/backend/handle.hpp"

namespace vexora::webgpu {

struct SurfaceChoice {
  WGPUTextureFormat format = WGPUTextureFormat_BGRA8Unorm;
  WGPUCompositeAlphaMode alpha_mode = WGPUCompositeAlphaMode_Auto;

  friend bool operator==(const SurfaceChoice&, const SurfaceChoice&) = default;
};

// The first reported format and alpha mode; bgra8unorm and automatic alpha,
// together, when either list is empty.
SurfaceChoice choose_surface_format(std::span<const WGPUTextureFormat> formats,
                                    std::span<const WGPUCompositeAlphaMode> alpha_modes);

// The surface format as a texture format index: rgba8unorm 0, rgba8unorm-srgb
// 2, bgra8unorm-srgb 4, everything else 3 (bgra8unorm).
std::uint32_t surface_format_index(WGPUTextureFormat format);

class WebGpuSurface {
 public:
  WebGpuSurface(Handle<WGPUSurface> surface, WGPUSurfaceConfiguration configuration);

  WGPUSurface raw() const { return surface_.get(); }
  const WGPUSurfaceConfiguration& configuration() const { return configuration_; }
  std::uint32_t width() const { return configuration_.width; }
  std::uint32_t height() const { return configuration_.height; }
  std::uint32_t format_index() const { return surface_format_index(configuration_.format); }
  // Configures the surface again at this size, keeping format, usage, alpha
  // and present mode.
  void resize(std::uint32_t width, std::uint32_t height);

 private:
  Handle<WGPUSurface> surface_;
  WGPUSurfaceConfiguration configuration_;
};

}  // namespace vexora::webgpu
