/*
 * Opens a WebGPU device step by step without blocking, and keeps an opened device running by
 * pumping its events. Opening is a small state machine: create the instance and optional surface,
 * try up to three adapters in turn, request a device, then assemble device, queue and surface into
 * one result. The implementation's callbacks only fill a shared `Pending` record, and `poll` reads
 * that record to move to the next stage. The blocking entry point is the same machine polled in a
 * loop.
 */
#include "vexora/webgpu/backend/device.hpp"

#include <utility>
#include <vector>

namespace vexora::webgpu {

using gpu::GpuError;
using trevanix::core::err;

// Builds the limits the device is requested with. Texture sizes, buffer sizes and offset
// alignments are copied from the adapter, so they cannot ask for more than it has. The fixed
// numbers can: WebGPU refuses the device request if the adapter offers less than one of them, so
// raising a number here narrows the hardware that can open.
WGPULimits required_limits(const WGPULimits& adapter) {
  WGPULimits limits = WGPU_LIMITS_INIT;
  limits.maxTextureDimension1D = adapter.maxTextureDimension1D;
  limits.maxTextureDimension2D = adapter.maxTextureDimension2D;
  limits.maxTextureDimension3D = adapter.maxTextureDimension3D;
  limits.maxTextureArrayLayers = 256;
  limits.maxBindGroups = 4;
  limits.maxBindGroupsPlusVertexBuffers = 24;
  limits.maxBindingsPerBindGroup = 1000;
  limits.maxDynamicUniformBuffersPerPipelineLayout = 8;
  limits.maxDynamicStorageBuffersPerPipelineLayout = 4;
  limits.maxSampledTexturesPerShaderStage = 16;
  limits.maxSamplersPerShaderStage = 16;
  // `adapter_arrived` tests the adapter for this same 8 before it requests the device, so the two
  // numbers have to change together.
  limits.maxStorageBuffersPerShaderStage = 8;
  limits.maxStorageTexturesPerShaderStage = 4;
  limits.maxUniformBuffersPerShaderStage = 12;
  limits.maxUniformBufferBindingSize = 65536;
  limits.maxStorageBufferBindingSize = adapter.maxStorageBufferBindingSize;
  limits.minUniformBufferOffsetAlignment = adapter.minUniformBufferOffsetAlignment;
  limits.minStorageBufferOffsetAlignment = adapter.minStorageBufferOffsetAlignment;
  limits.maxVertexBuffers = 8;
  limits.maxBufferSize = adapter.maxBufferSize;
  limits.maxVertexAttributes = 16;
  limits.maxVertexBufferArrayStride = 2048;
  limits.maxInterStageShaderVariables = 16;
  limits.maxColorAttachments = 8;
  limits.maxColorAttachmentBytesPerSample = 32;
  limits.maxComputeWorkgroupStorageSize = 16384;
  limits.maxComputeInvocationsPerWorkgroup = 256;
  limits.maxComputeWorkgroupSizeX = 256;
  limits.maxComputeWorkgroupSizeY = 256;
  limits.maxComputeWorkgroupSizeZ = 64;
  limits.maxComputeWorkgroupsPerDimension = 65535;
  limits.maxImmediateSize = 0;
  return limits;
}

// Limits that exist only in wgpu-native. They reach the implementation chained behind the standard
// limits in `adapter_arrived`.
WGPUNativeLimits required_native_limits() {
  WGPUNativeLimits limits = WGPU_NATIVE_LIMITS_INIT;
  limits.maxNonSamplerBindings = 1000000;
  limits.maxBindingArrayElementsPerShaderStage = 0;
  limits.maxBindingArraySamplerElementsPerShaderStage = 0;
  limits.maxMultiviewViewCount = 0;
  return limits;
}

// The order is the requested preference, the opposite one, then a forced software adapter. With
// `low_power` false that is HighPerformance, LowPower, and LowPower with the fallback flag.
// `adapter_arrived` names the entries by position in its error text, so reordering them would make
// that text wrong.
std::array<AdapterAttempt, 3> adapter_attempts(bool low_power) {
  const WGPUPowerPreference requested =
      low_power ? WGPUPowerPreference_LowPower : WGPUPowerPreference_HighPerformance;
  const WGPUPowerPreference other = requested == WGPUPowerPreference_HighPerformance
                                        ? WGPUPowerPreference_LowPower
                                        : WGPUPowerPreference_HighPerformance;
  return {AdapterAttempt{requested, false}, AdapterAttempt{other, false},
          AdapterAttempt{WGPUPowerPreference_LowPower, true}};
}

const char* power_preference_name(WGPUPowerPreference preference) {
  return preference == WGPUPowerPreference_LowPower ? "LowPower" : "HighPerformance";
}

// ---------------------------------------------------------------------------
// WebGpuDevice

OpenResult WebGpuDevice::open_blocking(const SharedWgpuLibrary& library,
                                       const gpu::DeviceOpenOptions& options) {
  return open_async(library, options).wait();
}

OpenFuture WebGpuDevice::open_async(const SharedWgpuLibrary& library,
                                    const gpu::DeviceOpenOptions& options) {
  return OpenFuture(library, options, OpeningSeam{});
}

OpenFuture WebGpuDevice::open_async(const SharedWgpuLibrary& library,
                                    const gpu::DeviceOpenOptions& options, OpeningSeam seam) {
  return OpenFuture(library, options, std::move(seam));
}

void WebGpuDevice::process_events() const { library().wgpuInstanceProcessEvents(instance_.get()); }

// Does one round of work without waiting, as the 0 passed to `wgpuDevicePoll` asks it not to
// block. It returns false once the lost flag is set, and no code here clears that flag again.
bool WebGpuDevice::poll() const {
  const WgpuLibrary& wgpu = library();
  wgpu.wgpuDevicePoll(device_.get(), 0, nullptr);
  wgpu.wgpuInstanceProcessEvents(instance_.get());
  return (errors_->flags() & DeviceErrors::kDeviceLost) == 0;
}

// Busy loop that returns only when `done` becomes true, so a callback run by these two calls, or
// another thread, has to set it. The acquire load lets the caller read whatever was written before
// a release store to `done`.
void WebGpuDevice::wait_until(const std::atomic<bool>& done) const {
  const WgpuLibrary& wgpu = library();
  while (!done.load(std::memory_order_acquire)) {
    wgpu.wgpuInstanceProcessEvents(instance_.get());
    // The events just processed may have set the flag, in which case the device poll is not
    // needed.
    if (done.load(std::memory_order_acquire)) break;
    wgpu.wgpuDevicePoll(device_.get(), 0, nullptr);
  }
}

// Sets the lost flag directly instead of waiting for the loss callback, so the next `poll` already
// returns false. If the callback comes as well, it only sets the same bit again.
void WebGpuDevice::destroy() {
  library().wgpuDeviceDestroy(device_.get());
  errors_->on_device_lost();
}

// ---------------------------------------------------------------------------
// OpenFuture

// Where the implementation's request callbacks land. It sits behind a pointer
// so that its address survives moves of the future.
struct OpenFuture::Pending {
  // Held here as well because both callbacks and the destructor call release functions through it.
  SharedWgpuLibrary library;
  bool adapter_done = false;
  WGPUAdapter adapter = nullptr;
  std::string adapter_error;
  bool device_done = false;
  WGPUDevice device = nullptr;
  std::string device_error;

