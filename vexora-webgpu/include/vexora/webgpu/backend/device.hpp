// WebGpuDevice: the one GPU device of a renderer, opened over wgpu-native.
// Opening creates the instance over Vulkan alone (and a surface when a window
// is given), tries three adapter requests, checks the one hard requirement,
// requests the device with fixed limits and at most the timestamp-query and
// indirect-first-instance features, and installs the error callbacks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "vexora/gpu/device.hpp"
#include "vexora/gpu/encoder.hpp"
#include "vexora/gpu/queue.hpp"
#include "vexora/webgpu/backend/acceleration.hpp"
#include "vexora/webgpu/backend/device_errors.hpp"
#include "vexora/webgpu/backend/encoder.hpp"
#include "vexora/webgpu/backend/handle.hpp"
#include "vexora/webgpu/backend/memory_counters.hpp"
#include "vexora/webgpu/backend/queue.hpp"
#include "vexora/webgpu/backend/surface.hpp"

namespace vexora::webgpu {

// Capability bits of an opened device. Bit 1 is never set.
inline constexpr std::uint32_t kCapabilityRayQuery = 1u << 0;
inline constexpr std::uint32_t kCapabilityNonUniformIndexing = 1u << 2;
inline constexpr std::uint32_t kCapabilityTimestampQuery = 1u << 3;
inline constexpr std::uint32_t kCapabilitySubgroup = 1u << 4;
// Indirect draws honour their first instance (requested whenever offered).
inline constexpr std::uint32_t kCapabilityIndirectFirstInstance = 1u << 5;

// The standard limits requested from an adapter that reports `adapter`: the
// fixed table, with the texture dimensions, the storage-binding and buffer
// sizes and the two offset alignments taken from the adapter.
WGPULimits required_limits(const WGPULimits& adapter);
// The implementation's own limits requested beside them.
WGPUNativeLimits required_native_limits();

struct AdapterAttempt {
  WGPUPowerPreference power_preference = WGPUPowerPreference_HighPerformance;
  bool force_fallback_adapter = false;

