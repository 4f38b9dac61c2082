/*
 * Creates textures and their views for WebGpuDevice, and translates format indices and usage bits
 * into WebGPU values. create_texture works in a fixed order: clamp the extents, compute the byte
 * size, charge it to the memory account, then call WebGPU. The charge, the texture handle and the
 * translated settings all end up in the returned WebGpuTexture, so accounting and object travel
 * together.
 */
#include "vexora/webgpu/backend/texture.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "vexora/webgpu/backend/device.hpp"

namespace vexora::webgpu {

using gpu::GpuError;
using trevanix::core::err;

namespace {

struct FormatRow {
  WGPUTextureFormat format;
  std::uint32_t bytes_per_texel;
};

// A format's index is its position here, so reordering rows changes what a stored index means.
// Index 5, for example, is RGBA16Float at 8 bytes per texel.
constexpr FormatRow kFormats[kTextureFormatCount] = {
    {WGPUTextureFormat_RGBA8Unorm, 4},     {WGPUTextureFormat_RGBA8Snorm, 4},
    {WGPUTextureFormat_RGBA8UnormSrgb, 4}, {WGPUTextureFormat_BGRA8Unorm, 4},
    {WGPUTextureFormat_BGRA8UnormSrgb, 4}, {WGPUTextureFormat_RGBA16Float, 8},
    {WGPUTextureFormat_RG16Float, 4},      {WGPUTextureFormat_RG32Float, 8},
    {WGPUTextureFormat_R8Unorm, 1},        {WGPUTextureFormat_R32Uint, 4},
    {WGPUTextureFormat_R32Float, 4},       {WGPUTextureFormat_Depth32Float, 4},
};

}  // namespace

WGPUTextureFormat wgpu_texture_format(std::uint8_t index) {
  return index < kTextureFormatCount ? kFormats[index].format : WGPUTextureFormat_Undefined;
}

std::uint32_t bytes_per_texel(std::uint8_t index) {
  return index < kTextureFormatCount ? kFormats[index].bytes_per_texel : 0;
}

WGPUTextureUsage wgpu_texture_usage(std::uint32_t usage) {
  static constexpr std::pair<std::uint32_t, WGPUTextureUsage> kTable[] = {
      {TextureUsage::RENDER_ATTACHMENT, WGPUTextureUsage_RenderAttachment},
      {TextureUsage::TEXTURE_BINDING, WGPUTextureUsage_TextureBinding},
      {TextureUsage::STORAGE_BINDING, WGPUTextureUsage_StorageBinding},
      {TextureUsage::COPY_SRC, WGPUTextureUsage_CopySrc},
      {TextureUsage::COPY_DST, WGPUTextureUsage_CopyDst},
  };
  WGPUTextureUsage mapped = WGPUTextureUsage_None;
  // Bits with no row in the table are dropped without an error.
  for (const auto& [bit, wgpu] : kTable) {
    if ((usage & bit) != 0) mapped |= wgpu;
  }
  return mapped;
}

gpu::GpuResult<WebGpuTexture> WebGpuDevice::create_texture(const TextureDesc& desc) const {
  // WebGPU rejects a zero extent, so 0 becomes 1: a 0x0x0 request is sized and created as 1x1x1.
  const WGPUExtent3D size{std::max(desc.width, 1u), std::max(desc.height, 1u),
                          std::max(desc.depth_or_layers, 1u)};
  std::uint64_t bytes = 0;
  // Each step returns true on overflow; without the check a wrapped product would charge far too
  // little. A 1024x1024 texture with one layer and 4 bytes per texel gives 4,194,304.
  if (__builtin_mul_overflow(std::uint64_t{size.width}, std::uint64_t{size.height}, &bytes) ||
      __builtin_mul_overflow(bytes, std::uint64_t{size.depthOrArrayLayers}, &bytes) ||
      __builtin_mul_overflow(bytes, std::uint64_t{bytes_per_texel(desc.format)}, &bytes)) {
    return err(GpuError::resource_limit(desc.label, std::numeric_limits<std::uint64_t>::max()));
  }
  // Charged before WebGPU is called, so a texture over the limit is refused without being created.
  if (!memory_->charge_texture(bytes)) {
    return err(GpuError::resource_limit(desc.label, memory_->limit_or_max()));
  }
  MemoryCharge charge(memory_, MemoryCharge::Kind::Texture, bytes);

  const WGPUTextureDimension dimension =
      desc.dimension == static_cast<std::uint8_t>(TextureDimension::D2) ? WGPUTextureDimension_2D
      : desc.dimension == static_cast<std::uint8_t>(TextureDimension::D3)
          ? WGPUTextureDimension_3D
          : WGPUTextureDimension_Undefined;
  const WGPUTextureFormat format = wgpu_texture_format(desc.format);
  const WGPUTextureUsage usage = wgpu_texture_usage(desc.usage);
  WGPUTextureDescriptor descriptor = WGPU_TEXTURE_DESCRIPTOR_INIT;
  descriptor.label = string_view_of(desc.label);
  descriptor.size = size;
  // One mip level and one sample, which is what the byte count above assumes.
  descriptor.mipLevelCount = 1;
  descriptor.sampleCount = 1;
  descriptor.dimension = dimension;
  descriptor.format = format;
  descriptor.usage = usage;
  descriptor.viewFormatCount = 0;
  Handle<WGPUTexture> texture(shared_library(),
                              library().wgpuDeviceCreateTexture(raw(), &descriptor));
  return WebGpuTexture(std::move(charge), DeviceObject<WGPUTexture>(errors_, std::move(texture)),
                       size, dimension, format, usage);
}

WebGpuTextureView WebGpuDevice::create_texture_view(const WebGpuTexture& texture) const {
  // A null descriptor asks for WebGPU's default view, which covers the whole texture.
  Handle<WGPUTextureView> view(shared_library(),
                               library().wgpuTextureCreateView(texture.raw(), nullptr));
  return WebGpuTextureView(DeviceObject<WGPUTextureView>(errors_, std::move(view)));
}

}  // namespace vexora::webgpu
