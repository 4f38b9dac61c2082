// The one lavapipe device of this test binary, opened on first use.
#pragma once

#include "vexora/webgpu/backend/device.hpp"

namespace vexora::webgpu::testing {

const SharedWgpuLibrary& library();

// The shared device; opening failures fail the calling test.
gpu::OpenedDevice<WebGpuDevice>& device();

// Hands the shared device to a test that ends it (the next user reopens), so
// that at most one device is alive at a time.
gpu::OpenedDevice<WebGpuDevice> take_device();

// Closes the shared device when it is open, for a test that opens a device
// of its own (the next user of the shared device reopens it).
void close_device();

// Closes the shared device and opens one with `options` for the caller alone
// (the next user of the shared device reopens it).
gpu::OpenedDevice<WebGpuDevice> open_device(const gpu::DeviceOpenOptions& options);

}  // namespace vexora::webgpu::testing
