// WebGpuTexture, its default view and the texture descriptor. Textures have
// one mip level and one sample; there is no 1-D texture.
#pragma once

#include <cstdint>
#include <string>

#include "vexora/webgpu/backend/handle.hpp"
#include "vexora/webgpu/backend/memory_charge.hpp"
#include "vexora/webgpu/backend/texture_format.hpp"

namespace vexora::webgpu {

namespace TextureUsage {
inline constexpr std::uint32_t RENDER_ATTACHMENT = 1;
inline constexpr std::uint32_t TEXTURE_BINDING = 2;
inline constexpr std::uint32_t STORAGE_BINDING = 4;
inline constexpr std::uint32_t COPY_SRC = 8;
inline constexpr std::uint32_t COPY_DST = 16;
}  // namespace TextureUsage

// The WebGPU usage set of a TextureUsage set; other bits are ignored.
WGPUTextureUsage wgpu_texture_usage(std::uint32_t usage);

enum class TextureDimension : std::uint8_t { D2 = 0, D3 = 1 };

struct TextureDesc {
  std::string label;
  std::uint32_t width = 1;            // 0 is raised to 1
  std::uint32_t height = 1;           // 0 is raised to 1
  std::uint32_t depth_or_layers = 1;  // depth of a 3-D texture, layers of a 2-D one; 0 -> 1
  std::uint32_t usage = 0;            // TextureUsage bits
  std::uint8_t format = 0;            // TextureFormat index
  std::uint8_t dimension = 0;         // TextureDimension
};

class WebGpuTexture {
 public:
  WebGpuTexture(MemoryCharge charge, DeviceObject<WGPUTexture> texture, WGPUExtent3D size,
                WGPUTextureDimension dimension, WGPUTextureFormat format, WGPUTextureUsage usage)
      : charge_(std::move(charge)),
        texture_(std::move(texture)),
        size_(size),
        dimension_(dimension),
        format_(format),
        usage_(usage) {}

  WGPUTexture raw() const { return texture_.raw(); }
  const WgpuLibrary& library() const { return texture_.library(); }
  const std::shared_ptr<DeviceErrors>& errors() const { return texture_.errors(); }
  std::uint64_t charged_bytes() const { return charge_.bytes(); }
  // The size after the raise to 1.
  const WGPUExtent3D& size() const { return size_; }
  std::uint32_t mip_level_count() const { return 1; }
  std::uint32_t sample_count() const { return 1; }
  WGPUTextureDimension dimension() const { return dimension_; }
  WGPUTextureFormat format() const { return format_; }
  WGPUTextureUsage usage() const { return usage_; }

 private:
  MemoryCharge charge_;
  DeviceObject<WGPUTexture> texture_;
  WGPUExtent3D size_;
  WGPUTextureDimension dimension_;
  WGPUTextureFormat format_;
  WGPUTextureUsage usage_;
};

// The default view of a whole texture; the implementation keeps the texture
// alive while the view lives.
class WebGpuTextureView {
 public:
  explicit WebGpuTextureView(DeviceObject<WGPUTextureView> view) : view_(std::move(view)) {}
  WGPUTextureView raw() const { return view_.raw(); }

 private:
  DeviceObject<WGPUTextureView> view_;
};

}  // namespace vexora::webgpu
