// Analytic templates and the records of the instance batches that draw
// them: many copies of one template (a rigid body of spheres and capsules),
// each placed by a 32-byte transform. The template's GPU copy is shared by
// every batch of the same template object; each batch has its own
// configuration uniform and cull output. Paged batches read their
// transforms from the resident instance arena at the offsets their
// configuration holds. Generic over the device type D.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vexora/core/scene/records.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/paged_batches.hpp"

namespace vexora::render {

using Vec3 = std::array<float, 3>;

// The core store's template records: an analytic template in instance
// space, its `bound_radius` the culling radius of one instance around its
// translation at unit scale.
using TemplateSphere = core::TemplateSphere;
using TemplateCapsule = core::TemplateCapsule;
using AnalyticTemplateGeometry = core::AnalyticTemplate;

// A capsule as the shaders read it: centre and length, the rotation of +Z
// onto its axis, its radius.
struct GenericCapsuleGpu {
  std::array<float, 4> center_length{};
  std::array<float, 4> orientation{};
  std::array<float, 4> radius_reserved{};
};
static_assert(sizeof(GenericCapsuleGpu) == 48);

GenericCapsuleGpu capsule_gpu(const TemplateCapsule& capsule);

struct GenericInstanceConfig {
  std::array<std::uint32_t, 4> counts{};         // instances, spheres, capsules, parts
  std::array<std::uint32_t, 4> picking_style{};  // token, colour, transform, start frame
  std::array<float, 3> bounds{};                 // bound radius, alpha, self-interpolating
  std::uint32_t end_frame = 0;                   // bounds.w: first end-frame record

  friend bool operator==(const GenericInstanceConfig&, const GenericInstanceConfig&) = default;
};
static_assert(sizeof(GenericInstanceConfig) == 48);

inline constexpr std::string_view kAnalyticInstances = "generic analytic instances";
inline constexpr std::uint64_t kInstanceTransformBytes = 32;

// What the configuration of one paged batch is made from.
struct PagedInstancePlan {
  bool timeline = false;
  std::uint64_t start_offset = 0;  // bytes of the frames' transforms
  std::uint64_t end_offset = 0;
  float alpha = 0.0f;
  const AnalyticTemplateGeometry* geometry = nullptr;
  std::uint64_t transforms_offset = 0;  // bytes of the batch's own transforms
  std::uint32_t count = 0;
  std::uint32_t color = 0xFFFFFFFFu;
};

// The configuration record of a paged batch, or the "generic analytic
// instances" limit error for template counts beyond u32 or an offset that is
// not a whole transform record addressable in u32.
RenderResult<GenericInstanceConfig> paged_instance_config(std::uint32_t token,
                                                          const PagedInstancePlan& plan,
                                                          bool materialised);

template <class Q, class Buffer>
RenderResult<void> write_paged_instance_config(Q& queue, const Buffer& configuration,
                                               std::uint32_t token, const PagedInstancePlan& plan,
                                               bool materialised) {
  auto config = paged_instance_config(token, plan, materialised);
  if (!config.ok()) return trevanix::core::err(std::move(config).error());
  const GenericInstanceConfig record = config.value();
  queue.write_buffer(configuration, 0,
                     std::as_bytes(std::span<const GenericInstanceConfig, 1>(&record, 1)));
  return {};
}

// The GPU copy of one template object, shared by reference counting.
template <class D>
struct GpuAnalyticTemplate {
  typename D::Buffer spheres;
  typename D::Buffer capsules;
  std::shared_ptr<const AnalyticTemplateGeometry> geometry;

  template <class Q>
  static RenderResult<std::shared_ptr<const GpuAnalyticTemplate>> create(
      const D& device, Q& queue, std::shared_ptr<const AnalyticTemplateGeometry> geometry) {
    using V = typename D::Values;
    const std::uint32_t usage = V::usage_storage | V::usage_copy_dst;
    std::vector<std::array<float, 4>> spheres;
    spheres.reserve(geometry->spheres.size());
    for (const TemplateSphere& sphere : geometry->spheres) {
      spheres.push_back({sphere.centre[0], sphere.centre[1], sphere.centre[2], sphere.radius});
    }
    std::vector<GenericCapsuleGpu> capsules;
    capsules.reserve(geometry->capsules.size());
    for (const TemplateCapsule& capsule : geometry->capsules) {
      capsules.push_back(capsule_gpu(capsule));
    }
    auto sphere_buffer = paged_chunks::buffer(
        device, "generic analytic template spheres",
        std::max<std::uint64_t>(16 * spheres.size(), 16), usage);
    if (!sphere_buffer.ok()) return trevanix::core::err(std::move(sphere_buffer).error());
    auto capsule_buffer = paged_chunks::buffer(
        device, "generic analytic template capsules",
        std::max<std::uint64_t>(sizeof(GenericCapsuleGpu) * capsules.size(), 48), usage);
    if (!capsule_buffer.ok()) return trevanix::core::err(std::move(capsule_buffer).error());
    auto made = std::make_shared<GpuAnalyticTemplate>(GpuAnalyticTemplate{
        std::move(sphere_buffer).value(), std::move(capsule_buffer).value(), geometry});
    if (!spheres.empty()) {
      queue.write_buffer(made->spheres, 0,
                         std::as_bytes(std::span<const std::array<float, 4>>(spheres)));
    }
    if (!capsules.empty()) {
      queue.write_buffer(made->capsules, 0,
                         std::as_bytes(std::span<const GenericCapsuleGpu>(capsules)));
    }
    return std::shared_ptr<const GpuAnalyticTemplate>(std::move(made));
  }
};

// 32 bytes of two indirect draws (sphere parts, capsule parts), then one
// u32 row per visible instance, rounded up to 16 bytes.
std::uint64_t instance_cull_output_bytes(std::uint32_t count);

}  // namespace vexora::render
