// Handle<T>: an owned WebGPU object. Dropping it releases the object through
// the library that made it; the library reference keeps the table reachable.
#pragma once

#include <memory>
#include <utility>

#include "vexora/webgpu/backend/wgpu_library.hpp"

namespace vexora::webgpu {

template <class T>
struct Release;

#define VX_WGPU_RELEASE(Type, function)                                                      \
  template <>                                                                                \
  struct Release<Type> {                                                                     \
    static void apply(const WgpuLibrary& library, Type object) { library.function(object); } \
  };
VX_WGPU_RELEASE(WGPUInstance, wgpuInstanceRelease)
VX_WGPU_RELEASE(WGPUAdapter, wgpuAdapterRelease)
VX_WGPU_RELEASE(WGPUDevice, wgpuDeviceRelease)
VX_WGPU_RELEASE(WGPUQueue, wgpuQueueRelease)
VX_WGPU_RELEASE(WGPUSurface, wgpuSurfaceRelease)
VX_WGPU_RELEASE(WGPUBuffer, wgpuBufferRelease)
VX_WGPU_RELEASE(WGPUTexture, wgpuTextureRelease)
VX_WGPU_RELEASE(WGPUTextureView, wgpuTextureViewRelease)
VX_WGPU_RELEASE(WGPUSampler, wgpuSamplerRelease)
VX_WGPU_RELEASE(WGPUShaderModule, wgpuShaderModuleRelease)
VX_WGPU_RELEASE(WGPUBindGroupLayout, wgpuBindGroupLayoutRelease)
VX_WGPU_RELEASE(WGPUBindGroup, wgpuBindGroupRelease)
VX_WGPU_RELEASE(WGPUPipelineLayout, wgpuPipelineLayoutRelease)
VX_WGPU_RELEASE(WGPURenderPipeline, wgpuRenderPipelineRelease)
VX_WGPU_RELEASE(WGPUComputePipeline, wgpuComputePipelineRelease)
VX_WGPU_RELEASE(WGPUQuerySet, wgpuQuerySetRelease)
VX_WGPU_RELEASE(WGPUCommandEncoder, wgpuCommandEncoderRelease)
VX_WGPU_RELEASE(WGPUCommandBuffer, wgpuCommandBufferRelease)
VX_WGPU_RELEASE(WGPUComputePassEncoder, wgpuComputePassEncoderRelease)
VX_WGPU_RELEASE(WGPURenderPassEncoder, wgpuRenderPassEncoderRelease)
#undef VX_WGPU_RELEASE

template <class T>
class Handle {
 public:
  Handle() = default;
  Handle(SharedWgpuLibrary library, T object) : library_(std::move(library)), object_(object) {}
  Handle(Handle&& other) noexcept
      : library_(std::move(other.library_)), object_(std::exchange(other.object_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      library_ = std::move(other.library_);
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  T get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  const WgpuLibrary& library() const { return *library_; }
  const SharedWgpuLibrary& shared_library() const { return library_; }

  void reset() {
    if (object_ != nullptr) Release<T>::apply(*library_, std::exchange(object_, nullptr));
  }

 private:
  SharedWgpuLibrary library_;
  T object_ = nullptr;
};

class DeviceErrors;

// An object of a device. It holds the device's error state too: the
// implementation keeps its device alive while any of the device's objects
// lives, and errors raised for them reach callbacks that point at that state,
// so the state must not go before the object.
template <class T>
class DeviceObject {
 public:
  DeviceObject() = default;
  DeviceObject(std::shared_ptr<DeviceErrors> errors, Handle<T> handle)
      : errors_(std::move(errors)), handle_(std::move(handle)) {}

  T raw() const { return handle_.get(); }
  explicit operator bool() const { return static_cast<bool>(handle_); }
  const WgpuLibrary& library() const { return handle_.library(); }
  const SharedWgpuLibrary& shared_library() const { return handle_.shared_library(); }
  const std::shared_ptr<DeviceErrors>& errors() const { return errors_; }

 private:
  std::shared_ptr<DeviceErrors> errors_;  // declared first: dropped last
  Handle<T> handle_;
};

}  // namespace vexora::webgpu
