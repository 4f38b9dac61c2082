// TextureFormat: the twelve formats the renderer uses. Descriptors, layouts
// and colour targets carry the index; the bytes per texel drive the memory
// charge of a texture.
#pragma once

#include <cstdint>

#include "webgpu.h"

namespace vexora::webgpu {

enum class TextureFormat : std::uint8_t {
  Rgba8Unorm = 0,
  Rgba8Snorm = 1,
  Rgba8UnormSrgb = 2,
  Bgra8Unorm = 3,
  Bgra8UnormSrgb = 4,
  Rgba16Float = 5,
  Rg16Float = 6,
  Rg32Float = 7,
  R8Unorm = 8,
  R32Uint = 9,
  R32Float = 10,
  Depth32Float = 11,
};

inline constexpr std::uint8_t kTextureFormatCount = 12;

// The WebGPU format of an index; an index outside the table gives the
// undefined format, which the implementation refuses wherever it is used.
WGPUTextureFormat wgpu_texture_format(std::uint8_t index);
// Bytes per texel of an index; 0 outside the table (such a texture is refused
// by the implementation, and charging it nothing keeps the counters honest).
std::uint32_t bytes_per_texel(std::uint8_t index);

constexpr std::uint8_t index_of(TextureFormat format) { return static_cast<std::uint8_t>(format); }

}  // namespace vexora::webgpu
