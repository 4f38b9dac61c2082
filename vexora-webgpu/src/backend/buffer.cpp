/*
 * Creates GPU buffers for a device while holding each one to the device's size limits and to a
 * memory budget. The size is checked first, then the budget is charged, and only then is WebGPU
 * called. The charge moves into the finished buffer along with its handle. Usage flags are
 * translated to WebGPU's own bits on the way.
 */
#include "vexora/webgpu/backend/buffer.hpp"

#include <algorithm>
#include <utility>

#include "vexora/webgpu/backend/device.hpp"

namespace vexora::webgpu {

using gpu::GpuError;
using trevanix::core::err;

// Bits without a row in the table are dropped, so a new usage flag needs a row here. VERTEX |
// COPY_DST matches two rows and gives Vertex | CopyDst, while 0 gives None.
WGPUBufferUsage wgpu_buffer_usage(std::uint32_t usage) {
  static constexpr std::pair<std::uint32_t, WGPUBufferUsage> kTable[] = {
      {BufferUsage::VERTEX, WGPUBufferUsage_Vertex},
      {BufferUsage::INDEX, WGPUBufferUsage_Index},
      {BufferUsage::UNIFORM, WGPUBufferUsage_Uniform},
      {BufferUsage::STORAGE, WGPUBufferUsage_Storage},
      {BufferUsage::INDIRECT, WGPUBufferUsage_Indirect},
      {BufferUsage::COPY_SRC, WGPUBufferUsage_CopySrc},
      {BufferUsage::COPY_DST, WGPUBufferUsage_CopyDst},
      {BufferUsage::MAP_READ, WGPUBufferUsage_MapRead},
      {BufferUsage::QUERY_RESOLVE, WGPUBufferUsage_QueryResolve},
  };
  WGPUBufferUsage mapped = WGPUBufferUsage_None;
  for (const auto& [bit, wgpu] : kTable) {
    if ((usage & bit) != 0) mapped |= wgpu;
  }
  return mapped;
}

gpu::GpuResult<WebGpuBuffer> WebGpuDevice::create_buffer(const BufferDesc& desc) const {
  // A storage buffer is always bound whole, so its binding limit caps it.
  const std::uint64_t device_limit =
      (desc.usage & BufferUsage::STORAGE) != 0
          ? std::min(max_buffer_size_, max_storage_buffer_binding_size_)
          : max_buffer_size_;
  // A size equal to the limit still passes.
  if (desc.size > device_limit) return err(GpuError::resource_limit(desc.label, device_limit));
  if (!memory_->charge_buffer(desc.size)) {
    return err(GpuError::resource_limit(desc.label, memory_->limit_or_max()));
  }
  // Takes charge of the amount booked just above, so it must come after the successful
  // `charge_buffer`.
  MemoryCharge charge(memory_, MemoryCharge::Kind::Buffer, desc.size);

  const WGPUBufferUsage usage = wgpu_buffer_usage(desc.usage);
  WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
  descriptor.label = string_view_of(desc.label);
  descriptor.size = desc.size;
  descriptor.usage = usage;
  descriptor.mappedAtCreation = 0;
  Handle<WGPUBuffer> buffer(shared_library(), library().wgpuDeviceCreateBuffer(raw(), &descriptor));
  return WebGpuBuffer(DeviceObject<WGPUBuffer>(errors_, std::move(buffer)), desc.size, usage,
                      std::move(charge));
}

}  // namespace vexora::webgpu
