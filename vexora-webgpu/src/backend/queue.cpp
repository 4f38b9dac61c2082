#include "vexora/webgpu/backend/queue.hpp"

namespace vexora::webgpu {

WebGpuQueue::WebGpuQueue(Handle<WGPUQueue> queue, std::shared_ptr<DeviceErrors> errors)
    : errors_(std::move(errors)),
      queue_(std::move(queue)),
      next_submission_(std::make_shared<std::atomic<std::uint64_t>>(1)),
      completed_submission_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

}  // namespace vexora::webgpu
