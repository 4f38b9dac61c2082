// Handle<T>: an owned WebGPU object. Dropping it releases the object through
// the library that made it; the library reference keeps the table reachable.
#pragma once

#include <utility>

#include "vexora/webgpu/backend/wgpu_library.hpp"

namespace vexora::webgpu {

template <class T>
struct Release;

#define VX_WGPU_RELEASE(Type, function)                                     \
  template <>                                                               \
  struct Release<Type> {                                                    \
    static void apply(const WgpuLibrary& library, Type object) { library.function(object); } \
  };
VX_WGPU_RELEASE(WGPUInstance, wgpuInstanceRelease)
VX_WGPU_RELEASE(WGPUAdapter, wgpuAdapterRelease)
VX_WGPU_RELEASE(WGPUDevice, wgpuDeviceRelease)
VX_WGPU_RELEASE(WGPUQueue, wgpuQueueRelease)
VX_WGPU_RELEASE(WGPUSurface, wgpuSurfaceRelease)
VX_WGPU_RELEASE(WGPUBuffer, wgpuBufferRelease)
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

}  // namespace vexora::webgpu
