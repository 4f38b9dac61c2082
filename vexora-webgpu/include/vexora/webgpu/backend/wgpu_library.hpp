// WgpuLibrary: the WebGPU implementation (wgpu-native) loaded at run time from
// a file path, with a table of the C functions this backend calls. Nothing
// links the library: the Python package finds it inside the installed `wgpu`
// package when it loads, the tests use the path found at build time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vexora/gpu/device.hpp"
#include "wgpu.h"

namespace vexora::webgpu {

// The release of wgpu-native whose headers this backend is compiled against
// (29.0.1.1). Structures cross the boundary by layout, so another release is
// refused at load time.
inline constexpr std::uint32_t kWgpuNativeVersion = 0x1D000101;

// Every entry point the backend uses. Adding a call means adding its name here.
#define VX_WGPU_FUNCTIONS(X)                  \
  X(wgpuGetVersion)                           \
  X(wgpuCreateInstance)                       \
  X(wgpuInstanceRelease)                      \
  X(wgpuInstanceProcessEvents)                \
  X(wgpuInstanceRequestAdapter)               \
  X(wgpuInstanceCreateSurface)                \
  X(wgpuAdapterGetInfo)                       \
  X(wgpuAdapterInfoFreeMembers)               \
  X(wgpuAdapterGetLimits)                     \
  X(wgpuAdapterHasFeature)                    \
  X(wgpuAdapterRequestDevice)                 \
  X(wgpuAdapterRelease)                       \
  X(wgpuDeviceGetLimits)                      \
  X(wgpuDeviceHasFeature)                     \
  X(wgpuDeviceGetQueue)                       \
  X(wgpuDevicePoll)                           \
  X(wgpuDeviceDestroy)                        \
  X(wgpuDeviceRelease)                        \
  X(wgpuDeviceAddRef)                         \
  X(wgpuInstanceAddRef)                       \
  X(wgpuDeviceCreateBuffer)                   \
  X(wgpuDeviceCreateTexture)                  \
  X(wgpuDeviceCreateSampler)                  \
  X(wgpuDeviceCreateShaderModuleTrusted)      \
  X(wgpuDeviceCreateBindGroupLayout)          \
  X(wgpuDeviceCreateBindGroup)                \
  X(wgpuDeviceCreatePipelineLayout)           \
  X(wgpuDeviceCreateRenderPipeline)           \
  X(wgpuDeviceCreateComputePipeline)          \
  X(wgpuDeviceCreateQuerySet)                 \
  X(wgpuDeviceCreateCommandEncoder)           \
  X(wgpuDevicePushErrorScope)                 \
  X(wgpuDevicePopErrorScope)                  \
  X(wgpuBufferAddRef)                         \
  X(wgpuBufferMapAsync)                       \
  X(wgpuBufferGetConstMappedRange)            \
  X(wgpuBufferUnmap)                          \
  X(wgpuBufferRelease)                        \
  X(wgpuTextureCreateView)                    \
  X(wgpuTextureRelease)                       \
  X(wgpuTextureViewRelease)                   \
  X(wgpuSamplerRelease)                       \
  X(wgpuShaderModuleAddRef)                   \
  X(wgpuShaderModuleRelease)                  \
  X(wgpuBindGroupLayoutRelease)               \
  X(wgpuBindGroupRelease)                     \
  X(wgpuPipelineLayoutRelease)                \
  X(wgpuRenderPipelineRelease)                \
  X(wgpuComputePipelineRelease)               \
  X(wgpuQuerySetGetCount)                     \
  X(wgpuQuerySetGetType)                      \
  X(wgpuQuerySetRelease)                      \
  X(wgpuCommandEncoderBeginRenderPass)        \
  X(wgpuCommandEncoderBeginComputePass)       \
  X(wgpuCommandEncoderCopyBufferToBuffer)     \
  X(wgpuCommandEncoderCopyTextureToBuffer)    \
  X(wgpuCommandEncoderFinish)                 \
  X(wgpuCommandEncoderRelease)                \
  X(wgpuCommandBufferRelease)                 \
  X(wgpuComputePassEncoderSetPipeline)        \
  X(wgpuComputePassEncoderSetBindGroup)       \
  X(wgpuComputePassEncoderDispatchWorkgroups) \
  X(wgpuComputePassEncoderEnd)                \
  X(wgpuComputePassEncoderRelease)            \
  X(wgpuRenderPassEncoderSetPipeline)         \
  X(wgpuRenderPassEncoderSetBindGroup)        \
  X(wgpuRenderPassEncoderDraw)                \
  X(wgpuRenderPassEncoderDrawIndirect)        \
  X(wgpuRenderPassEncoderSetScissorRect)      \
  X(wgpuRenderPassEncoderEnd)                 \
  X(wgpuRenderPassEncoderRelease)             \
  X(wgpuQueueWriteBuffer)                     \
  X(wgpuQueueWriteTexture)                    \
  X(wgpuQueueSubmit)                          \
  X(wgpuQueueOnSubmittedWorkDone)             \
  X(wgpuQueueRelease)                         \
  X(wgpuSurfaceGetCapabilities)               \
  X(wgpuSurfaceCapabilitiesFreeMembers)       \
  X(wgpuSurfaceConfigure)                     \
  X(wgpuSurfaceRelease)

class WgpuLibrary {
 public:
  // Loads the shared library at `path` and resolves every entry point. The
  // library stays mapped for the rest of the process: its runtime registers
  // thread-local destructors and worker threads that must not outlive it.
  static gpu::GpuResult<std::shared_ptr<const WgpuLibrary>> load(const std::string& path);

  const std::string& path() const { return path_; }

  // Members carry the C names so that calls read like the C API.
#define VX_WGPU_MEMBER(name) decltype(&::name) name = nullptr;
  VX_WGPU_FUNCTIONS(VX_WGPU_MEMBER)
#undef VX_WGPU_MEMBER

 private:
  std::string path_;
};

using SharedWgpuLibrary = std::shared_ptr<const WgpuLibrary>;

// WGPUStringView to text; a null view is empty, WGPU_STRLEN means terminated.
std::string to_string(WGPUStringView view);
// The same, without a copy; valid while the view's characters are.
std::string_view text_of(WGPUStringView view);
// A text as a WGPUStringView of its length; valid while the text is.
inline WGPUStringView string_view_of(std::string_view text) {
  return WGPUStringView{text.data(), text.size()};
}

}  // namespace vexora::webgpu
