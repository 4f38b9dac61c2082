// WebGpuQueue: the queue of an opened device with its two submission counters.
// Both counters are shared cells so that a late work-done callback never
// outlives the counter it raises.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "vexora/webgpu/backend/device_errors.hpp"
#include "vexora/webgpu/backend/handle.hpp"

namespace vexora::webgpu {

using SharedCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

class WebGpuQueue {
 public:
  // Counters start at 1 (next tracked submission) and 0 (nothing finished).
  WebGpuQueue(Handle<WGPUQueue> queue, std::shared_ptr<DeviceErrors> errors);

  WGPUQueue raw() const { return queue_.get(); }
  std::uint64_t next_submission() const { return next_submission_->load(); }
  std::uint64_t completed_submission() const { return completed_submission_->load(); }
  const SharedCounter& next_submission_counter() const { return next_submission_; }
  const SharedCounter& completed_submission_counter() const { return completed_submission_; }

 private:
  // Declared first so that it is dropped last: errors raised by queue work go
  // to the device's callbacks, which point at this state.
  std::shared_ptr<DeviceErrors> errors_;
  Handle<WGPUQueue> queue_;
  SharedCounter next_submission_;
  SharedCounter completed_submission_;
};

}  // namespace vexora::webgpu
