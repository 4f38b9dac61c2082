// PlacementAcceleration: a representation slot's single-instance top-level
// acceleration structure, its bottom-level structure placed with the
// structure's model transform, and the bind group that exposes it to the
// ray-query shaders at group 3.
//
// The path is optional: without ray queries, a bottom-level structure or the
// ray-query layout the acceleration stays disabled with a reason, and no
// failure escapes `sync`. The devices opened here never offer ray queries,
// and the WebGPU implementation in use cannot create acceleration structures
// at all, so everything past the capability test in `sync` is only reached
// through the device layer's extension calls, which an opened device lacks.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <optional>
#include <utility>

#include "vexora/gpu/error.hpp"
#include "vexora/math/mat4.hpp"

namespace vexora::render {

// The slot's bottom-level structure, shared by reference with the WebGPU
// implementation.
template <class D>
using QualityBlas = typename D::Blas;

// Capability bit of ray queries in the device's capability mask.
inline constexpr std::uint32_t kRayQueryCapability = 1;

// Reasons a PlacementAcceleration is disabled; kPlacementEnabled while it is
// not.
inline constexpr std::uint8_t kPlacementEnabled = 0xFF;
inline constexpr std::uint8_t kPlacementUnavailable = 0;  // or nothing to work with
inline constexpr std::uint8_t kPlacementLimit = 1;
inline constexpr std::uint8_t kPlacementDeviceLost = 2;
inline constexpr std::uint8_t kPlacementOtherFailure = 3;

// The reason a GPU failure disables the acceleration with.
inline std::uint8_t placement_disable_reason(const gpu::GpuError& error) {
  switch (error.kind()) {
    case gpu::GpuError::Kind::CapabilityUnavailable:
      return kPlacementUnavailable;
    case gpu::GpuError::Kind::ResourceLimit:
      return kPlacementLimit;
    case gpu::GpuError::Kind::DeviceLost:
      return kPlacementDeviceLost;
    default:
      return kPlacementOtherFailure;
  }
}

// The first three rows of a column-major 4 x 4 matrix, row after row: the
// object-to-world transform of an instance.
inline std::array<float, 12> instance_transform(const math::Mat4& model) {
  std::array<float, 12> out{};
  for (std::size_t row = 0; row < 3; ++row) {
    for (std::size_t column = 0; column < 4; ++column) {
      out[row * 4 + column] = model.c[column * 4 + row];
    }
  }
  return out;
}

template <class D>
struct PlacementAcceleration {
  std::optional<typename D::Tlas> tlas;  // absent while disabled
  std::optional<typename D::BindGroup> bind_group;
  std::uint8_t build_pending = 0;
  std::uint8_t disabled_reason = kPlacementUnavailable;

  // Drops the structure, its instance and the bind group.
  void disable(std::uint8_t reason) {
    tlas.reset();
    bind_group.reset();
    build_pending = 0;
    disabled_reason = reason;
  }

  // Keeps the single instance current with `blas` and `model`, creating the
  // structure and its bind group on first use; any failure disables the
  // acceleration instead of failing the frame.
  void sync(const D& device, std::uint32_t capabilities, const QualityBlas<D>* blas,
            const typename D::BindGroupLayout* layout, const math::Mat4& model) {
    if (blas == nullptr || layout == nullptr || (capabilities & kRayQueryCapability) == 0) {
      disable(kPlacementUnavailable);
      return;
    }
    const auto failed = try_sync(device, *blas, *layout, model);
    if (failed) disable(placement_disable_reason(*failed));
  }

 private:
  static constexpr const char* kTlasLabel = "quality placement TLAS";
  static constexpr const char* kBindGroupLabel = "group3: quality ray-query scene";
  // Flags allow update and prefer fast trace; updates preferred.
  static constexpr std::uint8_t kTlasFlags = 3;
  static constexpr std::uint8_t kTlasUpdateMode = 1;

  typename D::TlasInstance instance_of(const QualityBlas<D>& blas, const math::Mat4& model) const {
    typename D::TlasInstance instance;
    instance.blas = &blas;
    instance.transform = instance_transform(model);
    instance.custom_data = 0;
    instance.mask = 0xFF;
    return instance;
  }

  std::optional<gpu::GpuError> try_sync(const D& device, const QualityBlas<D>& blas,
                                        const typename D::BindGroupLayout& layout,
                                        const math::Mat4& model) {
    const std::uint32_t limit = device.max_tlas_instances();
    if (limit == 0) return gpu::GpuError::resource_limit(kTlasLabel, limit);
    if (!tlas) {
      auto made = device.create_tlas(
          typename D::TlasDesc{kTlasLabel, 1, kTlasFlags, kTlasUpdateMode});
      if (!made.ok()) return std::move(made).error();
      typename D::Tlas created = std::move(made).value();
      auto filled = device.set_tlas_instance(created, instance_of(blas, model));
      if (!filled.ok()) return std::move(filled).error();
      auto group = device.create_ray_query_bind_group(typename D::RayQueryBindGroupDesc{
          kBindGroupLabel, std::cref(layout), {}, {{std::cref(created), 0u}}});
      if (!group.ok()) return std::move(group).error();
      bind_group.emplace(std::move(group).value());
      tlas.emplace(std::move(created));
    } else {
      if (tlas->slots().empty()) return gpu::GpuError::resource_limit("TLAS instance index", 0);
      auto replaced = device.set_tlas_instance(*tlas, instance_of(blas, model));
      if (!replaced.ok()) return std::move(replaced).error();
    }
    build_pending = 1;
    disabled_reason = kPlacementEnabled;
    return std::nullopt;
  }
};

}  // namespace vexora::render
