// DeviceErrors: what the WebGPU implementation reports outside every error
// scope (uncaptured errors, device loss), kept until the renderer asks through
// `check`. The two callbacks may run on any thread and touch nothing else.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vexora/gpu/device.hpp"
#include "webgpu.h"

namespace vexora::webgpu {

class DeviceErrors {
 public:
  static constexpr std::uint8_t kErrorPending = 1;
  static constexpr std::uint8_t kDeviceLost = 2;

  DeviceErrors() = default;
  DeviceErrors(const DeviceErrors&) = delete;
  DeviceErrors& operator=(const DeviceErrors&) = delete;

  // A pending error is reported once, before device loss; device loss is
  // reported by every check from then on. Without anything reported the check
  // needs no lock.
  gpu::GpuResult<void> check();

  // Installs both callbacks in the descriptor of the device request: WebGPU
  // takes them there, so the error state exists before the device does. The
  // caller keeps `errors` alive until the device is released.
  static void attach(WGPUDeviceDescriptor& descriptor, DeviceErrors& errors);

  // The callback bodies. An error whose text says its parent device is lost
  // is the loss itself: wgpu-native reports most uses of a lost device that
  // way instead of through the device-lost callback.
  void on_uncaptured_error(WGPUErrorType type, WGPUStringView message) noexcept;
  void on_device_lost() noexcept;

  // How many errors the implementation has reported so far, kept or dropped.
  // The implementation reports on the thread whose call failed, so a change
  // across one call says that call failed.
  std::uint64_t reported() const { return reported_.load(std::memory_order_acquire); }

  // The text of the last error reported, kept or not (the pending one is the
  // first); empty before any. A caller that saw `reported` move across one
  // of its calls reads why that call failed here.
  std::string latest_message();

  // Makes the lock unusable, as a holder failing inside it does (a message
  // that could not be stored). Every later check then reports it.
  void mark_unusable() noexcept;

  std::uint8_t flags() const { return flags_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  bool unusable_ = false;                    // guarded by mutex_
  std::optional<std::string> first_message_;  // guarded by mutex_
  std::string latest_message_;                // guarded by mutex_
  std::atomic<std::uint8_t> flags_{0};
  std::atomic<std::uint64_t> reported_{0};
};

// Whether an error text is wgpu's report that the device an object belongs to
// is lost ("Parent device is lost").
bool reports_lost_parent_device(std::string_view message);

}  // namespace vexora::webgpu