  friend bool operator==(const AdapterAttempt&, const AdapterAttempt&) = default;
};

// Requested preference, then the other one, then a forced low-power fallback.
std::array<AdapterAttempt, 3> adapter_attempts(bool low_power);
// "LowPower" or "HighPerformance".
const char* power_preference_name(WGPUPowerPreference preference);

// What one adapter request gave: an adapter (whose reference passes to the
// receiver) or the implementation's error text.
struct AdapterOutcome {
  WGPUAdapter adapter = nullptr;
  std::string error;
};

// Replaces parts of opening that a real machine cannot be made to fail: the
// adapter requests themselves and the limits an adapter reports. Empty
// functions leave opening as it is.
struct OpeningSeam {
  std::function<AdapterOutcome(const AdapterAttempt&)> request_adapter;
  std::function<void(WGPULimits&)> adapter_limits;
  // Observers: the attempt whose adapter was taken, and the device request.
  std::function<void(const AdapterAttempt&)> adapter_found;
  std::function<void()> before_device_request;
};

// The numbers of this backend's descriptor records (usages, stages, binding
// kinds, formats), named for code that is generic over the device type and
// cannot include this backend's headers.
struct WebGpuValues {
  static constexpr std::uint32_t usage_uniform = BufferUsage::UNIFORM;
  static constexpr std::uint32_t usage_storage = BufferUsage::STORAGE;
  static constexpr std::uint32_t usage_indirect = BufferUsage::INDIRECT;
  static constexpr std::uint32_t usage_copy_src = BufferUsage::COPY_SRC;
  static constexpr std::uint32_t usage_copy_dst = BufferUsage::COPY_DST;
  static constexpr std::uint32_t usage_map_read = BufferUsage::MAP_READ;
  static constexpr std::uint32_t texture_binding = TextureUsage::TEXTURE_BINDING;
  static constexpr std::uint32_t texture_storage_binding = TextureUsage::STORAGE_BINDING;
  static constexpr std::uint32_t stage_vertex = ShaderStage::VERTEX;
  static constexpr std::uint32_t stage_fragment = ShaderStage::FRAGMENT;
  static constexpr std::uint32_t stage_compute = ShaderStage::COMPUTE;
  static constexpr auto kind_uniform = static_cast<std::uint8_t>(BindingKind::UniformBuffer);
  static constexpr auto kind_storage = static_cast<std::uint8_t>(BindingKind::StorageBuffer);
  static constexpr std::uint8_t param_read_only = 1;
  static constexpr auto kind_texture_3d_float =
      static_cast<std::uint8_t>(BindingKind::Texture3dFloat);
  static constexpr std::uint8_t param_unfilterable = 0;
  static constexpr auto kind_texture_3d_uint =
      static_cast<std::uint8_t>(BindingKind::Texture3dUint);
  static constexpr auto kind_storage_texture_3d =
      static_cast<std::uint8_t>(BindingKind::StorageTexture3d);
  static constexpr auto format_r32_float = static_cast<std::uint8_t>(TextureFormat::R32Float);
  static constexpr auto format_rg32_float = static_cast<std::uint8_t>(TextureFormat::Rg32Float);
  static constexpr auto format_rgba8_snorm = static_cast<std::uint8_t>(TextureFormat::Rgba8Snorm);
  static constexpr auto dimension_3d = static_cast<std::uint8_t>(TextureDimension::D3);
  static constexpr auto dimension_2d = static_cast<std::uint8_t>(TextureDimension::D2);
  static constexpr auto kind_texture_2d = static_cast<std::uint8_t>(BindingKind::Texture2d);
  static constexpr std::uint8_t param_float = 1;
  static constexpr std::uint8_t param_uint = 0;
  static constexpr auto kind_depth_texture_2d =
      static_cast<std::uint8_t>(BindingKind::DepthTexture2d);
  static constexpr auto kind_sampler = static_cast<std::uint8_t>(BindingKind::Sampler);
  static constexpr std::uint8_t param_filtering = 0;
  // The transient frame textures' usages and formats.
  static constexpr std::uint32_t texture_render_attachment = TextureUsage::RENDER_ATTACHMENT;
  static constexpr std::uint32_t texture_copy_src = TextureUsage::COPY_SRC;
  static constexpr std::uint32_t texture_copy_dst = TextureUsage::COPY_DST;
  static constexpr auto format_rgba8_unorm = static_cast<std::uint8_t>(TextureFormat::Rgba8Unorm);
  static constexpr auto format_rgba16_float = static_cast<std::uint8_t>(TextureFormat::Rgba16Float);
  static constexpr auto format_rg16_float = static_cast<std::uint8_t>(TextureFormat::Rg16Float);
  static constexpr auto format_r8_unorm = static_cast<std::uint8_t>(TextureFormat::R8Unorm);
  static constexpr auto format_r32_uint = static_cast<std::uint8_t>(TextureFormat::R32Uint);
  static constexpr auto format_depth32_float =
      static_cast<std::uint8_t>(TextureFormat::Depth32Float);
};

// Shader modules and pipelines the device has made so far (successful
// creations only): what building the passes cost in compilations.
struct CompilationCounts {
  std::uint64_t shader_modules = 0;
  std::uint64_t pipelines = 0;

  friend bool operator==(const CompilationCounts&, const CompilationCounts&) = default;
};

class WebGpuDevice;
class OpenFuture;
using OpenResult = gpu::GpuResult<gpu::OpenedDevice<WebGpuDevice>>;

class WebGpuDevice {
 public:
  using Platform = SharedWgpuLibrary;
  using Queue = WebGpuQueue;
  using Surface = WebGpuSurface;
  // Handle kinds.
  using Buffer = WebGpuBuffer;
  using Texture = WebGpuTexture;
  using TextureView = WebGpuTextureView;
  using BindGroupLayout = WebGpuBindGroupLayout;
  using BindGroup = WebGpuBindGroup;
  using ShaderModule = WebGpuShaderModule;
  using Pipeline = WebGpuPipeline;
  using CommandEncoder = WebGpuCommandEncoder;
  using ComputePass = WebGpuComputePass;
  using RenderPass = WebGpuRenderPass;
  using QuerySet = WebGpuQuerySet;
  using Blas = WebGpuBlas;
  using Tlas = WebGpuTlas;
  // Descriptor records.
  using BufferDesc = webgpu::BufferDesc;
  using TextureDesc = webgpu::TextureDesc;
  using BindGroupLayoutDesc = webgpu::BindGroupLayoutDesc;
  using BindGroupDesc = webgpu::BindGroupDesc;
  using ShaderModuleDesc = webgpu::ShaderModuleDesc;
  using RenderPipelineDesc = webgpu::RenderPipelineDesc;
  using ComputePipelineDesc = webgpu::ComputePipelineDesc;
  using BlasDesc = webgpu::BlasDesc;
  using TlasDesc = webgpu::TlasDesc;
  using TlasInstance = webgpu::TlasInstance;
  using RayQueryBindGroupDesc = webgpu::RayQueryBindGroupDesc;
  using RenderPassDesc = webgpu::RenderPassDesc;
  using ComputePassDesc = webgpu::ComputePassDesc;
  using TextureWrite = webgpu::TextureWrite;
  using Values = WebGpuValues;
  // The whole-buffer resource of a bind-group entry.
  using BufferBinding = webgpu::BufferBinding;
  // A byte range of a buffer (size 0: to its end).
  using BufferRangeBinding = webgpu::BufferRangeBinding;
  using TextureViewBinding = webgpu::TextureViewBinding;
  using Sampler = WebGpuSampler;
  using SamplerBinding = webgpu::SamplerBinding;

