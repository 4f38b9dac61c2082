/*
 * Collects the errors and the device loss that WebGPU reports through callbacks, and hands them
 * out as results when `check` is called. The flags are atomic, so `check` takes no lock when
 * nothing is pending; the messages are guarded by the mutex.
 */
#include "vexora/webgpu/backend/device_errors.hpp"

#include "vexora/webgpu/backend/wgpu_library.hpp"

namespace vexora::webgpu {

namespace {

void uncaptured_error(WGPUDevice const*, WGPUErrorType type, WGPUStringView message,
                      void* userdata1, void*) {
  static_cast<DeviceErrors*>(userdata1)->on_uncaptured_error(type, message);
}

void device_lost(WGPUDevice const*, WGPUDeviceLostReason, WGPUStringView, void* userdata1,
                 void*) {
  static_cast<DeviceErrors*>(userdata1)->on_device_lost();
}

}  // namespace

// WebGPU keeps only the raw pointer, so `errors` must outlive any callback. The loss callback may
// come at any time, so its handler does no more than set an atomic bit.
void DeviceErrors::attach(WGPUDeviceDescriptor& descriptor, DeviceErrors& errors) {
  descriptor.uncapturedErrorCallbackInfo.callback = &uncaptured_error;
  descriptor.uncapturedErrorCallbackInfo.userdata1 = &errors;
  descriptor.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
  descriptor.deviceLostCallbackInfo.callback = &device_lost;
  descriptor.deviceLostCallbackInfo.userdata1 = &errors;
}

bool reports_lost_parent_device(std::string_view message) {
  return message.find("Parent device is lost") != std::string_view::npos;
}

// Counts each report, including those that turn out to mean a lost device, which set the lost flag
// and store no message.
void DeviceErrors::on_uncaptured_error(WGPUErrorType type, WGPUStringView message) noexcept {
  reported_.fetch_add(1, std::memory_order_acq_rel);
  if (type != WGPUErrorType_OutOfMemory && reports_lost_parent_device(text_of(message))) {
    on_device_lost();
    return;
  }
  std::lock_guard lock(mutex_);
  if (unusable_) return;  // the error is lost
  try {
    latest_message_ = type == WGPUErrorType_OutOfMemory ? std::string("Out of Memory")
                                                        : to_string(message);
    // The first message stays until `check` takes it. If A and then B arrive, `check` reports A
    // while `latest_message` gives B.
    if (!first_message_) first_message_ = latest_message_;
  } catch (...) {
    // Failing here leaves the state half-written; nothing may trust it again.
    first_message_.reset();
    latest_message_.clear();
    unusable_ = true;
    return;
  }
  // Set after the message is stored and still under the lock, so clearing the flag in `check`
  // cannot lose a newer message.
  flags_.fetch_or(kErrorPending, std::memory_order_acq_rel);
}

std::string DeviceErrors::latest_message() {
  std::lock_guard lock(mutex_);
  return latest_message_;
}

void DeviceErrors::on_device_lost() noexcept {
  flags_.fetch_or(kDeviceLost, std::memory_order_acq_rel);
}

void DeviceErrors::mark_unusable() noexcept {
  std::lock_guard lock(mutex_);
  unusable_ = true;
}

// An error comes before a loss: with both flags set, the first call returns the message and the
// next returns `device_lost`.
gpu::GpuResult<void> DeviceErrors::check() {
  const std::uint8_t seen = flags_.load(std::memory_order_acquire);
  if ((seen & kErrorPending) != 0) {
    std::optional<std::string> message;
    {
      std::lock_guard lock(mutex_);
      if (unusable_) {
        return trevanix::core::err(gpu::GpuError::runtime("GPU diagnostic state is unavailable"));
      }
      flags_.fetch_and(static_cast<std::uint8_t>(~kErrorPending), std::memory_order_acq_rel);
      message.swap(first_message_);
    }
    // Empty if another thread's `check` took the message first; the loss test below still applies.
    if (message) return trevanix::core::err(gpu::GpuError::runtime(std::move(*message)));
  }
  if ((seen & kDeviceLost) != 0) return trevanix::core::err(gpu::GpuError::device_lost());
  return {};
}

}  // namespace vexora::webgpu
