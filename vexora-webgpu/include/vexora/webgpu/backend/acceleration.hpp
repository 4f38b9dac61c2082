// Acceleration structures, their instances, the bind group that exposes a
// top-level structure to ray queries, and the timestamp query set: the
// operations that depend on optional device capabilities.
//
// The ray-tracing calls are an extension of the WebGPU implementation beyond
// the standard. wgpu-native 29 exports none that create or bind acceleration
// structures, and the device is opened without the ray-query feature, so the
// operations stop at the capability test; they reach the extension through
// RayTracingCalls, which an opened device does not carry.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vexora/webgpu/backend/binding.hpp"

namespace vexora::webgpu {

// Bits of BlasDesc::flags and TlasDesc::flags.
namespace AccelerationFlags {
inline constexpr std::uint8_t ALLOW_UPDATE = 1;
inline constexpr std::uint8_t PREFER_FAST_TRACE = 2;
inline constexpr std::uint8_t PREFER_FAST_BUILD = 4;
inline constexpr std::uint8_t LOW_MEMORY = 8;
}  // namespace AccelerationFlags

struct TriangleGeometry {
  std::uint8_t index_format = 2;  // 0 16-bit, 1 32-bit, 2 no indices
  std::uint32_t index_count = 0;  // ignored without indices
  std::uint32_t vertex_count = 0;
  std::uint8_t flags = 0;  // bit 0 opaque
};

struct AabbGeometry {
  std::uint32_t primitive_count = 0;  // boxes
  std::uint8_t flags = 0;             // bit 0 opaque
};

struct BlasDesc {
  std::variant<std::vector<TriangleGeometry>, std::vector<AabbGeometry>> geometry;
  std::string label;
  std::uint8_t update_mode = 0;  // 0 build, 1 prefer update
  std::uint8_t flags = 0;        // AccelerationFlags
};

struct TlasDesc {
  std::string label;
  std::uint32_t max_instances = 0;
  std::uint8_t flags = 0;        // AccelerationFlags
  std::uint8_t update_mode = 0;  // 0 build, 1 prefer update
};

// --- The extension's side --------------------------------------------------

// Translated build flags (compaction is never requested).
namespace BuildFlags {
inline constexpr std::uint32_t ALLOW_UPDATE = 1;
inline constexpr std::uint32_t PREFER_FAST_TRACE = 2;
inline constexpr std::uint32_t PREFER_FAST_BUILD = 4;
inline constexpr std::uint32_t LOW_MEMORY = 8;
}  // namespace BuildFlags
std::uint32_t build_flags(std::uint8_t flags);

struct TriangleSizes {
  WGPUVertexFormat vertex_format = WGPUVertexFormat_Float32x3;
  std::uint32_t vertex_count = 0;
  std::optional<WGPUIndexFormat> index_format;  // both absent without indices
  std::optional<std::uint32_t> index_count;
  bool opaque = false;

  friend bool operator==(const TriangleSizes&, const TriangleSizes&) = default;
};

struct AabbSizes {
  std::uint32_t primitive_count = 0;
  bool opaque = false;

  friend bool operator==(const AabbSizes&, const AabbSizes&) = default;
};

using GeometrySizes = std::variant<TriangleSizes, AabbSizes>;
std::vector<GeometrySizes> geometry_sizes(const BlasDesc& desc);

struct BlasDescriptor {
  std::string_view label;
  std::uint32_t flags = 0;  // BuildFlags
  std::uint8_t update_mode = 0;
  std::vector<GeometrySizes> sizes;
};

struct TlasDescriptor {
  std::string_view label;
  std::uint32_t max_instances = 0;
  std::uint32_t flags = 0;  // BuildFlags
  std::uint8_t update_mode = 0;
};

// An implementation structure; the deleter releases it.
using RawAccelerationStructure = std::shared_ptr<void>;

struct CreatedBlas {
  RawAccelerationStructure structure;
  std::uint64_t handle = 0;  // as the implementation reports it
};

struct TlasBinding {
  std::uint32_t binding = 0;
  void* structure = nullptr;
};

struct RayTracingCalls {
  std::function<CreatedBlas(WGPUDevice, const BlasDescriptor&)> create_blas;
  std::function<RawAccelerationStructure(WGPUDevice, const TlasDescriptor&)> create_tlas;
  // The ordinary entries in their order, then one acceleration-structure
  // entry per binding.
  std::function<WGPUBindGroup(WGPUDevice, WGPUBindGroupLayout, WGPUStringView label,
                              std::span<const WGPUBindGroupEntry>, std::span<const TlasBinding>)>
      create_bind_group;
};

// --- Handles ---------------------------------------------------------------

class WebGpuBlas {
 public:
  WebGpuBlas(RawAccelerationStructure structure, std::uint64_t handle)
      : structure_(std::move(structure)), handle_(handle) {}
  const RawAccelerationStructure& structure() const { return structure_; }
  std::uint64_t handle() const { return handle_; }

 private:
  RawAccelerationStructure structure_;
  std::uint64_t handle_;
};

struct TlasInstance {
  const WebGpuBlas* blas = nullptr;   // absent clears the slot
  std::array<float, 12> transform{};  // 3 x 4 object-to-world, rows first
  std::uint32_t custom_data = 0;      // at most 24 bits
  std::uint8_t mask = 0;
};

// One filled instance slot; it holds its bottom-level structure alive.
struct TlasSlot {
  RawAccelerationStructure blas;
  std::array<float, 12> transform{};
  std::uint32_t custom_data = 0;
  std::uint8_t mask = 0;
};

class WebGpuTlas {
 public:
  WebGpuTlas(RawAccelerationStructure structure, std::uint32_t max_instances)
      : structure_(std::move(structure)), slots_(max_instances) {}

  void* raw() const { return structure_.get(); }
  std::uint32_t max_instances() const { return static_cast<std::uint32_t>(slots_.size()); }
  const std::vector<std::optional<TlasSlot>>& slots() const { return slots_; }
  // Slots changed since the last build, which uploads them.
  std::uint32_t modified() const { return modified_; }
  void mark_built() { modified_ = 0; }

 private:
  friend class WebGpuDevice;
  RawAccelerationStructure structure_;
  std::vector<std::optional<TlasSlot>> slots_;  // all empty at creation
  std::uint32_t modified_ = 0;
};

// Largest custom data of an instance (24 bits).
inline constexpr std::uint32_t kMaxTlasCustomData = 16777215;

struct RayQueryBindGroupDesc {
  std::string label;
  std::reference_wrapper<const WebGpuBindGroupLayout> layout;
  std::vector<BindGroupEntry> entries;
  std::vector<std::pair<std::reference_wrapper<const WebGpuTlas>, std::uint32_t>>
      acceleration_structures;
};

// The two timestamps of the engine's frame timing.
class WebGpuQuerySet {
 public:
  explicit WebGpuQuerySet(DeviceObject<WGPUQuerySet> set) : set_(std::move(set)) {}
  WGPUQuerySet raw() const { return set_.raw(); }
  std::uint32_t count() const { return 2; }
  WGPUQueryType type() const { return WGPUQueryType_Timestamp; }

 private:
  DeviceObject<WGPUQuerySet> set_;
};

}  // namespace vexora::webgpu
