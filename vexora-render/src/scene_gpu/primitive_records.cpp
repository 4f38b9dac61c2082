/*
 * Turns a scene's analytic primitives into GPU records with draw groups over them.
 * stage_primitives drives the work: pack brings a visible, placed primitive into world space
 * through pack_ellipsoid or pack_oriented, and particle_motion may add motion. Results gather in
 * PrimitiveStaging::packed, are sorted by group key, then copied into records, groups and, when
 * something moves, the parallel previous and motion arrays. Degenerate geometry is dropped without
 * an error, while a row above the picking limit ends the run with one. The staging object can be
 * reused, as clear comes first.
 */
#include "vexora/render/scene_gpu/primitive_records.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vexora/render/picking_row_limit.hpp"

namespace vexora::render {

namespace {

using math::Vec3;
using Mat3 = std::array<Vec3, 3>;  // columns

constexpr float kDegenerate = 1e-6f;
// Floor for bounding radii, so that a primitive of zero size still has a sphere with some extent.
constexpr float kMinRadius = 0.001f;
// 8 MiB; a staging array holding more than this is given back by release_large.
constexpr std::size_t kStagingReleaseBytes = 8u << 20;

bool finite(float x) { return std::isfinite(x); }
bool finite(const Vec3& v) { return finite(v.x) && finite(v.y) && finite(v.z); }
Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 scale(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float length(Vec3 a) { return std::sqrt(dot(a, a)); }

// The model's 3 x 3 part, by columns.
Mat3 linear_part(const math::Mat4& m) {
  return {Vec3{m.c[0], m.c[1], m.c[2]}, Vec3{m.c[4], m.c[5], m.c[6]},
          Vec3{m.c[8], m.c[9], m.c[10]}};
}
Vec3 times(const Mat3& a, Vec3 v) {
  return add(add(scale(a[0], v.x), scale(a[1], v.y)), scale(a[2], v.z));
}
// Row i, column j.
float at(const Mat3& a, int i, int j) {
  const Vec3& c = a[j];
  return i == 0 ? c.x : i == 1 ? c.y : c.z;
}
float determinant(const Mat3& a) { return dot(a[0], cross(a[1], a[2])); }

// The inverse by adjugate over determinant; none when |det| ≤ 1e-6 or the
// determinant is not finite.
std::optional<Mat3> inverse(const Mat3& a) {
  const float det = determinant(a);
  // The finiteness test is needed because a NaN determinant would make the <= comparison false and
  // pass.
  if (!finite(det) || std::fabs(det) <= kDegenerate) return std::nullopt;
  // The rows of the inverse are the cross products of the columns.
  const Vec3 r0 = scale(cross(a[1], a[2]), 1.0f / det);
  const Vec3 r1 = scale(cross(a[2], a[0]), 1.0f / det);
  const Vec3 r2 = scale(cross(a[0], a[1]), 1.0f / det);
  // r0, r1 and r2 are rows while Mat3 stores columns, so they are transposed on the way out.
  return Mat3{Vec3{r0.x, r1.x, r2.x}, Vec3{r0.y, r1.y, r2.y}, Vec3{r0.z, r1.z, r2.z}};
}
Mat3 multiply(const Mat3& a, const Mat3& b) {
  return {times(a, b[0]), times(a, b[1]), times(a, b[2])};
}
Mat3 transpose(const Mat3& a) {
  return {Vec3{a[0].x, a[1].x, a[2].x}, Vec3{a[0].y, a[1].y, a[2].y}, Vec3{a[0].z, a[1].z, a[2].z}};
}

// The rotation of a quaternion, used as given: not renormalised.
Mat3 rotation_of(const std::array<float, 4>& q) {
  // The formula assumes unit length. Given (0, 0, 2, 0) the first column becomes (-7, 0, 0), and
  // pack_oriented would then read that length of 7 as a scale on the size.
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  return {Vec3{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
          Vec3{2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
          Vec3{2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)}};
}

// The unit vector of v, or none when 1 / |v| is not finite and positive.
std::optional<Vec3> normalised(Vec3 v) {
  const float inverse_length = 1.0f / length(v);
  // A zero vector gives an infinite inverse and an overflowing length gives 0, so both ends are
  // refused here, as is NaN.
  if (!finite(inverse_length) || !(inverse_length > 0.0f)) return std::nullopt;
  return scale(v, inverse_length);
}

float half_diagonal(const math::Aabb& box) {
  if (box.is_empty()) return kMinRadius;
  const Vec3 d = sub(box.max, box.min);
  return std::max(0.5f * length(d), kMinRadius);
}

// The world box of the eight corners of [lo, hi] under the model, corners
// that leave the finite range ignored.
math::Aabb world_box(const math::Mat4& model, Vec3 lo, Vec3 hi) {
  // An inverted range counts as empty. NaN limits pass this test, as their comparisons are false,
  // and are left to the finite check on the corners.
  if (lo.x > hi.x || lo.y > hi.y || lo.z > hi.z) return math::Aabb::empty();
  std::array<Vec3, 8> corners;
  std::size_t kept = 0;
  // The bits of k choose hi or lo for x, y and z: k = 5 is binary 101 and gives (hi.x, lo.y,
  // hi.z).
  for (int k = 0; k < 8; ++k) {
    const Vec3 corner = model.transform_point(
        {(k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z});
    if (finite(corner)) corners[kept++] = corner;
  }
  if (kept == 0) return math::Aabb::empty();
  return math::Aabb::from_points(std::span<const Vec3>(corners.data(), kept));
}

// Red is the lowest byte, and the bytes are divided by 255 with no transfer curve: 0xFF0080FF
// gives (1, 0.502, 0). The top byte is ignored here because final_opacity has already folded it
// into opacity.
std::array<float, 4> linear_color(std::uint32_t rgba, float opacity) {
  return {static_cast<float>(rgba & 0xFFu) / 255.0f,
          static_cast<float>((rgba >> 8) & 0xFFu) / 255.0f,
          static_cast<float>((rgba >> 16) & 0xFFu) / 255.0f, opacity};
}

float final_opacity(const core::AnalyticPrimitive& p) {
  const float alpha = static_cast<float>(p.color >> 24) / 255.0f;
  // A polygon takes its alpha from the colour alone; p.opacity has no effect on it.
  if (p.kind == kPrimitivePolygon) return alpha;
  // std::clamp would hand a NaN straight through, so NaN is mapped to fully opaque first. Opacity
  // 0.5 with an alpha byte of 128 ends as about 0.251.
  const float opacity = std::isnan(p.opacity) ? 1.0f : std::clamp(p.opacity, 0.0f, 1.0f);
  const float result = opacity * alpha;
  if (p.kind == kPrimitiveParticle && p.shape == kParticleGaussian) {
    return std::min(result, kGaussianMaxOpacity);
  }
  return result;
}

std::uint32_t sub_kind_of(std::uint32_t kind, std::uint32_t shape) {
  if (kind == kPrimitivePolygon) return shape == 4 || shape == 5 ? 5u : 6u;
  if (kind == kPrimitiveParticle) return std::min(shape, 7u);
  return 0;
}

// The live motion of a particle, or none.
std::optional<ParticleMotionGpu> particle_motion(const core::AnalyticPrimitive& p,
                                                 const math::Mat4& model) {
  if (p.boundary > 1) return std::nullopt;
  // A velocity is a direction, so it goes through the linear part and the model's translation does
  // not touch it.
  const Vec3 velocity = scale(times(linear_part(model), p.velocity), p.step_factor);
  if (!finite(velocity)) return std::nullopt;
  const math::Aabb bounds = world_box(model, p.bounds_min, p.bounds_max);
  if (bounds.is_empty()) return std::nullopt;
  // The floor on the span keeps flat bounds from dividing by zero: equal limits give 1e6 instead
  // of infinity.
  const auto inverse_span = [](float lo, float hi) { return 1.0f / std::max(hi - lo, 1e-6f); };
  ParticleMotionGpu m;
  m.velocity = {velocity.x, velocity.y, velocity.z};
  m.minimum = {bounds.min.x, bounds.min.y, bounds.min.z};
  m.maximum = {bounds.max.x, bounds.max.y, bounds.max.z};
  m.inverse_span_x = inverse_span(bounds.min.x, bounds.max.x);
  m.inverse_span_y = inverse_span(bounds.min.y, bounds.max.y);
  m.inverse_span_z = inverse_span(bounds.min.z, bounds.max.z);
  m.metadata = {1u, p.boundary, p.seed, p.lifetime};
  return m;
}

std::optional<PrimitiveGpu> pack(const core::AnalyticPrimitive& p, std::uint32_t entity,
                                 std::uint32_t page, const math::Mat4& model) {
  const std::array<float, 4> color = linear_color(p.color, final_opacity(p));
  switch (p.kind) {
    case kPrimitiveEllipsoid:
      return pack_ellipsoid(p, color, entity, page, model);
    case kPrimitivePolygon:
      // The fields follow the order of OrientedPrimitive: orientation, colour, exponents,
      // position, size, kind, shape.
      return pack_oriented(
          {p.rotation, color, {0, 0}, p.centre, p.extent, kPrimitivePolygon, p.shape}, entity, page,
          model);
    case kPrimitiveBox:
      // A box comes as two in-plane axes and a normal, so its third size is the fixed
      // kPrimitiveBoxDepth along the normal.
      return pack_oriented({quaternion_of_columns(p.u, p.v, p.normal),
                            color,
                            {0, 0},
                            p.centre,
                            Vec3{p.width, p.height, kPrimitiveBoxDepth},
                            kPrimitiveBox,
                            0},
                           entity, page, model);
    case kPrimitiveParticle:
      // Shape 1 is recorded as a box and is therefore grouped with the boxes. The source kind
      // stays particle, so stage_primitives still gives it motion.
      return pack_oriented({p.rotation, color, p.exponents, p.centre, p.extent,
                            p.shape == 1 ? kPrimitiveBox : kPrimitiveParticle, p.shape},
                           entity, page, model);
    default:
      return std::nullopt;
  }
}

}  // namespace

// Picks the largest of the four quaternion components and derives the others from it. The columns
// must be orthonormal and right-handed, or the result stands for a different frame. For such input
// the chosen component is at least 0.5 in size, so the divisor s is at least 2.
std::array<float, 4> quaternion_of_columns(const Vec3& c0, const Vec3& c1, const Vec3& c2) {
  const Mat3 m{c0, c1, c2};
  const float m00 = at(m, 0, 0), m11 = at(m, 1, 1), m22 = at(m, 2, 2);
  const float trace = m00 + m11 + m22;
  // True when w is the largest component. Identity has trace 3, so s = 4 and the result is (0, 0,
  // 0, 1). A half turn about x has diagonal (1, -1, -1) and trace -1, fails here, and yields (1,
  // 0, 0, 0) from the next branch.
  if (trace >= m00 && trace >= m11 && trace >= m22) {
    const float s = std::sqrt(trace + 1.0f) * 2.0f;
    return {(at(m, 2, 1) - at(m, 1, 2)) / s, (at(m, 0, 2) - at(m, 2, 0)) / s,
            (at(m, 1, 0) - at(m, 0, 1)) / s, 0.25f * s};
  }
  if (m00 >= m11 && m00 >= m22) {
    const float s = std::sqrt(1.0f + m00 - m11 - m22) * 2.0f;
    return {0.25f * s, (at(m, 0, 1) + at(m, 1, 0)) / s, (at(m, 0, 2) + at(m, 2, 0)) / s,
            (at(m, 2, 1) - at(m, 1, 2)) / s};
  }
  if (m11 >= m22) {
    const float s = std::sqrt(1.0f + m11 - m00 - m22) * 2.0f;
    return {(at(m, 0, 1) + at(m, 1, 0)) / s, 0.25f * s, (at(m, 1, 2) + at(m, 2, 1)) / s,
            (at(m, 0, 2) - at(m, 2, 0)) / s};
  }
  const float s = std::sqrt(1.0f + m22 - m00 - m11) * 2.0f;
  return {(at(m, 0, 2) + at(m, 2, 0)) / s, (at(m, 1, 2) + at(m, 2, 1)) / s, 0.25f * s,
          (at(m, 1, 0) - at(m, 0, 1)) / s};
}

// Splits model times orientation into a rigid frame and a scale per local axis. The column lengths
// go into the size and the directions into the quaternion: a model scaling by 2 turns size (1, 1,
// 1) into (2, 2, 2) with bounding radius 1.73.
std::optional<PrimitiveGpu> pack_oriented(const OrientedPrimitive& input, std::uint32_t entity,
                                          std::uint32_t page, const math::Mat4& model) {
  const Mat3 b = multiply(linear_part(model), rotation_of(input.orientation));
  const Vec3 s{length(b[0]), length(b[1]), length(b[2])};
  if (!finite(s) || std::min({s.x, s.y, s.z}) <= kDegenerate || !finite(input.size)) {
    return std::nullopt;
  }
  // Gram-Schmidt: the model may shear, the record needs a rigid frame.
  const Vec3 u0 = scale(b[0], 1.0f / s.x);
  // The first axis keeps its direction and the second loses its component along the first. Should
  // nothing remain, the axes were parallel and the primitive is dropped.
  const auto u1 = normalised(sub(b[1], scale(u0, dot(b[1], u0))));
  if (!u1) return std::nullopt;
  // Taking the third axis from the cross product keeps the frame right-handed even under a
  // mirroring model, as quaternion_of_columns requires.
  const auto u2 = normalised(cross(u0, *u1));
  if (!u2) return std::nullopt;
  const Vec3 size{input.size.x * s.x, input.size.y * s.y, input.size.z * s.z};
  const Vec3 centre = model.transform_point(input.position);
  PrimitiveGpu r;
  r.center_radius = {centre.x, centre.y, centre.z, std::max(0.5f * length(size), kMinRadius)};
  r.orientation = quaternion_of_columns(u0, *u1, *u2);
  r.size_opacity = {size.x, size.y, size.z, 1.0f};
  r.inverse_primary = {input.exponents[0], input.exponents[1], 0.0f, 0.0f};
  // The fourth slot is the motion flag, which stage_primitives sets to 1 for a moving particle.
  r.inverse_cross = {0, 0, 0, 0};
  r.color = input.color;
  r.metadata = {entity, page, input.kind, input.shape};
  return r;
}

// Here p.extent is the diagonal of a symmetric tensor, in squared lengths, and not a size. Both
// the tensor and the model's linear part must be invertible, or there is no record.
std::optional<PrimitiveGpu> pack_ellipsoid(const core::AnalyticPrimitive& p,
                                           std::array<float, 4> color, std::uint32_t entity,
                                           std::uint32_t page, const math::Mat4& model) {
  const Vec3 d = p.extent;
  const Vec3 o = p.tensor_cross;  // xy, xz, yz
  const Mat3 tensor{Vec3{d.x, o.x, o.y}, Vec3{o.x, d.y, o.z}, Vec3{o.y, o.z, d.z}};
  const Mat3 a = linear_part(model);
  if (!finite(a[0]) || !finite(a[1]) || !finite(a[2])) return std::nullopt;
  const auto tensor_inverse = inverse(tensor);
  const auto a_inverse = inverse(a);
  if (!tensor_inverse || !a_inverse) return std::nullopt;
  // A local surface point x satisfies xᵀ T⁻¹ x = 1. With y = A x this becomes yᵀ (A⁻ᵀ T⁻¹ A⁻¹) y =
  // 1, and w is the matrix in brackets. Tensor diagonal 4 under a scale of 2 gives 1/16, a world
  // radius of 4.
  const Mat3 w = multiply(transpose(*a_inverse), multiply(*tensor_inverse, *a_inverse));
  // The ellipsoid reaches the square root of the diagonal entry along each local axis, whatever
  // the cross terms are: an entry of 4 gives 2.
  const Vec3 half{std::sqrt(d.x), std::sqrt(d.y), std::sqrt(d.z)};
  const math::Aabb box = world_box(model, sub(p.centre, half), add(p.centre, half));
  const Vec3 centre = model.transform_point(p.centre);
  PrimitiveGpu r;
  r.center_radius = {centre.x, centre.y, centre.z, half_diagonal(box)};
  r.orientation = {0, 0, 0, 1};
  r.size_opacity = {1, 1, 1, 1};
  // w is symmetric, so six values suffice: xx, yy, zz and xy here, xz and yz in inverse_cross.
  r.inverse_primary = {at(w, 0, 0), at(w, 1, 1), at(w, 2, 2), at(w, 0, 1)};
  r.inverse_cross = {at(w, 0, 2), at(w, 1, 2), 0.0f, 0.0f};
  r.color = color;
  r.metadata = {entity, page, kPrimitiveEllipsoid, 0};
  return r;
}

// Vector clear keeps the capacity, so the next staging run can fill the arrays without allocating
// again.
void PrimitiveStaging::clear() {
  packed.clear();
  records.clear();
  previous.clear();
  motion.clear();
  groups.clear();
  record_count = 0;
  opaque_count = 0;
  moving = 0;
  translucent = false;
}

// Call this after the arrays have been consumed: a released array loses its contents too, while
// groups and the counts stay as they were.
void PrimitiveStaging::release_large() {
  const auto release = [](auto& v) {
    if (v.capacity() * sizeof(v[0]) > kStagingReleaseBytes)
      std::vector<std::decay_t<decltype(v[0])>>().swap(v);
  };
  release(packed);
  release(records);
  release(previous);
  release(motion);
}

// Skips hidden primitives and those without a placed structure, an owner entry or a usable record.
// On error, packed may hold the primitives handled so far, but records and groups are still empty.
RenderResult<void> stage_primitives(const core::Scene& scene,
                                    std::span<const PrimitiveOwner> owners,
                                    PrimitiveStaging& staging) {
  staging.clear();
  // Owners by handle, so that each primitive finds its page in log time.
  std::vector<PrimitiveOwner> by_handle(owners.begin(), owners.end());
  // Expects one entry per structure. With duplicates the sort leaves open which of their pages the
  // lookup finds.
  std::sort(by_handle.begin(), by_handle.end(), [](const auto& a, const auto& b) {
    return core::raw_of(a.structure) < core::raw_of(b.structure);
  });
  for (const auto& entry : scene.primitives) {
    const core::AnalyticPrimitive& p = entry.value;
    if (!p.visible) continue;
    const core::PlacedStructure* placed = scene.structure(p.owner);
    if (placed == nullptr) continue;
    const auto owner = std::lower_bound(
        by_handle.begin(), by_handle.end(), core::raw_of(p.owner),
        [](const PrimitiveOwner& o, core::RawHandle h) { return core::raw_of(o.structure) < h; });
    if (owner == by_handle.end() || !(core::raw_of(owner->structure) == core::raw_of(p.owner))) {
      continue;
    }
    const std::uint64_t row = entry.handle.index;
    // Tested before the cast to 32 bits below, which would otherwise cut a large row down to a
    // wrong entity.
    if (row > kPickingRowLimit) return trevanix::core::err(RenderError::picking_entity_row(row));
    const std::uint32_t entity = kPrimitiveEntityBase + static_cast<std::uint32_t>(row);
    const math::Mat4& model = placed->placement;
    const auto record = pack(p, entity, owner->page, model);
    if (!record) continue;
    PackedPrimitive packed;
    packed.record = *record;
    // Previous and current position start out equal.
    packed.previous = record->center_radius;
    if (p.kind == kPrimitiveParticle) {
      if (auto motion = particle_motion(p, model)) {
        packed.motion = *motion;
        packed.record.inverse_cross[3] = 1.0f;
        ++staging.moving;
      }
    }
    const bool translucent = record->color[3] < kPrimitiveOpaqueAlpha;
    const std::uint32_t kind = record->metadata[2];
    // Uses the kind and shape in the record, not those of the source, because pack may have turned
    // a particle into a box.
    packed.key = primitive_group_key(translucent, kind, sub_kind_of(kind, record->metadata[3]));
    staging.packed.push_back(packed);
  }
  auto& packed = staging.packed;
  const auto by_key = [](const PackedPrimitive& a, const PackedPrimitive& b) {
    return a.key < b.key;
  };
  // The stable sort keeps scene order within a key, and checking first avoids its work when the
  // order already holds.
  if (!std::is_sorted(packed.begin(), packed.end(), by_key)) {
    std::stable_sort(packed.begin(), packed.end(), by_key);
  }
  staging.records.reserve(packed.size());
  for (std::size_t i = 0; i < packed.size(); ++i) {
    const PrimitiveGpu& r = packed[i].record;
    const std::uint32_t kind = r.metadata[2];
    const std::uint32_t sub_kind = sub_kind_of(kind, r.metadata[3]);
    // Relies on primitive_group_key placing translucent keys at 65536 and above, which also sorts
    // opaque records to the front.
    const std::uint8_t translucent = packed[i].key >= 65536u ? 1 : 0;
    auto& groups = staging.groups;
    // Extends the current run or opens a new one. Three opaque boxes followed by two translucent
    // ones give runs with first 0, count 3 and first 3, count 2.
    if (!groups.empty() && groups.back().kind == kind && groups.back().sub_kind == sub_kind &&
        groups.back().translucent == translucent) {
      ++groups.back().count;
    } else {
      const auto first = static_cast<std::uint32_t>(
          std::min<std::size_t>(i, std::numeric_limits<std::uint32_t>::max()));
      groups.push_back({kind, sub_kind, first, 1, translucent});
    }
    staging.records.push_back(r);
  }
  // Both arrays are either empty or as long as records, so one index serves all three; unmoving
  // primitives take up an entry as well.
  if (staging.moving != 0) {
    staging.previous.reserve(packed.size());
    staging.motion.reserve(packed.size());
    for (const PackedPrimitive& p : packed) {
      staging.previous.push_back(p.previous);
      staging.motion.push_back(p.motion);
    }
  }
  for (const PrimitiveDrawGroup& g : staging.groups) {
    if (g.translucent) {
      staging.translucent = true;
    } else {
      // As opaque groups come first, this is also the index where the translucent records begin.
      staging.opaque_count += g.count;
    }
  }
  staging.record_count = static_cast<std::uint32_t>(
      std::min<std::size_t>(packed.size(), std::numeric_limits<std::uint32_t>::max()));
  return {};
}

}  // namespace vexora::render
