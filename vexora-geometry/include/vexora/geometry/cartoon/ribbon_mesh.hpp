// RibbonMesh: the cartoon of one representation of one placed structure, an
// indexed triangle mesh with a deformation record per vertex, reused from
// frame to frame.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "trevanix/core/result.hpp"
#include "trevanix/core/structure/structure.hpp"
#include "vexora/core/selection/atom_selection.hpp"
#include "vexora/geometry/cartoon/entity_row_limit.hpp"
#include "vexora/geometry/cartoon/ribbon_records.hpp"
#include "vexora/geometry/cartoon/ribbon_style.hpp"
#include "vexora/geometry/cartoon/traces.hpp"
#include "vexora/math/vec3.hpp"

namespace vexora::geometry {

// One point of the swept spline (scratch of append_ribbon).
struct CurveSample {
  math::Vec3 position;
  math::Vec3 tangent;      // unit
  std::uint32_t span = 0;  // i of the span P[i] -> P[i+1], capped at 0xFFFFFFFF
  float t = 0.0f;          // parameter within the span, 0..1
};

// Parallel-transported frame of one sample (scratch of append_ribbon).
struct TransportFrame {
  math::Vec3 tangent;
  math::Vec3 normal;
  math::Vec3 binormal;
};

// Every list keeps its capacity when cleared, so rebuilding the same cartoon
// allocates nothing once the lists have grown.
struct RibbonMesh {
  std::vector<RibbonVertex> vertices;
  std::vector<std::uint32_t> indices;  // triangle list
  // After pad_static_deformations exactly one per vertex.
  std::vector<RibbonDeformation> deformations;
  std::vector<CurveSample> samples;
  std::vector<float> twist;
  std::vector<TransportFrame> frames;
  PolymerTraces traces;

  // Traces one atom per residue ("CA", else "C4'"), cuts runs where the
  // trace breaks (no trace atom, unselected, unpositioned, or more than 8 Å
  // from the previous point), and sweeps every run of two or more points.
  // `secondary` holds one code per residue and may be short (the rest draw
  // as None). On the entity-row error the traces hold the points gathered so
  // far and the vertex, index and deformation lists are as before the call.
  trevanix::core::Result<void, EntityRowLimit> generate_structure(
      const trevanix::core::Structure& structure, const core::AtomSelection& selection,
      std::span<const SecondaryStructure> secondary, const RibbonStyle& style);

  // Replaces traces and geometry with the Twister cartoon of the selected
  // sugar rings: one point per sugar, linked by bonds and by proximity, cut
  // into unbranched segments. Never fails.
  void generate_glycan(const trevanix::core::Structure& structure,
                       const core::AtomSelection& selection, const RibbonStyle& style);

  // One deformation record per vertex: added ones static, surplus dropped.
  void pad_static_deformations();
};

}  // namespace vexora::geometry
