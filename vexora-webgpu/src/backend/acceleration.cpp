/*
 * Creates the ray tracing structures, the timestamp query set and the ray-query bind groups of an
 * opened device, and records which instance a TLAS holds. Each device method tests its capability
 * first and returns an error before anything reaches the implementation. Structures and their bind
 * groups go through the function table in ray_tracing_, whose entries may be empty, while the
 * query set uses the ordinary library call. Nothing is built on the GPU here: descriptions are
 * translated, and a TLAS instance is only stored in its slot.
 */
#include "vexora/webgpu/backend/acceleration.hpp"

#include <utility>

#include "vexora/webgpu/backend/device.hpp"

namespace vexora::webgpu {

using gpu::GpuError;
using trevanix::core::err;

namespace {

constexpr const char* kRayQuery = "ray query";

}  // namespace

// Translates bit by bit, so the two flag sets need not share values. Bits without a counterpart
// are dropped, and 0 stays 0.
std::uint32_t build_flags(std::uint8_t flags) {
  std::uint32_t out = 0;
  if ((flags & AccelerationFlags::ALLOW_UPDATE) != 0) out |= BuildFlags::ALLOW_UPDATE;
  if ((flags & AccelerationFlags::PREFER_FAST_TRACE) != 0) out |= BuildFlags::PREFER_FAST_TRACE;
  if ((flags & AccelerationFlags::PREFER_FAST_BUILD) != 0) out |= BuildFlags::PREFER_FAST_BUILD;
  if ((flags & AccelerationFlags::LOW_MEMORY) != 0) out |= BuildFlags::LOW_MEMORY;
  return out;
}

// Gives one size entry per geometry, in the order of the description. The variant holds either
// triangles or boxes, so one BLAS never mixes the two.
std::vector<GeometrySizes> geometry_sizes(const BlasDesc& desc) {
  std::vector<GeometrySizes> sizes;
  if (const auto* triangles = std::get_if<std::vector<TriangleGeometry>>(&desc.geometry)) {
    sizes.reserve(triangles->size());
    for (const TriangleGeometry& geometry : *triangles) {
      TriangleSizes out;
      out.vertex_format = WGPUVertexFormat_Float32x3;
      out.vertex_count = geometry.vertex_count;
      // Index format 0 means 16-bit and 1 means 32-bit indices. With any other value both index
      // fields keep their initial state and the geometry's own index_count is ignored.
      if (geometry.index_format == 0 || geometry.index_format == 1) {
        out.index_format =
            geometry.index_format == 0 ? WGPUIndexFormat_Uint16 : WGPUIndexFormat_Uint32;
        out.index_count = geometry.index_count;
      }
      // Only bit 0 marks a geometry opaque: flags 3 is opaque, flags 2 is not.
      out.opaque = (geometry.flags & 1) != 0;
      sizes.emplace_back(out);
    }
  } else {
    const auto& boxes = std::get<std::vector<AabbGeometry>>(desc.geometry);
    sizes.reserve(boxes.size());
    for (const AabbGeometry& geometry : boxes) {
      sizes.emplace_back(AabbSizes{geometry.primitive_count, (geometry.flags & 1) != 0});
    }
  }
  return sizes;
}

gpu::GpuResult<WebGpuBlas> WebGpuDevice::create_blas(const BlasDesc& desc) const {
  // The order matters: the table pointer is tested before its entry is read through it.
  if (!has_capability(kCapabilityRayQuery) || !ray_tracing_ || !ray_tracing_->create_blas) {
    return err(GpuError::capability_unavailable(kRayQuery));
  }
  BlasDescriptor descriptor;
  descriptor.label = desc.label;
  descriptor.flags = build_flags(desc.flags);
  descriptor.update_mode = desc.update_mode;
  descriptor.sizes = geometry_sizes(desc);
  // Validation failures of the implementation go to the uncaptured-error
  // channel; a structure comes back regardless.
  CreatedBlas created = ray_tracing_->create_blas(raw(), descriptor);
  return WebGpuBlas(std::move(created.structure), created.handle);
}

gpu::GpuResult<WebGpuTlas> WebGpuDevice::create_tlas(const TlasDesc& desc) const {
  if (!has_capability(kCapabilityRayQuery)) {
    return err(GpuError::capability_unavailable(kRayQuery));
  }
  // A request equal to the limit passes. This test precedes the one on the function table, so an
  // oversized request reports the limit even when the table is absent.
  if (desc.max_instances > max_tlas_instances_) {
    return err(GpuError::resource_limit(desc.label, max_tlas_instances_));
  }
  if (!ray_tracing_ || !ray_tracing_->create_tlas) {
    return err(GpuError::capability_unavailable(kRayQuery));
  }
  TlasDescriptor descriptor{desc.label, desc.max_instances, build_flags(desc.flags),
                            desc.update_mode};
  return WebGpuTlas(ray_tracing_->create_tlas(raw(), descriptor), desc.max_instances);
}

// Fills or clears slot 0, the only slot written here. All checks come before the write, so a
// refused instance leaves the slot as it was.
gpu::GpuResult<void> WebGpuDevice::set_tlas_instance(WebGpuTlas& tlas,
                                                     const TlasInstance& instance) const {
  if (!has_capability(kCapabilityRayQuery)) {
    return err(GpuError::capability_unavailable(kRayQuery));
  }
  // Custom data is checked only when there is a BLAS, since clearing the slot does not use it.
  if (instance.blas != nullptr && instance.custom_data > kMaxTlasCustomData) {
    return err(GpuError::resource_limit("TLAS custom data", kMaxTlasCustomData));
  }
  if (tlas.slots_.empty()) return err(GpuError::resource_limit("TLAS instance index", 0));
  if (instance.blas != nullptr) {
    // Assigning drops the previous instance's hold on its structure.
    tlas.slots_[0] = TlasSlot{instance.blas->structure(), instance.transform, instance.custom_data,
                              instance.mask};
  } else {
    tlas.slots_[0].reset();
  }
  // Raises the count from 0 to 1 so that it covers slot 0, also after a clear; a larger count is
  // kept.
  if (tlas.modified_ == 0) tlas.modified_ = 1;
  return {};
}

gpu::GpuResult<WebGpuQuerySet> WebGpuDevice::create_timestamp_query_set() const {
  if (!has_capability(kCapabilityTimestampQuery)) {
    return err(GpuError::capability_unavailable("timestamp queries"));
  }
  WGPUQuerySetDescriptor descriptor = WGPU_QUERY_SET_DESCRIPTOR_INIT;
  descriptor.label = string_view_of("vexora frame timestamps");
  descriptor.type = WGPUQueryType_Timestamp;
  descriptor.count = 2;
  return WebGpuQuerySet(DeviceObject<WGPUQuerySet>(
      errors_, Handle<WGPUQuerySet>(shared_library(),
                                    library().wgpuDeviceCreateQuerySet(raw(), &descriptor))));
}

gpu::GpuResult<WebGpuBindGroup> WebGpuDevice::create_ray_query_bind_group(
    const RayQueryBindGroupDesc& desc) const {
  if (!has_capability(kCapabilityRayQuery) || !ray_tracing_ || !ray_tracing_->create_bind_group) {
    return err(GpuError::capability_unavailable(kRayQuery));
  }
  std::vector<WGPUBindGroupEntry> entries;
  entries.reserve(desc.entries.size());
  for (const BindGroupEntry& entry : desc.entries) entries.push_back(wgpu_bind_group_entry(entry));
  // Acceleration structures travel in a list of their own beside the ordinary entries. Each pair
  // is (tlas, binding) in the description but is stored with the binding number first.
  std::vector<TlasBinding> structures;
  structures.reserve(desc.acceleration_structures.size());
  for (const auto& [tlas, binding] : desc.acceleration_structures) {
    structures.push_back(TlasBinding{binding, tlas.get().raw()});
  }
  WGPUBindGroup group = ray_tracing_->create_bind_group(
      raw(), desc.layout.get().raw(), string_view_of(desc.label), entries, structures);
  return WebGpuBindGroup(errors_, Handle<WGPUBindGroup>(shared_library(), group));
}

}  // namespace vexora::webgpu