  static OpenResult open_blocking(const SharedWgpuLibrary& library,
                                  const gpu::DeviceOpenOptions& options);
  // Nothing drives the future but its own poll and wait.
  static OpenFuture open_async(const SharedWgpuLibrary& library,
                               const gpu::DeviceOpenOptions& options);
  static OpenFuture open_async(const SharedWgpuLibrary& library,
                               const gpu::DeviceOpenOptions& options, OpeningSeam seam);

  WebGpuDevice(WebGpuDevice&&) = default;
  WebGpuDevice& operator=(WebGpuDevice&&) = default;

  const WgpuLibrary& library() const { return device_.library(); }
  const SharedWgpuLibrary& shared_library() const { return device_.shared_library(); }
  WGPUDevice raw() const { return device_.get(); }
  WGPUInstance instance() const { return instance_.get(); }
  WGPUAdapter adapter() const { return adapter_.get(); }

  const std::shared_ptr<GpuMemoryCounters>& memory() const { return memory_; }
  const std::shared_ptr<DeviceErrors>& errors() const { return errors_; }
  std::uint64_t max_storage_buffer_binding_size() const {
    return reported_storage_buffer_binding_size_;
  }
  std::uint32_t capabilities() const { return capabilities_; }
  bool has_capability(std::uint32_t bit) const { return (capabilities_ & bit) != 0; }
  std::uint32_t max_storage_buffers_per_shader_stage() const {
    return max_storage_buffers_per_shader_stage_;
  }
  std::uint32_t max_texture_dimension_2d() const { return max_texture_dimension_2d_; }
  std::uint32_t max_texture_dimension_3d() const { return max_texture_dimension_3d_; }

  std::uint64_t max_buffer_size() const { return max_buffer_size_; }
  const CompilationCounts& compilations() const { return compilations_; }
  // The most instances a top-level structure may have: the requested 0.
  std::uint32_t max_tlas_instances() const { return max_tlas_instances_; }

  // --- Device operations, in the order of the interface.

  // Ray queries: capability bit 0, never set on a device opened here.
  gpu::GpuResult<WebGpuBlas> create_blas(const BlasDesc& desc) const;
  gpu::GpuResult<WebGpuTlas> create_tlas(const TlasDesc& desc) const;
  // Checked against the device's buffer limit and charged to the memory
  // counters; refused with every counter unchanged.
  gpu::GpuResult<WebGpuBuffer> create_buffer(const BufferDesc& desc) const;
  gpu::GpuResult<WebGpuTexture> create_texture(const TextureDesc& desc) const;
  WebGpuBindGroup create_bind_group(const BindGroupDesc& desc) const;
  // Always writes slot 0: the renderer's top-level structures hold one
  // instance.
  gpu::GpuResult<void> set_tlas_instance(WebGpuTlas& tlas, const TlasInstance& instance) const;
  // The default view: the whole texture in its own format and dimension.
  WebGpuTextureView create_texture_view(const WebGpuTexture& texture) const;
  // Shader modules and pipelines are made inside a validation error scope,
  // with a device-error check before and after.
  gpu::GpuResult<WebGpuShaderModule> create_shader_module(const ShaderModuleDesc& desc) const;
  WebGpuCommandEncoder create_command_encoder() const;
  // An encoder that records nothing and makes nothing: its passes list in
  // `wanted` every pipeline they set that waits for its first use (repeats
  // included). `wanted` must outlive the encoder and its passes.
  WebGpuCommandEncoder create_probe_encoder(std::vector<const WebGpuPipeline*>& wanted) const;
  gpu::GpuResult<WebGpuPipeline> create_render_pipeline(const RenderPipelineDesc& desc) const;
  gpu::GpuResult<WebGpuPipeline> create_compute_pipeline(const ComputePipelineDesc& desc) const;
  WebGpuBindGroupLayout create_bind_group_layout(const BindGroupLayoutDesc& desc) const;
  // Linear minification and magnification, clamped to the edge: the sampler
  // the passes share for frame images.
  WebGpuSampler create_filtering_sampler(const std::string& label) const;
  // Capability bit 3.
  gpu::GpuResult<WebGpuQuerySet> create_timestamp_query_set() const;
  gpu::GpuResult<WebGpuBindGroup> create_ray_query_bind_group(
      const RayQueryBindGroupDesc& desc) const;

