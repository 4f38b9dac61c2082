// Bind-group layouts and bind groups: the program's small records and the
// WebGPU objects they make. Neither can fail at this level: a mismatch goes to
// the device's uncaptured-error channel and an invalid handle comes back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "vexora/webgpu/backend/buffer.hpp"
#include "vexora/webgpu/backend/texture.hpp"

namespace vexora::webgpu {

using WebGpuBindGroupLayout = DeviceObject<WGPUBindGroupLayout>;
using WebGpuBindGroup = DeviceObject<WGPUBindGroup>;
// Samplers are made by the passes that sample; bind groups only reference them.
using WebGpuSampler = DeviceObject<WGPUSampler>;

namespace ShaderStage {
inline constexpr std::uint32_t VERTEX = 1;
inline constexpr std::uint32_t FRAGMENT = 2;
inline constexpr std::uint32_t COMPUTE = 4;
}  // namespace ShaderStage

enum class BindingKind : std::uint8_t {
  UniformBuffer = 0,     // var<uniform>
  StorageBuffer = 1,     // param bit 0: read-only
  Texture2d = 2,         // param bit 0: float (filterable), else uint
  Texture3dFloat = 3,    // param bit 0: filterable, else unfilterable float
  Texture3dUint = 4,     //
  StorageTexture3d = 5,  // param: TextureFormat index; write-only
  DepthTexture2d = 6,    //
  Sampler = 7,           // param 1: comparison, 0: filtering
};

struct BindGroupLayoutEntry {
  std::uint32_t binding = 0;
  std::uint32_t visibility = 0;  // ShaderStage bits; higher bits are ignored
  std::uint8_t kind = 0;         // BindingKind
  std::uint8_t param = 0;

  friend bool operator==(const BindGroupLayoutEntry&, const BindGroupLayoutEntry&) = default;
};

struct BindGroupLayoutDesc {
  std::string label;  // by convention begins with the group index: "group1: ..."
  std::vector<BindGroupLayoutEntry> entries;
};

// The WebGPU layout entry of one entry. A kind or sampler parameter outside
// the table gives an entry with no binding type, which the implementation
// refuses through the uncaptured-error channel.
WGPUBindGroupLayoutEntry wgpu_layout_entry(const BindGroupLayoutEntry& entry);

// The resources of a bind-group entry; the variant index is the tag.
struct BufferBinding {  // the whole buffer
  std::reference_wrapper<const WebGpuBuffer> buffer;
};
struct BufferRangeBinding {
  std::reference_wrapper<const WebGpuBuffer> buffer;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // 0 = to the end of the buffer
};
struct TextureViewBinding {
  std::reference_wrapper<const WebGpuTextureView> view;
};
struct SamplerBinding {
  std::reference_wrapper<const WebGpuSampler> sampler;
};
using BindResource =
    std::variant<BufferBinding, BufferRangeBinding, TextureViewBinding, SamplerBinding>;

struct BindGroupEntry {
  std::uint32_t binding = 0;
  BindResource resource;
};

struct BindGroupDesc {
  std::string label;
  std::reference_wrapper<const WebGpuBindGroupLayout> layout;
  std::vector<BindGroupEntry> entries;
};

// The WebGPU entry of one bind-group entry.
WGPUBindGroupEntry wgpu_bind_group_entry(const BindGroupEntry& entry);

}  // namespace vexora::webgpu
