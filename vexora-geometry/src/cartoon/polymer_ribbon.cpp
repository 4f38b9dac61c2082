/*
 * Sweeps an eight-point cross-section along a smooth curve through the given points and appends
 * the resulting open tube to a mesh. append_ribbon runs the stages in a fixed order: twist per
 * segment, curve samples, transported frames, then an optional alignment to guide vectors, with
 * later stages reading the arrays of earlier ones. Those three arrays are scratch space cleared on
 * entry, whereas vertices, deformation records and indices accumulate over calls. Width and
 * thickness vary with the profile and the secondary structure at the sample's span. Fewer than two
 * samples add no geometry.
 */
#include "vexora/geometry/cartoon/polymer_ribbon.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "cartoon/reserve.hpp"
#include "cartoon/vector.hpp"

namespace vexora::geometry {

using namespace detail;

namespace {

constexpr Vec3 kZ{0.0f, 0.0f, 1.0f};
constexpr std::uint32_t kStaticRow = 0x10000000u;
// Beyond this cosine two tangents count as parallel, or as opposite when negated.
constexpr float kHalfTurnDot = 0.99999976f;

constexpr float kEllipseCos[8] = {1.0f,  0.70710677f,  0.0f, -0.70710677f,
                                  -1.0f, -0.70710677f, 0.0f, 0.70710677f};
constexpr float kEllipseSin[8] = {0.0f, 0.70710677f,  1.0f,  0.70710677f,
                                  0.0f, -0.70710677f, -1.0f, -0.70710677f};

struct BoxCorner {
  float x, y, nx, ny;
};
// Corner positions occur in pairs with different normals, which gives the box hard edges. The
// quads between the two members of a pair, such as 1 and 2, have no area.
constexpr BoxCorner kBox[8] = {{1, 1, 0, 1},    {-1, 1, 0, 1},  {-1, 1, -1, 0}, {-1, -1, -1, 0},
                               {-1, -1, 0, -1}, {1, -1, 0, -1}, {1, -1, 1, 0},  {1, 1, 1, 0}};
constexpr core::Rgba8 kTwisterTop{0xE2, 0xE8, 0xF4, 0};
constexpr core::Rgba8 kTwisterBottom{0x1C, 0x4A, 0xA8, 0};

struct Span {
  Vec3 p0, p1, p2, p3;
};

// Needs i + 1 < n. The end points are repeated where a neighbour is absent: with four points, span
// 0 uses 0, 0, 1, 2 and span 2 uses 1, 2, 3, 3.
Span span_of(std::span<const Vec3> p, std::size_t i) {
  const std::size_t n = p.size();
  return {p[i == 0 ? 0 : i - 1], p[i], p[i + 1], p[std::min(i + 2, n - 1)]};
}

// Uniform Catmull-Rom segment: it starts at p1 for t = 0 and reaches p2 at t = 1, while p0 and p3
// only shape the tangents.
Vec3 cr_point(const Span& s, float t) {
  const Vec3 a = 2.0f * s.p1;
  const Vec3 b = s.p2 - s.p0;
  const Vec3 c = 2.0f * s.p0 - 5.0f * s.p1 + 4.0f * s.p2 - s.p3;
  const Vec3 d = -s.p0 + 3.0f * s.p1 - 3.0f * s.p2 + s.p3;
  return 0.5f * (a + b * t + c * (t * t) + d * (t * t * t));
}

Vec3 cr_derivative(const Span& s, float t) {
  const Vec3 b = s.p2 - s.p0;
  const Vec3 c = 4.0f * s.p0 - 10.0f * s.p1 + 8.0f * s.p2 - 2.0f * s.p3;
  const Vec3 d = -3.0f * s.p0 + 9.0f * s.p1 - 9.0f * s.p2 + 3.0f * s.p3;
  return 0.5f * (b + c * t + d * (t * t));
}

// Component of v across the unit direction d.
Vec3 reject(Vec3 v, Vec3 d) { return v - d * dot(v, d); }

// A guide nearly parallel to the direction has no reliable sideways part, so it is rejected rather
// than normalized from noise.
std::optional<Vec3> usable_guide(Vec3 g, Vec3 along) {
  const Vec3 r = reject(g, along);
  if (length_squared(r) < 1e-8f) return std::nullopt;
  return normalize(r);
}

// Entry k belongs to the segment from point k to k + 1 and is the unsigned angle between its
// guides, scaled into a step demand. A quarter turn gives about 1.571 * 8.2 = 12.9. Segments
// lacking a usable guide still push 0, which keeps the indices in step.
void twist_amounts(std::span<const Vec3> p, std::span<const Vec3> guides,
                   std::vector<float>& twist) {
  const std::size_t n = p.size();
  if (n < 2 || guides.size() < 2) return;
  for (std::size_t i = 1; i < n; ++i) {
    float value = 0.0f;
    const auto d = normalize(p[i] - p[i - 1]);
    if (d && i < guides.size()) {
      const auto g0 = usable_guide(guides[i - 1], *d);
      const auto g1 = usable_guide(guides[i], *d);
      if (g0 && g1) value = std::fabs(std::atan2(dot(cross(*g0, *g1), *d), dot(*g0, *g1))) * 8.2f;
    }
    twist.push_back(value);
  }
}

void curve_samples(std::span<const Vec3> p, const std::vector<float>& twist,
                   const RibbonStyle& style, std::vector<CurveSample>& samples) {
  const std::size_t n = p.size();
  if (n == 0) return;
  if (n == 1) {
    samples.push_back({p[0], kZ, 0, 0.0f});
    return;
  }
  const float tau = std::max(style.tolerance, 0.0001f);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const Span s = span_of(p, i);
    float share = 0.0f;
    if (i < twist.size() && std::isfinite(twist[i])) share = std::max(twist[i], 0.0f);
    std::uint32_t steps = 1;
    if (style.max_subdivisions >= 2) {
      const Vec3 t0 = normalize_or(cr_derivative(s, 0.0f), kZ);
      const Vec3 t1 = normalize_or(cr_derivative(s, 1.0f), kZ);
      const float theta = std::acos(std::clamp(dot(t0, t1), -1.0f, 1.0f));
      const float delta = length(cr_point(s, 0.5f) - (s.p1 + s.p2) * 0.5f);
      // Demand grows with the twist, the angle between the end tangents and the midpoint's
      // distance from the chord. Without twist, theta = 0.5, delta = 0.04 and tau = 0.01 need 1 +
      // 2 = 3, which becomes 4 steps if the maximum allows.
      const float need = share + (2.0f * theta + std::sqrt(delta / tau));
      steps = subdivision_steps(need, style.max_subdivisions);
    }
    const auto span = static_cast<std::uint32_t>(std::min<std::size_t>(i, 0xFFFFFFFFu));
    // Later spans start at k = 1 because the span before has already emitted the shared point. A
    // joint therefore belongs to the earlier span, with t = 1.
    for (std::uint32_t k = (i == 0 ? 0 : 1); k <= steps; ++k) {
      const float t = static_cast<float>(k) / static_cast<float>(steps);
      samples.push_back({cr_point(s, t), normalize_or(cr_derivative(s, t), kZ), span, t});
    }
  }
}

// q applied to v, q = (x, y, z, w) a unit quaternion.
Vec3 rotate(Vec3 axis, float w, Vec3 v) {
  // Expanded quaternion product. The axis argument is the quaternion's vector part, so it has unit
  // length only when w is 0.
  const Vec3 u = cross(axis, v);
  return v + u * (2.0f * w) + cross(axis, u) * 2.0f;
}

void transport_frames(const std::vector<CurveSample>& samples,
                      std::vector<TransportFrame>& frames) {
  if (samples.empty()) return;
  {
    const Vec3 t = samples[0].tangent;
    // The coordinate axis with the smallest tangent component is the least parallel to it, which
    // keeps the cross product well away from zero. A tangent of (0, 0, 1) picks the x axis and
    // gives the normal (0, -1, 0).
    const float ax = std::fabs(t.x), ay = std::fabs(t.y), az = std::fabs(t.z);
    Vec3 seed{0.0f, 0.0f, 1.0f};
    if (ax <= ay && ax <= az) {
      seed = {1.0f, 0.0f, 0.0f};
    } else if (ay <= az) {
      seed = {0.0f, 1.0f, 0.0f};
    }
    Vec3 n = normalize_or(cross(seed, t), Vec3{});
    n = normalize_or(reject(n, t), n);
    frames.push_back({t, n, cross(t, n)});
  }
  for (std::size_t j = 1; j < samples.size(); ++j) {
    // This reference may dangle once push_back grows the vector, so everything needed from it must
    // be read before then.
    const TransportFrame& prev = frames.back();
    const Vec3 tp = prev.tangent;
    const Vec3 t = normalize_or(samples[j].tangent, tp);
    const float d = dot(tp, t);
    Vec3 n = prev.normal;
    if (d > kHalfTurnDot) {
      // identity
    } else if (d < -kHalfTurnDot) {
      // Half turn about a unit axis orthogonal to Tp (branch-free basis).
      const float s = std::signbit(tp.z) ? -1.0f : 1.0f;
      const float alpha = -1.0f / (s + tp.z);
      const float beta = tp.x * tp.y * alpha;
      const Vec3 axis{beta, s + tp.y * tp.y * alpha, -tp.y};
      n = rotate(axis, 0.0f, prev.normal);
    } else {
      const Vec3 c = cross(tp, t);
      // (c, 1 + d), once normalized, is the quaternion of the smallest rotation from tp to t. It
      // vanishes for opposite tangents, hence the separate branch above.
      const float w = 1.0f + d;
      const float inv = 1.0f / std::sqrt(length_squared(c) + w * w);
      n = rotate(c * inv, w * inv, prev.normal);
    }
    n = normalize_or(n, prev.normal);
    frames.push_back({t, n, cross(t, n)});
  }
}

// Replaces transported frames with ones whose binormal follows the guides, turning about the
// tangent from the guide at the span's start to the one at its end. Samples without a usable first
// guide keep their transported frame; if only the second is absent, the first is held.
void align_to_guides(const std::vector<CurveSample>& samples, std::span<const Vec3> guides,
                     std::vector<TransportFrame>& frames) {
  for (std::size_t j = 0; j < samples.size(); ++j) {
    const CurveSample& s = samples[j];
    if (s.span >= guides.size()) continue;
    TransportFrame& f = frames[j];
    const auto g0 = usable_guide(guides[s.span], f.tangent);
    if (!g0) continue;
    std::optional<Vec3> g1;
    if (std::size_t{s.span} + 1 < guides.size()) g1 = usable_guide(guides[s.span + 1], f.tangent);
    if (!g1) g1 = g0;
    const float u = std::clamp(s.t, 0.0f, 1.0f);
    // Smoothstep makes the turn start and stop gently at the residues. At u = 0.25 it is 2.5 *
    // 0.0625 = 0.156, so a 90 degree turn has covered about 14 degrees.
    const float smooth = (3.0f - 2.0f * u) * (u * u);
    const float phi = std::atan2(dot(cross(*g0, *g1), f.tangent), dot(*g0, *g1)) * smooth;
    const auto b = normalize(*g0 * std::cos(phi) + cross(f.tangent, *g0) * std::sin(phi));
    if (!b) continue;
    // b x t preserves the rule binormal = tangent x normal that transport_frames set up.
    const auto n = normalize(cross(*b, f.tangent));
    if (!n) continue;
    f.normal = *n;
    f.binormal = *b;
  }
}

struct Factors {
  float width, thickness;
};

// Shapes the arrowhead on the last span of a strand. The factor climbs from 1 to 1.6 at t = 0.65,
// then falls linearly to a floor of 0.08 that keeps the tip from collapsing to zero width.
float arrow_factor(std::span<const SecondaryStructure> secondary, std::uint32_t span, float t) {
  const std::size_t next = std::size_t{span} + 1;
  if (next < secondary.size() && secondary[next] == SecondaryStructure::Strand) return 1.0f;
  if (t < 0.65f) return 1.0f + 0.923077f * t;
  return std::max((1.0f - t) * 1.6f / 0.35f, 0.08f);
}

Factors factors(RibbonProfile profile, SecondaryStructure code, float arrow) {
  switch (profile) {
    case RibbonProfile::Tube:
    case RibbonProfile::Twister:
      return {1.0f, 1.0f};
    case RibbonProfile::Rocket:
      switch (code) {
        case SecondaryStructure::Helix:
          return {1.35f, 1.35f};
        case SecondaryStructure::Strand:
          return {1.2f * arrow, 0.34f};
        default:
          return {0.3f, 0.3f};
      }
    case RibbonProfile::Cartoon:
      break;
  }
  switch (code) {
    case SecondaryStructure::Helix:
      return {1.0f, 1.6f};
    case SecondaryStructure::Strand:
      return {1.2f * arrow, 0.58f};
    case SecondaryStructure::Turn:
      return {0.55f, 1.0f};
    default:
      return {0.48f, 1.0f};
  }
}

RibbonDeformation deformation_of(std::span<const std::uint32_t> atoms,
                                 std::optional<std::uint32_t> base, std::size_t point_count,
                                 const CurveSample& sample) {
  RibbonDeformation d;
  const std::size_t s = sample.span;
  const std::size_t na = atoms.size();
  if (s < na) {
    const std::uint32_t rows[4] = {atoms[s == 0 ? 0 : s - 1], atoms[s],
                                   atoms[std::min(s + 1, na - 1)], atoms[std::min(s + 2, na - 1)]};
    // The four control rows match the neighbours chosen by span_of and are copied together or not
    // at all, so a record cannot mix set and default rows.
    if (std::all_of(std::begin(rows), std::end(rows),
                    [](std::uint32_t r) { return r < kStaticRow; })) {
      std::copy(std::begin(rows), std::end(rows), d.controls);
    }
  }
  d.t = sample.t;
  d.left_radius_source = kNoEntity;
  d.right_radius_source = kNoEntity;
  if (base && s + 1 < point_count) {
    // Radius sources are consecutive rows for the two ends of the span: base 100 and span 3 give
    // 103 and 104. The 64-bit sum detects overflow, and then neither is set.
    const std::uint64_t left = std::uint64_t{*base} + s;
    if (left + 1 <= 0xFFFFFFFFu) {
      d.left_radius_source = static_cast<std::uint32_t>(left);
      d.right_radius_source = static_cast<std::uint32_t>(left + 1);
    }
  }
  d.w = 0.0f;
  return d;
}

void store_point(float out[3], Vec3 v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

}  // namespace

// Doubles from 1 until the need is met, with the maximum as last step even if it is no power of
// two. A maximum of 12 allows 1, 2, 4, 8 and 12, so a need of 9 gives 12.
std::uint32_t subdivision_steps(float need, std::uint8_t max_subdivisions) {
  const std::uint32_t m = std::max<std::uint32_t>(max_subdivisions, 1);
  std::uint32_t c = 1;
  // A NaN need compares false and keeps one step.
  while (c < m && need > static_cast<float>(c)) c = std::min(c * 2, m);
  return c;
}

void append_ribbon(std::span<const Vec3> positions, std::span<const std::uint32_t> atoms,
                   std::span<const SecondaryStructure> secondary,
                   std::optional<std::uint32_t> radius_base, std::size_t point_count,
                   std::span<const Vec3> guides, RibbonMesh& mesh, const RibbonStyle& style) {
  constexpr std::size_t kMaxVertices = 0xFFFFFFFFu;
  if (mesh.vertices.size() > kMaxVertices) return;
  const bool twister = style.profile == RibbonProfile::Twister;

  mesh.twist.clear();
  if (twister) twist_amounts(positions, guides, mesh.twist);
  mesh.samples.clear();
  curve_samples(positions, mesh.twist, style, mesh.samples);
  mesh.frames.clear();
  transport_frames(mesh.samples, mesh.frames);
  const std::size_t count = mesh.samples.size();
  if (count < 2 || mesh.frames.size() != count) return;
  if (twister && !guides.empty()) align_to_guides(mesh.samples, guides, mesh.frames);

  const std::size_t first_vertex = mesh.vertices.size();
  // Eight vertices per sample and eight quads of six indices between neighbouring samples. No
  // triangles close the two ends.
  reserve_more(mesh.vertices, 8 * count);
  reserve_more(mesh.deformations, 8 * count);
  reserve_more(mesh.indices, 48 * (count - 1));

  const float half_width = std::fabs(style.width) * 0.5f;
  const float half_thickness = std::fabs(style.thickness) * 0.5f;
  for (std::size_t j = 0; j < count; ++j) {
    const CurveSample& sample = mesh.samples[j];
    const TransportFrame& frame = mesh.frames[j];
    const std::size_t s = sample.span;
    // Spans stop one short of the last point, so the final stretch carries the row of the
    // second-to-last one.
    const std::uint32_t entity = s < atoms.size() ? atoms[s] : kNoEntity;
    const SecondaryStructure code = s < secondary.size() ? secondary[s] : SecondaryStructure::None;
    const float arrow =
        code == SecondaryStructure::Strand ? arrow_factor(secondary, sample.span, sample.t) : 1.0f;
    const Factors f = factors(style.profile, code, arrow);
    const float hw = half_width * f.width;
    const float ht = half_thickness * f.thickness;
    const RibbonDeformation record = deformation_of(atoms, radius_base, point_count, sample);
    const Vec3 c = sample.position;
    for (int k = 0; k < 8; ++k) {
      RibbonVertex v;
      v.entity_id = entity;
      if (twister) {
        const BoxCorner& corner = kBox[k];
        store_point(v.position,
                    c + frame.normal * (corner.x * hw) + frame.binormal * (corner.y * ht));
        store_point(v.normal,
                    normalize_or(frame.normal * corner.nx + frame.binormal * corner.ny, Vec3{}));
        v.color = corner.y > 0.0f ? kTwisterTop : kTwisterBottom;
        v.color.a = style.color.a;
      } else {
        store_point(v.position, c + frame.normal * (kEllipseCos[k] * hw) +
                                    frame.binormal * (kEllipseSin[k] * ht));
        // An ellipse normal swaps the half axes: (cos / hw, sin / ht) scaled by hw * ht. This form
        // needs no division, so a zero width or thickness causes none by zero.
        store_point(v.normal, normalize_or(frame.normal * (kEllipseCos[k] * ht) +
                                               frame.binormal * (kEllipseSin[k] * hw),
                                           Vec3{}));
        v.color = style.color;
      }
      mesh.vertices.push_back(v);
      // Deformation records run parallel to the vertices, so the two must be pushed together.
      mesh.deformations.push_back(record);
    }
  }

  // Vertex numbers past 2^32 cannot be indexed; they wrap like the GPU's u32.
  const auto base_vertex = static_cast<std::uint32_t>(first_vertex);
  for (std::size_t r = 0; r + 1 < count; ++r) {
    const std::uint32_t b = base_vertex + static_cast<std::uint32_t>(8 * r);
    // k1 wraps from 7 to 0 to close the section around the curve.
    for (std::uint32_t k = 0; k < 8; ++k) {
      const std::uint32_t k1 = (k + 1) % 8;
      const std::uint32_t tri[6] = {b + k, b + 8 + k, b + 8 + k1, b + k, b + 8 + k1, b + k1};
      mesh.indices.insert(mesh.indices.end(), std::begin(tri), std::end(tri));
    }
  }
}

}  // namespace vexora::geometry