  // Whoever takes an object out of this record must leave null behind, or it would be released
  // twice. The two `std::exchange` calls below do that.
  ~Pending() {
    // Objects delivered after the future stopped waiting for them.
    if (adapter != nullptr) library->wgpuAdapterRelease(adapter);
    if (device != nullptr) library->wgpuDeviceRelease(device);
  }
};

namespace {

// Ends one adapter attempt, good or bad. A null `adapter` with `adapter_done` set is how
// `adapter_arrived` recognises a failure, so an adapter that comes with a failing status is
// released and not stored.
void adapter_callback(WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message,
                      void* userdata1, void*) {
  auto& pending = *static_cast<OpenFuture::Pending*>(userdata1);
  pending.adapter_done = true;
  if (status == WGPURequestAdapterStatus_Success && adapter != nullptr) {
    pending.adapter = adapter;
    return;
  }
  if (adapter != nullptr) pending.library->wgpuAdapterRelease(adapter);
  pending.adapter_error = to_string(message);
  // Keeps the combined error message from having a blank entry when the implementation gives no
  // reason.
  if (pending.adapter_error.empty()) pending.adapter_error = "no adapter is available";
}

// Works like `adapter_callback`: `device_arrived` takes a null `device` with `device_done` set as
// a refusal and reports `device_error`.
void device_callback(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message,
                     void* userdata1, void*) {
  auto& pending = *static_cast<OpenFuture::Pending*>(userdata1);
  pending.device_done = true;
  if (status == WGPURequestDeviceStatus_Success && device != nullptr) {
    pending.device = device;
    return;
  }
  if (device != nullptr) pending.library->wgpuDeviceRelease(device);
  pending.device_error = to_string(message);
  if (pending.device_error.empty()) pending.device_error = "the device request was refused";
}

// The `type` tag tells the implementation which member of `data` to read, so each case must set
// both to match.
WGPUNativeDisplayHandle display_handle(const gpu::RawDisplayHandle& display) {
  WGPUNativeDisplayHandle handle{};
  switch (display.kind) {
    case gpu::RawDisplayHandle::Kind::Xlib:
      handle.type = WGPUNativeDisplayHandleType_Xlib;
      handle.data.xlib = WGPUXlibDisplayHandle{display.display, display.screen};
      break;
    case gpu::RawDisplayHandle::Kind::Xcb:
      handle.type = WGPUNativeDisplayHandleType_Xcb;
      handle.data.xcb = WGPUXcbDisplayHandle{display.display, display.screen};
      break;
    case gpu::RawDisplayHandle::Kind::Wayland:
      handle.type = WGPUNativeDisplayHandleType_Wayland;
      handle.data.wayland = WGPUWaylandDisplayHandle{display.display};
      break;
    case gpu::RawDisplayHandle::Kind::None:
      handle.type = WGPUNativeDisplayHandleType_None;
      break;
  }
  return handle;
}

}  // namespace

// The attempts are built from the `options_` member because the parameter of nearly the same name
// has been moved from.
OpenFuture::OpenFuture(SharedWgpuLibrary library, gpu::DeviceOpenOptions options, OpeningSeam seam)
    : pending_(std::make_unique<Pending>()),
      library_(std::move(library)),
      options_(std::move(options)),
      seam_(std::move(seam)),
      attempts_(adapter_attempts(options_.low_power)) {
  pending_->library = library_;
}

OpenFuture::~OpenFuture() {
  // Release in dependency order; cancelled callbacks still find `pending_`.
  adapter_.reset();
  surface_.reset();
  instance_.reset();
}

// Stores the outcome, success or error, and ends the state machine. Callers return right after it,
// since a later stage change would hide the result from `poll`.
void OpenFuture::finish(OpenResult result) {
  result_.emplace(std::move(result));
  stage_ = Stage::Done;
}

// Must not be called after a `poll` has handed out the result: `poll` then returns nullopt each
// time and this loop would not end.
OpenResult OpenFuture::wait() {
  while (true) {
    if (auto result = poll()) return std::move(*result);
  }
}

// Runs as many stages as it can in one call and returns nullopt only when a callback is still
// outstanding or the result has already been taken. Each `continue` looks at the new stage at
// once, so a failed adapter attempt leads straight into the next one.
std::optional<OpenResult> OpenFuture::poll() {
  while (true) {
    switch (stage_) {
      case Stage::Start:
        start();
        continue;
      case Stage::Adapter:
        if (!pending_->adapter_done) {
          // Events are processed only while the answer is missing. An adapter supplied by the seam
          // is already marked done and skips this.
          library_->wgpuInstanceProcessEvents(instance_.get());
          if (!pending_->adapter_done) return std::nullopt;
        }
        adapter_arrived();
        continue;
      case Stage::Device:
        if (!pending_->device_done) {
          library_->wgpuInstanceProcessEvents(instance_.get());
          if (!pending_->device_done) return std::nullopt;
        }
        device_arrived();
        continue;
      case Stage::Done:
        if (!result_) return std::nullopt;  // taken by an earlier poll
        {
          // Swapping leaves `result_` empty, which is what a second poll tests. Moving out of the
          // optional would leave it engaged with a moved-from value.
          std::optional<OpenResult> out;
          out.swap(result_);
          return out;
        }
    }
  }
}

// Creates the instance and, if there is a window, its surface, then starts the first adapter
// attempt. Either creation can end the opening with an error.
void OpenFuture::start() {
  const gpu::WindowSource* window = options_.window.get();
  WGPUInstanceExtras extras{};
  extras.chain.sType = static_cast<WGPUSType>(WGPUSType_InstanceExtras);
  // Vulkan alone. wgpu-native's other backend here, OpenGL, would open
  // without a Vulkan driver and then abort the process on operations it
  // cannot do (a depth copy); no driver must fail opening instead.
  extras.backends = WGPUInstanceBackend_Vulkan;
  extras.flags = WGPUInstanceFlag_Default | WGPUInstanceFlag_WithEnv;
  if (window != nullptr) extras.displayHandle = display_handle(window->raw_display_handle());
  WGPUInstanceDescriptor descriptor = WGPU_INSTANCE_DESCRIPTOR_INIT;
  descriptor.nextInChain = &extras.chain;
  instance_ = Handle<WGPUInstance>(library_, library_->wgpuCreateInstance(&descriptor));
  if (!instance_) {
    finish(err(GpuError::adapter_not_found("the WebGPU instance could not be created")));
    return;
  }

  // The surface has to exist before an adapter is requested, because the request names it as the
  // surface the adapter must be able to present to.
  if (window != nullptr) {
    const gpu::RawWindowHandle w = window->raw_window_handle();
    const gpu::RawDisplayHandle d = window->raw_display_handle();
    // All four sources are declared outside the switch because `surface.nextInChain` points into
    // one of them until `wgpuInstanceCreateSurface` has returned.
    WGPUSurfaceSourceXlibWindow xlib = WGPU_SURFACE_SOURCE_XLIB_WINDOW_INIT;
    WGPUSurfaceSourceXCBWindow xcb = WGPU_SURFACE_SOURCE_XCB_WINDOW_INIT;
    WGPUSurfaceSourceWaylandSurface wayland = WGPU_SURFACE_SOURCE_WAYLAND_SURFACE_INIT;
    WGPUSurfaceSourceMetalLayer metal = WGPU_SURFACE_SOURCE_METAL_LAYER_INIT;
    WGPUSurfaceDescriptor surface = WGPU_SURFACE_DESCRIPTOR_INIT;
    switch (w.kind) {
      case gpu::RawWindowHandle::Kind::Xlib:
        xlib.display = d.display;
        xlib.window = w.window;
        surface.nextInChain = &xlib.chain;
        break;
      case gpu::RawWindowHandle::Kind::Xcb:
        xcb.connection = d.display;
        // XCB window ids are 32 bits wide, so the wider field shared by the window kinds is
        // narrowed here.
        xcb.window = static_cast<std::uint32_t>(w.window);
        surface.nextInChain = &xcb.chain;
        break;
      case gpu::RawWindowHandle::Kind::Wayland:
        wayland.display = d.display;
        wayland.surface = w.surface;
        surface.nextInChain = &wayland.chain;
        break;
      case gpu::RawWindowHandle::Kind::MetalLayer:
        metal.layer = w.surface;
        surface.nextInChain = &metal.chain;
        break;
    }
    surface_ = Handle<WGPUSurface>(library_,
                                   library_->wgpuInstanceCreateSurface(instance_.get(), &surface));
    if (!surface_) {
      finish(err(GpuError::surface_creation("the implementation refused the window of " +
                                            window->debug_description())));
      return;
    }
  }
  stage_ = Stage::Adapter;
  begin_attempt();
}

// Starts the attempt at index `attempt_`. The attempts share one `Pending` record, so the previous
// answer must be cleared first; a leftover `adapter_done` would make `poll` treat the new request
// as answered.
void OpenFuture::begin_attempt() {
  pending_->adapter_done = false;
  pending_->adapter = nullptr;
  pending_->adapter_error.clear();
  const AdapterAttempt& attempt = attempts_[attempt_];
  // A seam that provides this hook replaces the real request. Its answer is complete at once, and
  // its adapter is owned from here on like one that WebGPU delivered.
  if (seam_.request_adapter) {
    AdapterOutcome outcome = seam_.request_adapter(attempt);
    pending_->adapter_done = true;
    pending_->adapter = outcome.adapter;
    pending_->adapter_error = std::move(outcome.error);
    return;
  }
  WGPURequestAdapterOptions options = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
  options.powerPreference = attempt.power_preference;
  options.forceFallbackAdapter = attempt.force_fallback_adapter ? 1 : 0;
  // Null when there is no window, which leaves the choice of adapter free of any presentation
  // requirement.
  options.compatibleSurface = surface_.get();
  WGPURequestAdapterCallbackInfo callback = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
  // Lets the callback run inside `wgpuInstanceProcessEvents`, which `poll` calls while it waits.
  callback.mode = WGPUCallbackMode_AllowProcessEvents;
  callback.callback = &adapter_callback;
  callback.userdata1 = pending_.get();
  library_->wgpuInstanceRequestAdapter(instance_.get(), &options, callback);
}

// Handles the answer to one attempt. A failure stores its message and starts the next attempt; a
// success checks the adapter and requests the device from it.
void OpenFuture::adapter_arrived() {
  if (pending_->adapter == nullptr) {
    attempt_errors_[attempt_] = std::move(pending_->adapter_error);
    // After the third failure `attempt_` becomes 3, equal to the array size, and the three stored
    // messages are joined into one error.
    if (++attempt_ < attempts_.size()) {
      begin_attempt();
      return;
    }
    finish(err(GpuError::adapter_not_found(
        std::string("requested ") + power_preference_name(attempts_[0].power_preference) + ": " +
        attempt_errors_[0] + "; fallback " + power_preference_name(attempts_[1].power_preference) +
        ": " + attempt_errors_[1] + "; software fallback: " + attempt_errors_[2])));
    return;
  }
  // Leaves null in the record so that `~Pending` does not release the adapter this handle now
  // owns.
  adapter_ = Handle<WGPUAdapter>(library_, std::exchange(pending_->adapter, nullptr));
  if (seam_.adapter_found) seam_.adapter_found(attempts_[attempt_]);

  WGPULimits adapter_limits = WGPU_LIMITS_INIT;
  if (library_->wgpuAdapterGetLimits(adapter_.get(), &adapter_limits) != WGPUStatus_Success) {
    finish(err(GpuError::device_request("the adapter did not report its limits")));
    return;
  }
  if (seam_.adapter_limits) seam_.adapter_limits(adapter_limits);
  // Stops here with a clear reason. An adapter offering 4, for example, would otherwise fail the
  // device request, which asks for 8.
  if (adapter_limits.maxStorageBuffersPerShaderStage < 8) {
    finish(err(GpuError::capability_unavailable("eight storage buffers per shader stage")));
    return;
  }

  // Optional features are requested only if the adapter has them, since WebGPU refuses a device
  // request that names an unsupported feature.
  std::vector<WGPUFeatureName> features;
  if (library_->wgpuAdapterHasFeature(adapter_.get(), WGPUFeatureName_TimestampQuery)) {
    features.push_back(WGPUFeatureName_TimestampQuery);
  }
  // Without it every drawIndirect whose first instance is not 0 draws
  // nothing, and the paged spacefill command starts past the points' rows.
  if (library_->wgpuAdapterHasFeature(adapter_.get(), WGPUFeatureName_IndirectFirstInstance)) {
    features.push_back(WGPUFeatureName_IndirectFirstInstance);
  }
  WGPULimits limits = required_limits(adapter_limits);
  WGPUNativeLimits native_limits = required_native_limits();
  // The descriptor below refers to `limits`, `native_limits` and `features` by pointer, so all
  // three must stay alive until the device request has been made.
  limits.nextInChain = &native_limits.chain;

  WGPUDeviceDescriptor descriptor = WGPU_DEVICE_DESCRIPTOR_INIT;
  descriptor.label = WGPUStringView{"vexora", 6};
  descriptor.requiredFeatureCount = features.size();
  descriptor.requiredFeatures = features.data();
  descriptor.requiredLimits = &limits;
  // Must exist before the request, because the descriptor carries a raw pointer to it.
  // `device_arrived` later shares the same object with the device and the queue.
  errors_ = std::make_shared<DeviceErrors>();
  DeviceErrors::attach(descriptor, *errors_);

  WGPURequestDeviceCallbackInfo callback = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
  callback.mode = WGPUCallbackMode_AllowProcessEvents;
  callback.callback = &device_callback;
  callback.userdata1 = pending_.get();
  if (seam_.before_device_request) seam_.before_device_request();
  stage_ = Stage::Device;
  library_->wgpuAdapterRequestDevice(adapter_.get(), &descriptor, callback);
}

// Assembles the opened device. On an early return the local `device` goes away with its handle,
// while adapter, instance and any unused surface stay with the future and are released by its
// destructor.
void OpenFuture::device_arrived() {
  if (pending_->device == nullptr) {
    finish(err(GpuError::device_request(std::move(pending_->device_error))));
    return;
  }
  const WgpuLibrary& wgpu = *library_;
  WebGpuDevice device;
  device.errors_ = errors_;
  device.device_ = Handle<WGPUDevice>(library_, std::exchange(pending_->device, nullptr));

  // Asks the device and not the adapter, so a capability bit means the feature is enabled here.
  // One that the adapter offers but `adapter_arrived` did not request does not count.
  const std::pair<WGPUFeatureName, std::uint32_t> capability_features[] = {
      {static_cast<WGPUFeatureName>(WGPUNativeFeature_RayQuery), kCapabilityRayQuery},
      {static_cast<WGPUFeatureName>(
           WGPUNativeFeature_SampledTextureAndStorageBufferArrayNonUniformIndexing),
       kCapabilityNonUniformIndexing},
      {WGPUFeatureName_TimestampQuery, kCapabilityTimestampQuery},
      {static_cast<WGPUFeatureName>(WGPUNativeFeature_Subgroup), kCapabilitySubgroup},
      {WGPUFeatureName_IndirectFirstInstance, kCapabilityIndirectFirstInstance},
  };
  for (const auto& [feature, bit] : capability_features) {
    if (wgpu.wgpuDeviceHasFeature(device.raw(), feature)) device.capabilities_ |= bit;
  }
  // Reads back what the device was granted. `create_buffer` enforces the buffer size and storage
  // binding size taken from here.
  WGPULimits limits = WGPU_LIMITS_INIT;
  if (wgpu.wgpuDeviceGetLimits(device.raw(), &limits) != WGPUStatus_Success) {
    finish(err(GpuError::device_request("the device did not report its limits")));
    return;
  }
  device.max_storage_buffer_binding_size_ = limits.maxStorageBufferBindingSize;
  device.reported_storage_buffer_binding_size_ = limits.maxStorageBufferBindingSize;
  device.max_buffer_size_ = limits.maxBufferSize;
  // Requested as 0 with every other acceleration-structure limit.
  device.max_tlas_instances_ = 0;
  device.max_storage_buffers_per_shader_stage_ = limits.maxStorageBuffersPerShaderStage;
  device.max_texture_dimension_2d_ = limits.maxTextureDimension2D;
  device.max_texture_dimension_3d_ = limits.maxTextureDimension3D;

  std::optional<WebGpuSurface> surface;
  if (surface_) {
    if (auto failure = configure_surface(device, surface)) {
      finish(err(std::move(*failure)));
      return;
    }
  }

  // The budget that `create_buffer` charges, with the limit chosen in the open options.
  device.memory_ = std::make_shared<GpuMemoryCounters>(options_.memory_limit);
  WebGpuQueue queue(Handle<WGPUQueue>(library_, wgpu.wgpuDeviceGetQueue(device.raw())), errors_);
  // These moves come last because `configure_surface` still reads `adapter_`.
  device.adapter_ = std::move(adapter_);
  device.instance_ = std::move(instance_);
  finish(gpu::OpenedDevice<WebGpuDevice>{std::move(device), std::move(queue), std::move(surface)});
}

// Picks a format and alpha mode for the surface, configures it for the new device and moves it
// into `surface`. If the capabilities cannot be read, the default `SurfaceChoice` is used.
std::optional<gpu::GpuError> OpenFuture::configure_surface(const WebGpuDevice& device,
                                                           std::optional<WebGpuSurface>& surface) {
  const WgpuLibrary& wgpu = *library_;
  WGPUSurfaceCapabilities capabilities = WGPU_SURFACE_CAPABILITIES_INIT;
  SurfaceChoice choice;
  if (wgpu.wgpuSurfaceGetCapabilities(surface_.get(), adapter_.get(), &capabilities) ==
      WGPUStatus_Success) {
    choice = choose_surface_format({capabilities.formats, capabilities.formatCount},
                                   {capabilities.alphaModes, capabilities.alphaModeCount});
    // The format and alpha mode arrays belong to the implementation, so they are freed only after
    // the choice has been made from them.
    wgpu.wgpuSurfaceCapabilitiesFreeMembers(capabilities);
  }
  WGPUSurfaceConfigurationExtras latency{};
  latency.chain.sType = static_cast<WGPUSType>(WGPUSType_SurfaceConfigurationExtras);
  latency.desiredMaximumFrameLatency = 2;
  WGPUSurfaceConfiguration configuration = WGPU_SURFACE_CONFIGURATION_INIT;
  configuration.nextInChain = &latency.chain;
  configuration.device = device.raw();
  configuration.format = choice.format;
  configuration.usage = WGPUTextureUsage_RenderAttachment;
  // WebGPU rejects a surface size of zero, so 1 by 1 is the smallest valid start. The window's
  // size is not looked at here; the configuration is kept with the surface.
  configuration.width = 1;
  configuration.height = 1;
  configuration.alphaMode = choice.alpha_mode;
  configuration.presentMode = WGPUPresentMode_Fifo;  // vsync, offered everywhere
  wgpu.wgpuSurfaceConfigure(surface_.get(), &configuration);
  configuration.nextInChain = nullptr;  // the extras live on this stack only
  surface.emplace(std::move(surface_), configuration);
  return std::nullopt;
}

}  // namespace vexora::webgpu
