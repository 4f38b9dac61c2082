// WebGpuDevice: the one GPU device of a renderer, opened over wgpu-native.
// Opening creates the instance (and a surface when a window is given), tries
// three adapter requests, checks the one hard requirement, requests the device
// with fixed limits and at most the timestamp-query feature, and installs the
// error callbacks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vexora/gpu/device.hpp"
#include "vexora/webgpu/backend/device_errors.hpp"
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

class WebGpuDevice;
class OpenFuture;
using OpenResult = gpu::GpuResult<gpu::OpenedDevice<WebGpuDevice>>;

class WebGpuDevice {
 public:
  using Platform = SharedWgpuLibrary;
  using Queue = WebGpuQueue;
  using Surface = WebGpuSurface;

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
  std::uint64_t max_storage_buffer_binding_size() const { return max_storage_buffer_binding_size_; }
  std::uint32_t capabilities() const { return capabilities_; }
  bool has_capability(std::uint32_t bit) const { return (capabilities_ & bit) != 0; }
  std::uint32_t max_storage_buffers_per_shader_stage() const {
    return max_storage_buffers_per_shader_stage_;
  }
  std::uint32_t max_texture_dimension_2d() const { return max_texture_dimension_2d_; }
  std::uint32_t max_texture_dimension_3d() const { return max_texture_dimension_3d_; }

  // Runs the implementation's pending callbacks of this device's instance.
  void process_events() const;
  // Destroys the GPU device at once (the handle is released on drop) and
  // records the loss: wgpu-native 29.0.1.1 never invokes the device-lost
  // callback it is given, so the one loss this program causes itself is
  // recorded here.
  void destroy();

 private:
  friend class OpenFuture;
  WebGpuDevice() = default;

  // Declared first so that it is dropped last: the device's callbacks point
  // at it until the device is released.
  std::shared_ptr<DeviceErrors> errors_;
  std::shared_ptr<GpuMemoryCounters> memory_;
  Handle<WGPUInstance> instance_;
  Handle<WGPUAdapter> adapter_;
  Handle<WGPUDevice> device_;
  std::uint64_t max_storage_buffer_binding_size_ = 0;
  std::uint32_t capabilities_ = 0;
  std::uint32_t max_storage_buffers_per_shader_stage_ = 0;
  std::uint32_t max_texture_dimension_2d_ = 0;
  std::uint32_t max_texture_dimension_3d_ = 0;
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

static_assert(gpu::DeviceOpening<WebGpuDevice>);

}  // namespace vexora::webgpu