  // Runs `tasks` on up to one thread per processor; while they run, any
  // thread may create shader modules and pipelines on this device. The
  // implementation keeps one error-scope stack per device, whoever pushes
  // or pops, so a scope of each object's own cannot tell one thread's error
  // from another's: meanwhile objects are made without one, and a single
  // scope around all the tasks catches whatever any of them raised. True
  // when none did; a caller that must know which object failed makes its
  // objects again one at a time. An error of the device itself (lost, or
  // one raised before the tasks) is the error result. Shader modules of
  // the same WGSL text made by the tasks are one module, compiled once and
  // counted once.
  gpu::GpuResult<bool> create_concurrently(std::span<const std::function<void()>> tasks) const;

  // While set, render and compute pipelines are made as recipes: their
  // layouts and modules are checked and kept, and each is compiled the first
  // time a pass sets it or `compile_together` is given it. Unset (the
  // default), every pipeline is compiled when it is made.
  void defer_pipelines(bool defer) { defer_pipelines_ = defer; }
  bool defers_pipelines() const { return defer_pipelines_; }
  // Compiles those of `pipelines` that wait for their first use, side by
  // side; the first failure, in the order given, is the result, and every
  // pipeline keeps its own outcome.
  gpu::GpuResult<void> compile_together(std::span<const WebGpuPipeline* const> pipelines) const;
  // A pass that met a deferred pipeline whose compilation failed leaves it
  // unset and notes the failure here (the first since the last take); the
  // frame that recorded the pass takes it and fails instead of submitting.
  void note_deferred_failure(gpu::GpuError failure) const;
  std::optional<gpu::GpuError> take_deferred_failure() const;

  // Runs the implementation's pending callbacks of this device's instance.
  void process_events() const;
  // One non-blocking device poll, then the pending callbacks, so that
  // work-done callbacks can raise the completed-submission counter. False
  // when the device is lost.
  bool poll() const;
  // Drives the implementation (its events and non-blocking device polls) on
  // the calling thread until `done` is set by a callback.
  void wait_until(const std::atomic<bool>& done) const;

  // Replaces the capability bits read from the device's features. No device
  // here can show a gate both ways; tests of the gates use this.
  void override_capabilities(std::uint32_t capabilities) { capabilities_ = capabilities; }
  // Replaces the two storage limits that the GPU scene checks, as the device
  // reports them (the device itself keeps the limits it was opened with).
  // Lavapipe cannot be opened with smaller ones; tests of the limit paths
  // use this and restore the values afterwards.
  void override_storage_limits(std::uint64_t max_storage_buffer_binding_size,
                               std::uint32_t max_storage_buffers_per_shader_stage) {
    reported_storage_buffer_binding_size_ = max_storage_buffer_binding_size;
    max_storage_buffers_per_shader_stage_ = max_storage_buffers_per_shader_stage;
  }
  // Gives the device the ray-tracing calls of an implementation that has
  // them; wgpu-native 29 has none, so an opened device carries none.
  void install_ray_tracing(std::shared_ptr<const RayTracingCalls> calls) {
    ray_tracing_ = std::move(calls);
  }
  // Destroys the GPU device at once (the handle is released on drop) and
  // records the loss: wgpu-native 29.0.1.1 does not invoke the device-lost
  // callback when the device is destroyed (only later, when some operations
  // such as creating a command encoder meet the lost device), so the one loss
  // this program causes itself is recorded here.
  void destroy();

 private:
  friend class OpenFuture;
  WebGpuDevice() = default;
  // Runs `create` inside a validation error scope between two device-error
  // checks; `label` names the object in a compilation failure.
  template <class T, class Create>
  gpu::GpuResult<T> scoped(const std::string& label, Create&& create) const;

