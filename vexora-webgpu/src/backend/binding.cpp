/*
 * Translates the backend's binding descriptions into WebGPU structures and creates bind group
 * layouts, bind groups and the filtering sampler from them. Two free functions convert one entry
 * at a time; the device methods gather the results in a local vector that the descriptor points
 * into during the create call. Nothing is validated here and no error is returned: the created
 * objects carry the device's shared error state instead.
 */
#include "vexora/webgpu/backend/binding.hpp"

#include <vector>

#include "vexora/webgpu/backend/device.hpp"

namespace vexora::webgpu {

// Starts from the initialiser and fills in only the member that belongs to the entry's kind. A
// kind outside the switch leaves every resource member as initialised.
WGPUBindGroupLayoutEntry wgpu_layout_entry(const BindGroupLayoutEntry& entry) {
  WGPUBindGroupLayoutEntry out = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
  out.binding = entry.binding;
  // Bits outside the three stages are dropped. The rest are passed on untranslated, so the
  // ShaderStage constants must have the values of WebGPU's own stage bits.
  out.visibility =
      entry.visibility & (ShaderStage::VERTEX | ShaderStage::FRAGMENT | ShaderStage::COMPUTE);
  out.bindingArraySize = 0;
  // The meaning of param depends on the kind: bit 0 selects read-only for storage buffers and a
  // filterable float type for sampled textures, whereas storage textures and samplers read the
  // whole value.
  const bool bit0 = (entry.param & 1) != 0;
  auto texture = [&out](WGPUTextureViewDimension dimension, WGPUTextureSampleType sample_type) {
    out.texture.viewDimension = dimension;
    out.texture.sampleType = sample_type;
    // Textures of this backend have one sample, so no layout asks for a multisampled one.
    out.texture.multisampled = 0;
  };
  switch (static_cast<BindingKind>(entry.kind)) {
    case BindingKind::UniformBuffer:
      out.buffer.type = WGPUBufferBindingType_Uniform;
      break;
    case BindingKind::StorageBuffer:
      out.buffer.type =
          bit0 ? WGPUBufferBindingType_ReadOnlyStorage : WGPUBufferBindingType_Storage;
      break;
    case BindingKind::Texture2d:
      texture(WGPUTextureViewDimension_2D,
              bit0 ? WGPUTextureSampleType_Float : WGPUTextureSampleType_Uint);
      break;
    case BindingKind::Texture3dFloat:
      texture(WGPUTextureViewDimension_3D,
              bit0 ? WGPUTextureSampleType_Float : WGPUTextureSampleType_UnfilterableFloat);
      break;
    case BindingKind::Texture3dUint:
      texture(WGPUTextureViewDimension_3D, WGPUTextureSampleType_Uint);
      break;
    case BindingKind::StorageTexture3d:
      out.storageTexture.access = WGPUStorageTextureAccess_WriteOnly;
      // Here param is a TextureFormat index: 5 gives rgba16float. An index outside the table gives
      // the undefined format, which the implementation refuses.
      out.storageTexture.format = wgpu_texture_format(entry.param);
      out.storageTexture.viewDimension = WGPUTextureViewDimension_3D;
      break;
    case BindingKind::DepthTexture2d:
      texture(WGPUTextureViewDimension_2D, WGPUTextureSampleType_Depth);
      break;
    case BindingKind::Sampler:
      // The whole value is compared, not just bit 0, so a param of 2 or more leaves the sampler
      // type as initialised.
      if (entry.param == 1) {
        out.sampler.type = WGPUSamplerBindingType_Comparison;
      } else if (entry.param == 0) {
        out.sampler.type = WGPUSamplerBindingType_Filtering;
      }
      break;
  }
  return out;
}

// The case numbers are positions in the resource variant: whole buffer, buffer range, texture
// view, sampler. Reordering its alternatives means changing this switch too. Only raw handles are
// copied, so the resources must stay alive until the bind group has been created.
WGPUBindGroupEntry wgpu_bind_group_entry(const BindGroupEntry& entry) {
  WGPUBindGroupEntry out = WGPU_BIND_GROUP_ENTRY_INIT;
  out.binding = entry.binding;
  switch (entry.resource.index()) {
    case 0:
      out.buffer = std::get<0>(entry.resource).buffer.get().raw();
      out.offset = 0;
      out.size = WGPU_WHOLE_SIZE;
      break;
    case 1: {
      const BufferRangeBinding& range = std::get<1>(entry.resource);
      out.buffer = range.buffer.get().raw();
      out.offset = range.offset;
      // Size 0 stands for the rest of the buffer. For a 1024-byte buffer, offset 256 with size 0
      // binds the last 768 bytes, and with size 128 it binds bytes 256 to 383.
      out.size = range.size == 0 ? WGPU_WHOLE_SIZE : range.size;
      break;
    }
    case 2:
      out.textureView = std::get<2>(entry.resource).view.get().raw();
      break;
    case 3:
      out.sampler = std::get<3>(entry.resource).sampler.get().raw();
      break;
  }
  return out;
}

WebGpuBindGroupLayout WebGpuDevice::create_bind_group_layout(
    const BindGroupLayoutDesc& desc) const {
  std::vector<WGPUBindGroupLayoutEntry> entries;
  entries.reserve(desc.entries.size());
  for (const BindGroupLayoutEntry& entry : desc.entries)
    entries.push_back(wgpu_layout_entry(entry));
  WGPUBindGroupLayoutDescriptor descriptor = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
  descriptor.label = string_view_of(desc.label);
  descriptor.entryCount = entries.size();
  // Taken only after the vector is complete, because growing it could move the entries and leave
  // this pointer dangling.
  descriptor.entries = entries.data();
  return WebGpuBindGroupLayout(
      errors_,
      Handle<WGPUBindGroupLayout>(shared_library(),
                                  library().wgpuDeviceCreateBindGroupLayout(raw(), &descriptor)));
}

// Coordinates outside the texture take the edge texel instead of wrapping round. No compare
// function is set, so this sampler suits a Sampler layout entry with param 0, not 1. The mipmap
// filter keeps its default, as textures have a single level.
WebGpuSampler WebGpuDevice::create_filtering_sampler(const std::string& label) const {
  WGPUSamplerDescriptor descriptor = WGPU_SAMPLER_DESCRIPTOR_INIT;
  descriptor.label = string_view_of(label);
  descriptor.addressModeU = WGPUAddressMode_ClampToEdge;
  descriptor.addressModeV = WGPUAddressMode_ClampToEdge;
  descriptor.addressModeW = WGPUAddressMode_ClampToEdge;
  descriptor.magFilter = WGPUFilterMode_Linear;
  descriptor.minFilter = WGPUFilterMode_Linear;
  return WebGpuSampler(errors_, Handle<WGPUSampler>(shared_library(),
                                                    library().wgpuDeviceCreateSampler(
                                                        raw(), &descriptor)));
}

// The entries are not compared with the layout here; a mismatch is left for the implementation to
// report.
WebGpuBindGroup WebGpuDevice::create_bind_group(const BindGroupDesc& desc) const {
  std::vector<WGPUBindGroupEntry> entries;
  entries.reserve(desc.entries.size());
  for (const BindGroupEntry& entry : desc.entries) entries.push_back(wgpu_bind_group_entry(entry));
  WGPUBindGroupDescriptor descriptor = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  descriptor.label = string_view_of(desc.label);
  descriptor.layout = desc.layout.get().raw();
  descriptor.entryCount = entries.size();
  descriptor.entries = entries.data();
  return WebGpuBindGroup(
      errors_, Handle<WGPUBindGroup>(shared_library(),
                                     library().wgpuDeviceCreateBindGroup(raw(), &descriptor)));
}

}  // namespace vexora::webgpu
