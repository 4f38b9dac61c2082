/*
 * Holds the loaded WebGPU library and the shared test device in function-local statics. device()
 * fills slot() when it is empty; take_device, close_device and open_device empty it, which leaves
 * earlier references from device() dangling. If loading or opening fails, the test is marked
 * failed and the process aborts, so no caller sees an error result.
 */
#include "test_device.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace vexora::webgpu::testing {

const SharedWgpuLibrary& library() {
  static const SharedWgpuLibrary loaded = [] {
    auto result = WgpuLibrary::load(VX_WGPU_NATIVE_LIBRARY);
    if (!result.ok()) {
      ADD_FAILURE() << result.error().text();
      std::abort();
    }
    return std::move(result).value();
  }();
  return loaded;
}

namespace {
std::optional<gpu::OpenedDevice<WebGpuDevice>>& slot() {
  static std::optional<gpu::OpenedDevice<WebGpuDevice>> opened;
  return opened;
}
}  // namespace

gpu::OpenedDevice<WebGpuDevice>& device() {
  auto& opened = slot();
  if (!opened) {
    auto result = WebGpuDevice::open_blocking(library(), gpu::DeviceOpenOptions{});
    if (!result.ok()) {
      ADD_FAILURE() << result.error().text();
      std::abort();
    }
    opened.emplace(std::move(result).value());
  }
  return *opened;
}

gpu::OpenedDevice<WebGpuDevice> take_device() {
  // Fills the slot if needed, so the dereference below is valid.
  device();
  gpu::OpenedDevice<WebGpuDevice> taken = std::move(*slot());
  // Moving the value out leaves the optional engaged; without the reset device() would hand out
  // the moved-from object.
  slot().reset();
  return taken;
}

void close_device() { slot().reset(); }

gpu::OpenedDevice<WebGpuDevice> open_device(const gpu::DeviceOpenOptions& options) {
  slot().reset();
  auto result = WebGpuDevice::open_blocking(library(), options);
  if (!result.ok()) {
    ADD_FAILURE() << result.error().text();
    std::abort();
  }
  return std::move(result).value();
}

}  // namespace vexora::webgpu::testing
