/*
 * Prepares the numbers the GPU needs to draw spheres and capsules as analytic instances. It turns
 * a capsule's two end points into a centre, length and rotation, packs a paged plan into a config
 * of 32-bit fields, and sizes the culling output. Byte offsets and counts that do not fit those
 * fields are refused rather than cut short.
 */
#include "vexora/render/scene_gpu/analytic_instances.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace vexora::render {

// The rotation is a quaternion (x, y, z, w) that turns +Z onto the direction from start to end.
// Ends (0, 0, 0) and (2, 0, 0) give centre (1, 0, 0), length 2 and a quarter turn about +Y, about
// (0, 0.707, 0, 0.707).
GenericCapsuleGpu capsule_gpu(const TemplateCapsule& capsule) {
  GenericCapsuleGpu out;
  std::array<float, 3> axis{};
  for (std::size_t i = 0; i < 3; ++i) {
    out.center_length[i] = (capsule.start[i] + capsule.end[i]) * 0.5f;
    axis[i] = capsule.end[i] - capsule.start[i];
  }
  const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  out.center_length[3] = length;
  out.radius_reserved = {capsule.radius, 0.0f, 0.0f, 0.0f};
  // A capsule whose ends meet has no axis: it is a sphere of its radius,
  // which any turn draws alike. The identity keeps the record finite.
  if (!(length > 0.0f)) {
    out.orientation = {0.0f, 0.0f, 0.0f, 1.0f};
    return out;
  }
  const float dx = axis[0] / length;
  const float dy = axis[1] / length;
  const float dz = axis[2] / length;
  // 1 - 2^-22: closer to +-Z the shortest arc below loses its precision.
  constexpr float kAligned = 0.99999976f;
  if (dz > kAligned) {
    out.orientation = {0.0f, 0.0f, 0.0f, 1.0f};
  } else if (dz < -kAligned) {
    // A half turn about +Y; w is cos(pi / 2) as an f32 computes it.
    out.orientation = {0.0f, 1.0f, 0.0f, -4.371139e-8f};
  } else {
    // The shortest arc from +Z to d is the cross product (-dy, dx, 0) with w = 1 + dz, normalised.
    // Near -Z all of these approach zero, which is why that direction is handled before the
    // division.
    const float x = -dy;
    const float y = dx;
    const float w = 1.0f + dz;
    const float norm = std::sqrt(x * x + y * y + w * w);
    out.orientation = {x / norm, y / norm, 0.0f, w / norm};
  }
  return out;
}

RenderResult<GenericInstanceConfig> paged_instance_config(std::uint32_t token,
                                                          const PagedInstancePlan& plan,
                                                          bool materialised) {
  constexpr std::uint64_t kLimit = 4294967295u;
  auto refused = [] {
    return trevanix::core::err(
        RenderError::gpu(gpu::GpuError::resource_limit(std::string(kAnalyticInstances), kLimit)));
  };
  // A record index that fits u32: a whole record at most 32 x 0xFFFFFFFF.
  auto record = [](std::uint64_t offset) -> std::optional<std::uint32_t> {
    // With 32-byte records, offset 96 is record 3, while offset 100 falls inside a record and is
    // refused.
    if (offset % kInstanceTransformBytes != 0 || offset > kInstanceTransformBytes * kLimit) {
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(offset / kInstanceTransformBytes);
  };
  const std::uint64_t spheres = plan.geometry ? plan.geometry->spheres.size() : 0;
  const std::uint64_t capsules = plan.geometry ? plan.geometry->capsules.size() : 0;
  // Testing each count first keeps the 64-bit sum from wrapping before it is tested itself.
  if (spheres > kLimit || capsules > kLimit || spheres + capsules > kLimit) return refused();
  GenericInstanceConfig config;
  // Materialised instances leave the offset and timeline fields at their defaults, so their plan
  // offsets are not even checked.
  if (!materialised) {
    auto transforms = record(plan.transforms_offset);
    if (!transforms) return refused();
    config.picking_style[2] = *transforms;
    if (plan.timeline) {
      auto start = record(plan.start_offset);
      auto end = record(plan.end_offset);
      if (!start || !end) return refused();
      config.picking_style[3] = *start;
      config.end_frame = *end;
      config.bounds[1] = plan.alpha;
      config.bounds[2] = 1.0f;
    }
  }
  config.counts = {plan.count, static_cast<std::uint32_t>(spheres),
                   static_cast<std::uint32_t>(capsules),
                   static_cast<std::uint32_t>(spheres + capsules)};
  config.picking_style[0] = token;
  config.picking_style[1] = plan.color;
  config.bounds[0] = plan.geometry ? plan.geometry->bound_radius : 0.0f;
  return config;
}

// A 32-byte head plus one 4-byte word per instance, rounded up to 16 bytes: 5 instances take 52
// bytes, hence 64. Widening the count first avoids 32-bit overflow.
std::uint64_t instance_cull_output_bytes(std::uint32_t count) {
  const std::uint64_t bytes = 32 + 4 * std::uint64_t{count};
  return (bytes + 15) / 16 * 16;
}

}  // namespace vexora::render
