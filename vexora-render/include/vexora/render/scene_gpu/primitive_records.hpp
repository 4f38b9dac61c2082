// The host side of the analytic primitive table: the fixed-size GPU records
// every primitive program reads (`PrimitiveGpu`, declared identically in
// shaders/include/primitive/types.wgsl), the particle motion records the
// advection program advances, the packing of each primitive kind, and the
// sorted, grouped staging that the table uploads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vexora/core/scene/state.hpp"
#include "vexora/math/mat4.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"

namespace vexora::render {

// Kind codes of `PrimitiveGpu.metadata.z` (WGSL PRIMITIVE_PRIMITIVE_*).
inline constexpr std::uint32_t kPrimitiveEllipsoid = 0;
inline constexpr std::uint32_t kPrimitivePolygon = 1;
inline constexpr std::uint32_t kPrimitiveBox = 2;
inline constexpr std::uint32_t kPrimitiveParticle = 3;
// Particle shapes (WGSL PARTICLE_SHAPE_*); shape 1 is drawn by the box
// program.
inline constexpr std::uint32_t kParticleGaussian = 4;
inline constexpr std::uint32_t kParticleShapes = 8;
// The entity id of a primitive: EntityKind::Primitive in the top four bits.
inline constexpr std::uint32_t kPrimitiveEntityBase = 0x40000000u;
// The same threshold the fragment programs discard by: a record below it
// is drawn only by the transparent entries.
inline constexpr float kPrimitiveOpaqueAlpha = 0.999f;
// A Gaussian particle is a soft cloud: always translucent.
inline constexpr float kGaussianMaxOpacity = 0.998f;
// Thickness of a box primitive along its normal.
inline constexpr float kPrimitiveBoxDepth = 0.04f;

struct PrimitiveGpu {
  std::array<float, 4> center_radius{};
  std::array<float, 4> orientation{0, 0, 0, 1};
  std::array<float, 4> size_opacity{1, 1, 1, 1};
  std::array<float, 4> inverse_primary{};
  std::array<float, 4> inverse_cross{};
  std::array<float, 4> color{};
  std::array<std::uint32_t, 4> metadata{};

  friend bool operator==(const PrimitiveGpu&, const PrimitiveGpu&) = default;
};
static_assert(sizeof(PrimitiveGpu) == 112);

// One record of the particle motion table; all zero without live motion.
struct ParticleMotionGpu {
  std::array<float, 3> velocity{};
  float inverse_span_x = 0.0f;
  std::array<float, 3> minimum{};
  float inverse_span_y = 0.0f;
  std::array<float, 3> maximum{};
  float inverse_span_z = 0.0f;
  // enabled 1/0, boundary mode (0 bounce, 1 wrap), seed, lifetime in steps
  std::array<std::uint32_t, 4> metadata{};

  friend bool operator==(const ParticleMotionGpu&, const ParticleMotionGpu&) = default;
};
static_assert(sizeof(ParticleMotionGpu) == 64);

// The position before the latest advection step in xyz, the particle's age
// in steps in w.
using PreviousCentre = std::array<float, 4>;

struct PackedPrimitive {
  ParticleMotionGpu motion;
  PrimitiveGpu record;
  PreviousCentre previous{};
  std::uint32_t key = 0;
};

struct PrimitiveDrawGroup {
  std::uint32_t kind = 0;
  // 5 pentagon, 6 hexagon (polygons); the particle shape; else 0.
  std::uint32_t sub_kind = 0;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::uint8_t translucent = 0;

  friend bool operator==(const PrimitiveDrawGroup&, const PrimitiveDrawGroup&) = default;
};

// One oriented shape before packing: orientation quaternion (x, y, z, w),
// linear colour with the final opacity, the two exponents, the local
// position and full size, and what goes into `metadata.zw`.
struct OrientedPrimitive {
  std::array<float, 4> orientation{0, 0, 0, 1};
  std::array<float, 4> color{};
  std::array<float, 2> exponents{};
  math::Vec3 position;
  math::Vec3 size;
  std::uint32_t kind = 0;
  std::uint32_t shape = 0;
};

// The record of an oriented shape under `model`; none when the model and
// orientation squash an axis (scale ≤ 1e-6), or anything is not finite.
std::optional<PrimitiveGpu> pack_oriented(const OrientedPrimitive& input, std::uint32_t entity,
                                          std::uint32_t page, const math::Mat4& model);

// The record of an ellipsoid: its inverse world tensor; none when the
// tensor or the model is singular or not finite.
std::optional<PrimitiveGpu> pack_ellipsoid(const core::AnalyticPrimitive& primitive,
                                           std::array<float, 4> color, std::uint32_t entity,
                                           std::uint32_t page, const math::Mat4& model);

// The unit quaternion of a rotation matrix given by its three columns, by
// the trace-based method.
std::array<float, 4> quaternion_of_columns(const math::Vec3& c0, const math::Vec3& c1,
                                           const math::Vec3& c2);

// Draw-group order: opaque groups first, kinds ascending within each.
inline std::uint32_t primitive_group_key(bool translucent, std::uint32_t kind,
                                         std::uint32_t sub_kind) {
  return (translucent ? 65536u : 0u) + kind * 8u + sub_kind;
}

// A GPU structure that can own primitives: its handle and its picking page
// token for EntityKind::Primitive.
struct PrimitiveOwner {
  core::StructureHandle structure;
  std::uint32_t page = 0;
};

// Everything the table uploads, rebuilt from scratch on every change and
// reused across rebuilds.
struct PrimitiveStaging {
  std::vector<PackedPrimitive> packed;
  std::vector<PrimitiveGpu> records;
  std::vector<PreviousCentre> previous;
  std::vector<ParticleMotionGpu> motion;
  std::vector<PrimitiveDrawGroup> groups;
  std::uint32_t record_count = 0;  // saturating
  std::uint32_t opaque_count = 0;
  std::uint32_t moving = 0;
  bool translucent = false;

  void clear();
  // Drops vectors whose allocation passed 8 MiB.
  void release_large();
};

// Gathers, packs, sorts and groups the store's primitives into `staging`.
// Invisible ones, those of a stale owner or one without a GPU structure,
// and degenerate shapes are skipped; a row that cannot travel in an entity
// id fails the whole build.
RenderResult<void> stage_primitives(const core::Scene& scene,
                                    std::span<const PrimitiveOwner> owners,
                                    PrimitiveStaging& staging);

}  // namespace vexora::render
