/*
 * Turns a structure into ribbon geometry in two passes. The first walks the residues chain by
 * chain, fills the parallel trace lists and cuts them into ranges; the second sweeps each range
 * into vertices, indices and deformation records. Index i means the same point in each list the
 * walk fills, so they must grow together. Padding comes last, after further vertices have been
 * appended.
 */
#include "vexora/geometry/cartoon/ribbon_mesh.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "trevanix/core/structure/handles.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "vexora/geometry/cartoon/polymer_ribbon.hpp"

namespace vexora::geometry {

namespace {

// A 8 Å step between consecutive trace atoms is a chain break.
constexpr float kMaxStepSquared = 64.0f;

// A lone point gets no range but stays in the lists: with run_start 2 and end 3 nothing is pushed,
// and the next run starts at 3.
void close_run(PolymerTraces& traces, std::size_t& run_start, std::uint32_t chain) {
  const std::size_t end = traces.positions.size();
  if (end - run_start >= 2) traces.ranges.push_back(TraceRange{run_start, end, chain});
  run_start = end;
}

}  // namespace

trevanix::core::Result<void, EntityRowLimit> RibbonMesh::generate_structure(
    const trevanix::core::Structure& structure, const core::AtomSelection& selection,
    std::span<const SecondaryStructure> secondary, const RibbonStyle& style) {
  traces.positions.clear();
  traces.atoms.clear();
  traces.secondary.clear();
  traces.b_factors.clear();
  traces.guides.clear();
  traces.ranges.clear();

  const trevanix::core::StructureData& data = structure.data();
  const auto& chains = data.topology.chains;
  const std::size_t chain_count = std::min<std::size_t>(chains.len(), 0xFFFFFFFFu);
  for (std::size_t c = 0; c < chain_count; ++c) {
    const auto chain = static_cast<std::uint32_t>(c);
    std::size_t run_start = traces.positions.size();
    const auto first = chains.first_residue.get(c);
    const auto count = chains.residue_count.get(c);
    if (!first || !count) continue;
    // Summed in 64 bits so it cannot wrap; the bound below then lets the 32-bit r reach end and
    // stop.
    const std::uint64_t end = std::uint64_t{*first} + *count;
    if (*count == 0 || end > 0xFFFFFFFFu) continue;
    for (std::uint32_t r = *first; r < end; ++r) {
      const trevanix::core::ResidueRef residue(data, r);
      auto atom = residue.atom("CA");
      if (!atom) atom = residue.atom("C4'");
      std::optional<trevanix::core::Point3> p;
      // An unselected CA ends the run, because C4' is tried only when the residue has no CA at
      // all.
      if (atom && selection.contains(atom->index())) p = atom->position();
      if (!p) {
        close_run(traces, run_start, chain);
        continue;
      }
      const math::Vec3 point{(*p)[0], (*p)[1], (*p)[2]};
      // The previous point may belong to an older run. Closing again then changes nothing, since
      // the current run is still empty.
      if (!traces.positions.empty()) {
        const math::Vec3 prev = traces.positions.back();
        const float dx = point.x - prev.x;
        const float dy = point.y - prev.y;
        const float dz = point.z - prev.z;
        if (dx * dx + dy * dy + dz * dz > kMaxStepSquared) close_run(traces, run_start, chain);
      }
      const std::uint32_t row = atom->index();
      if (row > kEntityRowLimit) return trevanix::core::err(EntityRowLimit{row});
      traces.positions.push_back(point);
      traces.atoms.push_back(row);
      // Codes are looked up by the residue's row in the whole structure, not by trace point.
      traces.secondary.push_back(r < secondary.size() ? secondary[r] : SecondaryStructure::None);
      traces.b_factors.push_back(
          atom->b_factor().value_or(std::numeric_limits<float>::quiet_NaN()));
    }
    close_run(traces, run_start, chain);
  }

  vertices.clear();
  indices.clear();
  deformations.clear();
  const std::span<const math::Vec3> positions = traces.positions;
  const std::span<const std::uint32_t> atoms = traces.atoms;
  const std::span<const SecondaryStructure> codes = traces.secondary;
  for (const TraceRange& range : traces.ranges) {
    const std::size_t n = range.end - range.start;
    std::optional<std::uint32_t> base;
    // The base lets radius sources index the joined trace lists; a start beyond 32 bits leaves it
    // unset.
    if (range.start <= 0xFFFFFFFFu) base = static_cast<std::uint32_t>(range.start);
    std::span<const math::Vec3> guides;
    if (traces.guides.size() >= range.end)
      guides = std::span<const math::Vec3>(traces.guides).subspan(range.start, n);
    append_ribbon(positions.subspan(range.start, n), atoms.subspan(range.start, n),
                  codes.subspan(range.start, n), base, n, guides, *this, style);
  }
  return {};
}

// The resize also cuts surplus records, and the swept records at the front keep their values.
void RibbonMesh::pad_static_deformations() {
  deformations.resize(vertices.size(), RibbonDeformation::static_record());
}

}  // namespace vexora::geometry
