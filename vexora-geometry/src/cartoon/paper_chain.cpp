/*
 * Draws sugar and base rings as thin filled prisms, coloured by how far their atoms stray from a
 * flat plane. append_paper_chain decides by atom name which rings a residue may hold and passes
 * them to append_named_ring, which checks the atoms, fits the plane, gets a colour from
 * pucker_color and emits triangles through push_face. A ring that is incomplete, partly unselected
 * or without a plane adds nothing and still counts as success. Only a row above the limit is an
 * error, and rings appended before it stay.
 */
#include "vexora/geometry/cartoon/paper_chain.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "cartoon/reserve.hpp"
#include "cartoon/vector.hpp"
#include "trevanix/core/structure/handles.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace vexora::geometry {

using namespace detail;

namespace {

constexpr float kHalfThickness = 0.09f;

// Names follow the bonds around the ring, since neighbours in the list become prism edges and the
// last name joins back to the first.
constexpr std::string_view kPyranose[] = {"O5", "C1", "C2", "C3", "C4", "C5"};
constexpr std::string_view kFuranose[] = {"O4", "C1", "C2", "C3", "C4"};
constexpr std::string_view kNucleotideSugar[] = {"O4'", "C1'", "C2'", "C3'", "C4'"};
constexpr std::string_view kSixRing[] = {"N1", "C2", "N3", "C4", "C5", "C6"};
constexpr std::string_view kPurineFiveRing[] = {"C4", "C5", "N7", "C8", "N9"};

struct Stop {
  std::uint32_t k;
  std::uint8_t r, g, b;
};
// Keys must ascend from 0, because pucker_color computes k - lo.k in unsigned arithmetic.
constexpr Stop kStops[] = {{0, 220, 62, 55},   {19, 240, 178, 48},  {48, 74, 176, 96},
                           {78, 54, 190, 194}, {102, 65, 105, 225}, {130, 184, 76, 190}};

// Splitting on a <= b keeps the difference non-negative before it is converted to unsigned.
std::uint8_t channel(std::uint8_t a, std::uint8_t b, std::uint32_t d, std::uint32_t s) {
  // Rounds towards the start value.
  if (a <= b) return static_cast<std::uint8_t>(a + (static_cast<std::uint32_t>(b - a) * d) / s);
  return static_cast<std::uint8_t>(a - (static_cast<std::uint32_t>(a - b) * d) / s);
}

void store_vec3(float out[3], Vec3 v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

bool has_atom(const trevanix::core::ResidueRef& residue, std::string_view name) {
  return residue.atom(name).has_value();
}

}  // namespace

// Blends linearly between the two stops around k; from 130 upwards the last colour holds. For k =
// 10 the stops are 0 and 19, so red is 220 + 20 * 10 / 19 = 230, green 123 and blue 52.
core::Rgba8 pucker_color(std::uint32_t k) {
  for (std::size_t i = 0; i + 1 < std::size(kStops); ++i) {
    const Stop& lo = kStops[i];
    const Stop& hi = kStops[i + 1];
    if (k >= hi.k) continue;
    const std::uint32_t s = std::max<std::uint32_t>(hi.k - lo.k, 1);
    const std::uint32_t d = std::min(k - lo.k, s);
    return {channel(lo.r, hi.r, d, s), channel(lo.g, hi.g, d, s), channel(lo.b, hi.b, d, s), 255};
  }
  const Stop& last = kStops[std::size(kStops) - 1];
  return {last.r, last.g, last.b, 255};
}

void push_face(const Vec3 (&corners)[3], Vec3 normal, std::uint32_t entity, core::Rgba8 color,
               std::vector<RibbonVertex>& vertices, std::vector<std::uint32_t>& indices) {
  if (vertices.size() > 0xFFFFFFFFu) return;
  const auto b = static_cast<std::uint32_t>(vertices.size());
  for (const Vec3& corner : corners) {
    RibbonVertex v;
    store_vec3(v.position, corner);
    store_vec3(v.normal, normal);
    v.entity_id = entity;
    v.color = color;
    vertices.push_back(v);
  }
  const std::uint32_t tri[3] = {b, b + 1, b + 2};
  indices.insert(indices.end(), std::begin(tri), std::end(tri));
}

trevanix::core::Result<void, EntityRowLimit> append_named_ring(
    const trevanix::core::Structure& structure, std::uint32_t residue_index,
    std::span<const std::string_view> names, const core::AtomSelection& selection,
    std::vector<RibbonVertex>& vertices, std::vector<std::uint32_t>& indices) {
  constexpr std::size_t kMaxRing = 6;
  if (names.empty() || names.size() > kMaxRing) return {};
  const trevanix::core::ResidueRef residue(structure.data(), residue_index);
  std::array<Vec3, kMaxRing> p;
  std::uint32_t entity = kNoEntity;
  const std::size_t n = names.size();
  // Nothing is emitted until every name has passed these checks. The first name supplies the
  // entity id for the whole ring.
  for (std::size_t k = 0; k < n; ++k) {
    const auto atom = residue.atom(names[k]);
    if (!atom || !selection.contains(atom->index())) return {};
    const auto position = atom->position();
    if (!position) return {};
    if (atom->index() > kEntityRowLimit) return trevanix::core::err(EntityRowLimit{atom->index()});
    p[k] = Vec3{(*position)[0], (*position)[1], (*position)[2]};
    if (k == 0) entity = atom->index();
  }

  // Around a closed loop these cross products add up to twice the area vector, wherever the ring
  // lies in space. A puckered ring thus gets an averaged normal, whose direction follows the order
  // of the names.
  Vec3 sum{};
  for (std::size_t k = 0; k < n; ++k) sum = sum + cross(p[k], p[(k + 1) % n]);
  const auto normal = normalize(sum);
  if (!normal) return {};
  Vec3 c{};
  for (std::size_t k = 0; k < n; ++k) c = c + p[k];
  c = c / static_cast<float>(n);
  float q2 = 0.0f;
  for (std::size_t k = 0; k < n; ++k) {
    const float h = dot(p[k] - c, *normal);
    q2 += h * h;
  }
  // Root of the summed squared heights, in hundredths of a coordinate unit. Six atoms alternating
  // between +0.23 and -0.23 give q2 = 0.3174 and an index of 56, between the stops at 48 and 78.
  const float scaled = 100.0f * std::sqrt(q2);
  // The cap comes before the cast because converting an out-of-range float to an integer is
  // undefined.
  const std::uint32_t k_index =
      std::isfinite(scaled) ? static_cast<std::uint32_t>(std::min(scaled, 65535.0f)) : 0;
  const core::Rgba8 color = pucker_color(k_index);

  const Vec3 h = *normal * kHalfThickness;
  reserve_more(vertices, 12 * n);
  reserve_more(indices, 12 * n);
  // An edge yields four triangles: a top and a bottom wedge meeting at the centroid, and two for
  // the outer wall. That makes 12 unshared vertices per edge, or 72 for a six-ring. The bottom
  // wedge swaps a and b so that it faces the other way.
  for (std::size_t k = 0; k < n; ++k) {
    const Vec3 a = p[k];
    const Vec3 b = p[(k + 1) % n];
    push_face({c + h, a + h, b + h}, *normal, entity, color, vertices, indices);
    push_face({c - h, b - h, a - h}, -*normal, entity, color, vertices, indices);
    const Vec3 side = normalize_or(cross(b - a, *normal), Vec3{});
    push_face({a + h, a - h, b - h}, side, entity, color, vertices, indices);
    push_face({a + h, b - h, b + h}, side, entity, color, vertices, indices);
  }
  return {};
}

trevanix::core::Result<void, EntityRowLimit> append_paper_chain(
    const trevanix::core::Structure& structure, const core::AtomSelection& selection,
    std::vector<RibbonVertex>& vertices, std::vector<std::uint32_t>& indices) {
  const trevanix::core::StructureData& data = structure.data();
  const std::size_t residue_count =
      std::min<std::size_t>(data.topology.residues.len(), 0xFFFFFFFFu);
  for (std::size_t i = 0; i < residue_count; ++i) {
    const auto r = static_cast<std::uint32_t>(i);
    const trevanix::core::ResidueRef residue(data, r);
    const bool has_o5 = has_atom(residue, "O5");
    const bool has_n9 = has_atom(residue, "N9");
    const auto ring = [&](std::span<const std::string_view> names) {
      return append_named_ring(structure, r, names, selection, vertices, indices);
    };
    // A six-ring sugar can also carry O4 and C1, so O5 is tested first to keep the furanose ring
    // from being tried on it.
    if (has_o5) {
      if (auto res = ring(kPyranose); !res) return res;
    } else if (has_atom(residue, "O4") && has_atom(residue, "C1")) {
      if (auto res = ring(kFuranose); !res) return res;
    }
    if (auto res = ring(kNucleotideSugar); !res) return res;
    // Purines have N1 as well. Testing N9 first draws their six-ring once, followed by the
    // five-ring that shares its C4-C5 edge.
    if (has_n9) {
      if (auto res = ring(kSixRing); !res) return res;
      if (auto res = ring(kPurineFiveRing); !res) return res;
    } else if (has_atom(residue, "N1")) {
      if (auto res = ring(kSixRing); !res) return res;
    }
  }
  return {};
}

}  // namespace vexora::geometry
