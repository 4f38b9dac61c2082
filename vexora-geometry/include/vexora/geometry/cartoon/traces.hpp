// PolymerTraces: the trace points a cartoon mesh is swept from, one per
// residue (structures) or per sugar (glycans), cut into runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vexora/core/dataset/secondary_structure.hpp"
#include "vexora/math/vec3.hpp"

namespace vexora::geometry {

// One byte per residue or trace point; the structure assets carry it.
using SecondaryStructure = core::SecondaryStructure;

// A run of consecutive points swept separately. Ranges never overlap, come
// in increasing order and hold at least two points.
struct TraceRange {
  std::size_t start = 0;   // first point
  std::size_t end = 0;     // one past the last point
  std::uint32_t chain = 0;  // chain index for structures, 0 for glycans

  friend bool operator==(const TraceRange&, const TraceRange&) = default;
};

// Parallel lists indexed by trace point, plus the runs.
struct PolymerTraces {
  std::vector<math::Vec3> positions;
  std::vector<std::uint32_t> atoms;  // atom row of each point (its vertices' entity)
  std::vector<SecondaryStructure> secondary;
  std::vector<float> b_factors;       // NaN when unknown
  std::vector<math::Vec3> guides;     // glycan ring normals; empty for structures
  std::vector<TraceRange> ranges;

  // Takes the four lists as the traces' own (the previous ones are
  // released). Every point gets code None and a NaN B-factor, so a GPU radius
  // mapping falls back to its default radius; those two lists keep their
  // storage, since the mesh is rebuilt frame after frame.
  void rebuild_from(std::vector<math::Vec3> new_positions, std::vector<std::uint32_t> new_atoms,
                    std::vector<math::Vec3> new_guides, std::vector<TraceRange> new_ranges);
};

}  // namespace vexora::geometry
