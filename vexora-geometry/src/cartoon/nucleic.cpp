/*
 * Turns nucleotide bases into grey boxes: a slab covering the ring and a thin stick leading to the
 * ring's middle. append_base_slabs walks the chains and their residues, fits a plane to the ring
 * atoms it finds, and hands a centre and three half axes to push_box, which appends vertices and
 * indices. Both boxes carry the row of the C1' atom as entity id. Incomplete or degenerate
 * residues are skipped silently, while a row above the limit ends the walk with an error and
 * leaves earlier boxes in place.
 */
#include "vexora/geometry/cartoon/nucleic.hpp"

#include <array>
#include <cmath>

#include "cartoon/reserve.hpp"
#include "cartoon/vector.hpp"
#include "trevanix/core/structure/handles.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace vexora::geometry {

using namespace detail;

namespace {

constexpr core::Rgba8 kBoxColor{200, 200, 200, 255};
// Lookup order also decides ties in the plane fit below. A base without N7, C8 and N9 fills at
// most six slots of the ring array.
constexpr std::array<const char*, 9> kRingNames = {"N1", "C2", "N3", "C4", "C5",
                                                   "C6", "N7", "C8", "N9"};
constexpr float kMargin = 0.34f;
constexpr float kSlabHalfThickness = 0.25f;
constexpr float kStickHalfWidth = 0.16f;

void store(float out[3], Vec3 v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

std::optional<Vec3> position_of(const trevanix::core::AtomRef& atom) {
  const auto p = atom.position();
  if (!p) return std::nullopt;
  return Vec3{(*p)[0], (*p)[1], (*p)[2]};
}

std::optional<Vec3> named_position(const trevanix::core::ResidueRef& residue, const char* name) {
  const auto atom = residue.atom(name);
  return atom ? position_of(*atom) : std::nullopt;
}

}  // namespace

// The half axes should be right-handed (a x b on the side of c), because the corner order then
// winds counter-clockwise seen from outside. Faces share no vertices, so their normals stay flat.
void push_box(Vec3 center, Vec3 half_a, Vec3 half_b, Vec3 half_c, std::uint32_t entity,
              std::vector<RibbonVertex>& vertices, std::vector<std::uint32_t>& indices) {
  const Vec3 axes[3] = {half_a, half_b, half_c};
  // (axis, sign) in face order; the successor of axis e is (e + 1) mod 3.
  constexpr int kFaces[6][2] = {{2, 1}, {2, -1}, {0, 1}, {0, -1}, {1, 1}, {1, -1}};
  reserve_more(vertices, 24);
  reserve_more(indices, 36);
  for (const auto& face : kFaces) {
    const int e = face[0];
    const float s = static_cast<float>(face[1]);
    const Vec3 n = axes[e] * s;
    const auto unit = normalize(n);
    // An axis without a direction drops only its own two faces; the other four are still tried.
    if (!unit) continue;
    if (vertices.size() > 0xFFFFFFFFu) return;
    const Vec3 u = axes[(e + 1) % 3];
    const Vec3 w = axes[(e + 2) % 3];
    // Multiplying w by s reverses the corner order on negative faces, so both faces of an axis
    // wind outwards.
    const Vec3 corners[4] = {center + n - u - w * s, center + n + u - w * s, center + n + u + w * s,
                             center + n - u + w * s};
    const auto b = static_cast<std::uint32_t>(vertices.size());
    for (const Vec3& corner : corners) {
      RibbonVertex v;
      store(v.position, corner);
      store(v.normal, *unit);
      v.entity_id = entity;
      v.color = kBoxColor;
      vertices.push_back(v);
    }
    const std::uint32_t tri[6] = {b, b + 1, b + 2, b, b + 2, b + 3};
    indices.insert(indices.end(), std::begin(tri), std::end(tri));
  }
}

trevanix::core::Result<void, EntityRowLimit> append_base_slabs(
    const trevanix::core::Structure& structure, const core::AtomSelection& selection,
    std::vector<RibbonVertex>& vertices, std::vector<std::uint32_t>& indices) {
  const trevanix::core::StructureData& data = structure.data();
  const auto& chains = data.topology.chains;
  for (std::size_t c = 0; c < chains.len(); ++c) {
    const auto first = chains.first_residue.get(c);
    const auto count = chains.residue_count.get(c);
    if (!first || !count) continue;
    const std::uint64_t end = std::uint64_t{*first} + *count;
    // The 64-bit sum cannot wrap, and this cap lets r reach end without overflowing its 32 bits.
    if (end > 0xFFFFFFFFu) continue;
    for (std::uint32_t r = *first; r < end; ++r) {
      const trevanix::core::ResidueRef residue(data, r);
      const auto c1 = residue.atom("C1'");
      if (!c1 || !selection.contains(c1->index())) continue;
      const auto c1_position = position_of(*c1);
      if (!c1_position) continue;

      std::array<Vec3, kRingNames.size()> ring;
      std::size_t found = 0;
      for (const char* name : kRingNames) {
        if (const auto p = named_position(residue, name)) ring[found++] = *p;
      }
      if (found < 3) continue;
      const std::uint32_t row = c1->index();
      if (row > kEntityRowLimit) return trevanix::core::err(EntityRowLimit{row});

      // Purines hold both N9 and N1, and N9 is the one bonded to the sugar, so it has to be tried
      // first.
      std::optional<Vec3> anchor = named_position(residue, "N9");
      if (!anchor) anchor = named_position(residue, "N1");
      if (!anchor) anchor = c1_position;

      Vec3 centroid{};
      for (std::size_t k = 0; k < found; ++k) centroid = centroid + ring[k];
      centroid = centroid / static_cast<float>(found);

      // Ties go to the later point in lookup order, hence >=.
      std::size_t far = 0;
      float far_distance = -1.0f;
      for (std::size_t k = 0; k < found; ++k) {
        const float d = length_squared(ring[k] - centroid);
        if (d >= far_distance) {
          far_distance = d;
          far = k;
        }
      }
      // Two spokes from the centroid define the plane: the longest one, and the one spanning the
      // largest parallelogram with it. This avoids nearly parallel spokes, whose cross product
      // would give an unreliable normal.
      const Vec3 u = ring[far] - centroid;
      std::size_t partner = 0;
      float best = -1.0f;
      for (std::size_t k = 0; k < found; ++k) {
        const float area = length_squared(cross(u, ring[k] - centroid));
        if (area >= best) {
          best = area;
          partner = k;
        }
      }
      const Vec3 w = ring[partner] - centroid;
      const auto n = normalize(cross(u, w));
      if (!n) continue;

      const Vec3 v = centroid - *anchor;
      // Removing the part along n puts a1 in the ring plane, so the slab is aligned with the line
      // from anchor to ring; a2 then completes a right-handed frame.
      const auto a1 = normalize(v - *n * dot(*n, v));
      if (!a1) continue;
      const Vec3 a2 = cross(*n, *a1);
      float e1 = 0.0f;
      float e2 = 0.0f;
      for (std::size_t k = 0; k < found; ++k) {
        // The extents are symmetric about the centroid and follow the outermost atom on either
        // side. A reach of 1.2 along a1 becomes e1 = 1.54 once the margin is added.
        e1 = std::max(e1, std::fabs(dot(ring[k] - centroid, *a1)));
        e2 = std::max(e2, std::fabs(dot(ring[k] - centroid, a2)));
      }
      e1 += kMargin;
      e2 += kMargin;
      push_box(centroid, *a1 * e1, a2 * e2, *n * kSlabHalfThickness, row, vertices, indices);

      if (const auto d = normalize(v)) {
        // The stick follows v rather than the in-plane a1, so it ends at the centroid even when
        // the anchor lies off the plane.
        const float half_length = length(v) / 2.0f;
        push_box(*anchor + v / 2.0f, *d * half_length, cross(*n, *d) * kStickHalfWidth,
                 *n * kStickHalfWidth, row, vertices, indices);
      }
    }
  }
  return {};
}

}  // namespace vexora::geometry
