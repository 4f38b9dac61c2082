// The Device interface: what the GPU side asks of a backend, expressed as
// concepts so that dispatch is static. The GPU side is written against these
// and instantiated once, with the WebGPU backend. Each backend names its handle
// kinds and descriptor records as member types.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>

#include "trevanix/core/result.hpp"
#include "vexora/gpu/error.hpp"
#include "vexora/gpu/window_source.hpp"

namespace vexora::gpu {

template <class T>
using GpuResult = trevanix::core::Result<T, GpuError>;

struct DeviceOpenOptions {
  // Byte limit of the device's memory counters; absent = no limit.
  std::optional<std::uint64_t> memory_limit;
  bool low_power = false;
  // When present, a presentation surface is made for it.
  SharedWindowSource window;
};

template <class D>
struct OpenedDevice {
  D device;
  typename D::Queue queue;
  std::optional<typename D::Surface> surface;
};

// Opening: the constructor of a device. `Platform` is what the backend needs
// to reach its implementation (for WebGPU, the loaded library).
template <class D>
concept DeviceOpening = requires(const typename D::Platform& platform,
                                 const DeviceOpenOptions& options) {
  typename D::Queue;
  typename D::Surface;
  { D::open_blocking(platform, options) } -> std::same_as<GpuResult<OpenedDevice<D>>>;
  { D::open_async(platform, options).wait() } -> std::same_as<GpuResult<OpenedDevice<D>>>;
};

// Every creation operation, in the order of the interface.
template <class D>
concept DeviceResources = requires(D& device, typename D::Tlas& tlas,
                                   const typename D::Texture& texture) {
  typename D::Buffer;
  typename D::Texture;
  typename D::TextureView;
  typename D::BindGroupLayout;
  typename D::BindGroup;
  typename D::ShaderModule;
  typename D::Pipeline;
  typename D::CommandEncoder;
  typename D::ComputePass;
  typename D::RenderPass;
  typename D::QuerySet;
  typename D::Blas;
  typename D::Tlas;
  requires requires(const typename D::BlasDesc& desc) {
    { device.create_blas(desc) } -> std::same_as<GpuResult<typename D::Blas>>;
  };
  requires requires(const typename D::TlasDesc& desc) {
    { device.create_tlas(desc) } -> std::same_as<GpuResult<typename D::Tlas>>;
  };
  requires requires(const typename D::BufferDesc& desc) {
    { device.create_buffer(desc) } -> std::same_as<GpuResult<typename D::Buffer>>;
  };
  requires requires(const typename D::TextureDesc& desc) {
    { device.create_texture(desc) } -> std::same_as<GpuResult<typename D::Texture>>;
  };
  requires requires(const typename D::BindGroupDesc& desc) {
    { device.create_bind_group(desc) } -> std::same_as<typename D::BindGroup>;
  };
  requires requires(const typename D::TlasInstance& instance) {
    { device.set_tlas_instance(tlas, instance) } -> std::same_as<GpuResult<void>>;
  };
  { device.create_texture_view(texture) } -> std::same_as<typename D::TextureView>;
  requires requires(const typename D::ShaderModuleDesc& desc) {
    { device.create_shader_module(desc) } -> std::same_as<GpuResult<typename D::ShaderModule>>;
  };
  { device.create_command_encoder() } -> std::same_as<typename D::CommandEncoder>;
  requires requires(const typename D::RenderPipelineDesc& desc) {
    { device.create_render_pipeline(desc) } -> std::same_as<GpuResult<typename D::Pipeline>>;
  };
  requires requires(const typename D::ComputePipelineDesc& desc) {
    { device.create_compute_pipeline(desc) } -> std::same_as<GpuResult<typename D::Pipeline>>;
  };
  requires requires(const typename D::BindGroupLayoutDesc& desc) {
    { device.create_bind_group_layout(desc) } -> std::same_as<typename D::BindGroupLayout>;
  };
  { device.create_timestamp_query_set() } -> std::same_as<GpuResult<typename D::QuerySet>>;
  requires requires(const typename D::RayQueryBindGroupDesc& desc) {
    { device.create_ray_query_bind_group(desc) } -> std::same_as<GpuResult<typename D::BindGroup>>;
  };
};

template <class D>
concept Device = DeviceOpening<D> && DeviceResources<D>;

}  // namespace vexora::gpu