  // Declared first so that it is dropped last: the device's callbacks point
  // at it until the device is released.
  std::shared_ptr<DeviceErrors> errors_;
  std::shared_ptr<GpuMemoryCounters> memory_;
  Handle<WGPUInstance> instance_;
  Handle<WGPUAdapter> adapter_;
  Handle<WGPUDevice> device_;
  std::shared_ptr<const RayTracingCalls> ray_tracing_;
  // The limit the device was opened with (what create_buffer enforces) and
  // the one it reports, which only override_storage_limits makes differ.
  std::uint64_t max_storage_buffer_binding_size_ = 0;
  std::uint64_t reported_storage_buffer_binding_size_ = 0;
  std::uint64_t max_buffer_size_ = 0;
  std::uint32_t max_tlas_instances_ = 0;
  std::uint32_t capabilities_ = 0;
  std::uint32_t max_storage_buffers_per_shader_stage_ = 0;
  std::uint32_t max_texture_dimension_2d_ = 0;
  std::uint32_t max_texture_dimension_3d_ = 0;
  // Raised by the const creation calls, atomically: the device is used on
  // one thread except by the tasks of create_concurrently.
  mutable CompilationCounts compilations_;
  // Set while create_concurrently runs its tasks: objects are then made
  // outside scopes of their own. Shared so that the device stays movable.
  std::shared_ptr<std::atomic<bool>> concurrent_ = std::make_shared<std::atomic<bool>>(false);
  // What the tasks made, counted once their scope has caught no error.
  mutable CompilationCounts concurrent_compilations_;
  // The modules the tasks of create_concurrently made, by WGSL text: passes
  // compose the same large text for several of their sets, and the
  // translator's work on it is the same each time. Emptied when the tasks
  // end; each caller holds a reference of its own.
  struct SharedModule {
    std::once_flag made;
    Handle<WGPUShaderModule> module;
  };
  struct ConcurrentModules {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<SharedModule>> by_source;
  };
  std::shared_ptr<ConcurrentModules> concurrent_modules_ = std::make_shared<ConcurrentModules>();

  bool defer_pipelines_ = false;
  mutable std::optional<gpu::GpuError> deferred_failure_;
  friend class WebGpuPipeline;
  // A pipeline of `recipe` (a render or a compute one): compiled now, or
  // deferred while the device defers pipelines.
  gpu::GpuResult<WebGpuPipeline> settle(bool render, const std::string& label,
                                        std::shared_ptr<const void> recipe) const;
  gpu::GpuResult<WebGpuPipeline::Made> compile_render(
      const std::shared_ptr<const void>& recipe) const;
  gpu::GpuResult<WebGpuPipeline::Made> compile_compute(
      const std::shared_ptr<const void>& recipe) const;

  // Counts one compilation that succeeded (inside create_concurrently: one
  // that its scope has yet to clear).
  void count_shader_module() const;
  void count_pipeline() const;
};

// Opening as a future: `poll` advances as far as it can without waiting and
// gives the result once there is one; `wait` polls until then on the calling
// thread, driving the implementation's callbacks.
class OpenFuture {
 public:
  OpenFuture(OpenFuture&&) = default;
  OpenFuture& operator=(OpenFuture&&) = default;
  ~OpenFuture();

  std::optional<OpenResult> poll();
  OpenResult wait();

  // Where the implementation's request callbacks land (defined with them).
  struct Pending;

 private:
  friend class WebGpuDevice;
  enum class Stage : std::uint8_t { Start, Adapter, Device, Done };

  OpenFuture(SharedWgpuLibrary library, gpu::DeviceOpenOptions options, OpeningSeam seam);
  void finish(OpenResult result);
  void start();
  void begin_attempt();
  void adapter_arrived();
  void device_arrived();
  std::optional<gpu::GpuError> configure_surface(const WebGpuDevice& device,
                                                 std::optional<WebGpuSurface>& surface);

  // Declared before the handles: cancelled requests report into it while the
  // instance is released.
  std::unique_ptr<Pending> pending_;
  std::shared_ptr<DeviceErrors> errors_;
  SharedWgpuLibrary library_;
  gpu::DeviceOpenOptions options_;
  OpeningSeam seam_;
  Handle<WGPUInstance> instance_;
  Handle<WGPUSurface> surface_;
  Handle<WGPUAdapter> adapter_;
  std::array<AdapterAttempt, 3> attempts_;
  std::array<std::string, 3> attempt_errors_;
  std::size_t attempt_ = 0;
  Stage stage_ = Stage::Start;
  std::optional<OpenResult> result_;
};

static_assert(gpu::Device<WebGpuDevice>);
static_assert(gpu::Queue<WebGpuQueue, WebGpuDevice>);
static_assert(gpu::CommandEncoder<WebGpuCommandEncoder, WebGpuDevice>);
static_assert(gpu::ComputePassEncoder<WebGpuComputePass, WebGpuDevice>);
static_assert(gpu::RenderPassEncoder<WebGpuRenderPass, WebGpuDevice>);

}  // namespace vexora::webgpu
