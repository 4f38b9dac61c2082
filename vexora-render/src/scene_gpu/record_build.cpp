/*
 * Builds atom, bead and bond records for one representation of a placed structure. The data runs
 * in a fixed order: build_atom_records fills the record list, build_index_table inverts it into a
 * map from atom row to record position, and build_bond_records uses that map to turn a bond's two
 * atoms into record positions. Beads go through build_beads, which makes one record per residue
 * with a selected atom and colours it through bead_colour. The public builders reset their output
 * before filling it, and an id too large for picking is returned as an error.
 */
#include "vexora/render/scene_gpu/record_build.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "vexora/render/gpu_index_error.hpp"

namespace vexora::render {

namespace {

using trevanix::core::err;

float non_negative(float v) { return v >= 0.0f ? v : 0.0f; }  // NaN -> 0

template <class T>
std::optional<T> at(std::span<const T> values, std::uint64_t i) {
  // Atom columns may be shorter than the atom count, so a missing entry is reported and callers
  // choose the fallback.
  if (i >= values.size()) return std::nullopt;
  return values[i];
}

// Appends to out, which build_atom_records has cleared. The first selected atom of a residue is
// the anchor, and the bead reaches from it to the far side of the furthest selected atom. An atom
// of radius 1.2 at distance 3 gives 4.2, and a radius scale of 0.5 makes it 2.1.
RenderResult<void> build_beads(const RecordSources& s, std::vector<core::AtomGpu>& out) {
  const core::PlacedStructure& placed = s.placed;
  const core::AtomTable& atoms = *placed.atoms;
  const std::uint32_t atom_count = placed.atom_count();
  const std::span<const math::Vec3> coordinates = placed.provider->coordinates();
  const std::span<const float> radius(atoms.radius.values);
  const std::span<const std::uint16_t> element(atoms.element.values);
  const std::span<const std::uint16_t> flags(atoms.flags.values);
  const std::span<const std::uint32_t> semantic(atoms.semantic.values);
  // Without a hierarchy there are no residues to group by, so the result is empty and not an
  // error.
  if (!placed.hierarchy) return {};
  const std::span<const std::uint32_t> starts = core::view(placed.hierarchy->residue_atom_start);
  const float scale = non_negative(s.representation.radius_scale);
  // Neighbouring starts bound one residue, so n + 1 starts describe n residues, and an empty list
  // runs no iteration.
  for (std::size_t r = 0; r + 1 < starts.size(); ++r) {
    const std::uint32_t end = std::min(starts[r + 1], atom_count);
    std::optional<std::uint32_t> anchor;
    float extent = 0.0f;
    for (std::uint32_t i = starts[r]; i < end; ++i) {
      if (!s.selection.contains(i)) continue;
      if (!anchor) anchor = i;
      float distance = 0.0f;
      // Without coordinates for both atoms the distance stays 0 and the atom counts by its radius
      // alone.
      if (i < coordinates.size() && *anchor < coordinates.size()) {
        const math::Vec3 a = coordinates[i];
        const math::Vec3 b = coordinates[*anchor];
        const float dx = a.x - b.x;
        const float dy = a.y - b.y;
        const float dz = a.z - b.z;
        distance = std::sqrt(dx * dx + dy * dy + dz * dz);
      }
      const float reach = distance + at(radius, i).value_or(0.0f);
      if (reach > extent) extent = reach;  // a NaN never wins
    }
    if (!anchor) continue;
    const std::uint32_t a = *anchor;
    if (a > core::kMaxEntityRow) return err(RenderError::picking_entity_row(a));
    core::AtomGpu record;
    record.radius = extent * scale;
    // Alpha is forced to opaque, whatever alpha the colour scheme supplied.
    record.color = bead_colour(s, a) | 0xff000000u;
    // Element in the low 16 bits, flags in the high 16.
    record.element_flags = std::uint32_t{at(element, a).value_or(0)} |
                           std::uint32_t{at(flags, a).value_or(0)} << 16;
    record.entity_id = a;
    record.semantic = at(semantic, a).value_or(0);
    out.push_back(record);
  }
  return {};
}

}  // namespace

// Red ends up in the lowest byte: r 0x11, g 0x22, b 0x33, a 0x44 give 0x44332211.
std::uint32_t pack_rgba(core::Rgba8 c) {
  return std::uint32_t{c.r} | std::uint32_t{c.g} << 8 | std::uint32_t{c.b} << 16 |
         std::uint32_t{c.a} << 24;
}

// Colours a bead by its anchor atom. Where the scheme lacks the data it needs, the result falls
// back to the anchor's entry in the colour column, or to opaque white if that is missing too.
std::uint32_t bead_colour(const RecordSources& s, std::uint32_t anchor) {
  const core::AtomTable& atoms = *s.placed.atoms;
  const std::span<const core::Rgba8> colours(atoms.colour.values);
  const std::uint32_t element = anchor < colours.size() ? pack_rgba(colours[anchor]) : 0xFFFFFFFF;
  const std::optional<std::uint32_t> residue =
      at(std::span<const std::uint32_t>(atoms.residue.values), anchor);
  const core::ColorScheme& scheme = s.representation.color_scheme;
  switch (scheme.kind()) {
    case core::ColorScheme::Kind::Element:
      return element;
    case core::ColorScheme::Kind::Chain: {
      if (!residue || !s.placed.hierarchy) return element;
      const std::span<const std::uint32_t> chains =
          core::view(s.placed.hierarchy->chain_residue_start);
      // The last start is the end of the final chain, so a residue at or past it belongs to none.
      if (chains.size() <= 1 || *residue >= chains.back()) return element;
      // upper_bound finds the first chain starting after the residue, so the chain is the one
      // before. With starts {0, 10, 25}, residue 10 gives c = 2 and palette entry 1.
      const auto c = static_cast<std::size_t>(
          std::upper_bound(chains.begin(), chains.end(), *residue) - chains.begin());
      return c > 0 ? kBeadPalette[(c - 1) % kBeadPalette.size()] : element;
    }
    case core::ColorScheme::Kind::Residue:
      if (!residue) return element;
      // The product is taken in 64 bits so that a large residue number does not wrap before the
      // modulo.
      return kBeadPalette[(std::uint64_t{*residue} * 5) % kBeadPalette.size()];
    case core::ColorScheme::Kind::SecondaryStructure: {
      if (!residue) return element;
      const std::span<const std::uint8_t> codes(s.placed.residue_codes.values);
      if (*residue >= codes.size() || codes[*residue] >= kBeadSecondaryColours.size()) {
        return element;
      }
      return kBeadSecondaryColours[codes[*residue]];
    }
    case core::ColorScheme::Kind::Property: {
      if (s.colour_property == nullptr) return element;
      const std::vector<float>& values = s.colour_property->property.scalars;
      if (anchor >= values.size()) return element;
      // Unpacks the fallback colour in the byte order of pack_rgba, since the ramp takes an Rgba8
      // for missing values.
      const core::Rgba8 missing{static_cast<std::uint8_t>(element),
                                static_cast<std::uint8_t>(element >> 8),
                                static_cast<std::uint8_t>(element >> 16),
                                static_cast<std::uint8_t>(element >> 24)};
      return pack_rgba(core::ScalarRamp::sample(scheme.property()->ramp, missing, values[anchor]));
    }
    case core::ColorScheme::Kind::Uniform:
      return pack_rgba(scheme.uniform()->color);
  }
  return element;
}

RenderResult<void> build_atom_records(const RecordSources& s, std::vector<core::AtomGpu>& out) {
  out.clear();
  if (s.representation.kind == core::RepresentationKind::Beads) return build_beads(s, out);
  const core::AtomPackInputs inputs = core::AtomPackInputs::of(
      s.placed.asset, std::span<const std::uint8_t>(s.placed.residue_codes.values),
      s.representation);
  auto packed = core::pack_selection(s.selection, s.placed.atom_count(), inputs, out);
  if (!packed.ok()) return err(RenderError::picking_entity_row(packed.error().index));
  return {};
}

// Entries without a record keep kNoAtomRecord. Records for atoms 4 and 7 give out[4] = 0 and
// out[7] = 1; if two records name the same atom, the later one wins.
RenderResult<void> build_index_table(std::span<const core::AtomGpu> records,
                                     std::uint32_t atom_count, std::vector<std::uint32_t>& out) {
  out.assign(atom_count, kNoAtomRecord);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::uint32_t entity = records[i].entity_id;
    // An id outside the table is skipped without an error, which also keeps the write below in
    // range.
    if (entity > 0x0FFFFFFF || entity >= atom_count) continue;
    if (i > std::numeric_limits<std::uint32_t>::max()) {
      const core::LogicalRow row{i};
      return err(RenderError::gpu_index(GpuIndexError::u32_limit("atom compaction", row)));
    }
    out[entity] = static_cast<std::uint32_t>(i);
  }
  return {};
}

bool draws_bond_records(core::RepresentationKind kind) {
  return kind == core::RepresentationKind::BallAndStick ||
         kind == core::RepresentationKind::Licorice || kind == core::RepresentationKind::Lines;
}

// The index table must come from the same atom records the bonds will be drawn with, because
// BondGpu stores positions in that list.
RenderResult<void> build_bond_records(const RecordSources& s,
                                      std::span<const std::uint32_t> index_table,
                                      std::vector<BondGpu>& out) {
  out.clear();
  if (!draws_bond_records(s.representation.kind)) return {};
  const float bond_radius = s.representation.uniform_radius;
  const auto record_of = [&](std::uint32_t atom) -> std::optional<std::uint32_t> {
    if (atom >= index_table.size() || index_table[atom] == kNoAtomRecord) return std::nullopt;
    return index_table[atom];
  };
  // Keeps one bond; false with the error set when its number is too large.
  const auto keep = [&](std::uint64_t number, std::uint32_t a, std::uint32_t b, float radius,
                        bool flagged, std::uint32_t entity_base) -> RenderResult<void> {
    // A bond needs a record at both ends. If one is missing it is dropped as a success, before its
    // number is checked, so a hidden bond cannot cause an error.
    const auto ra = record_of(a);
    const auto rb = record_of(b);
    if (!ra || !rb) return {};
    if (number > core::kMaxEntityRow) return err(RenderError::picking_entity_row(number));
    // The sign of the radius carries the flag: radius 0.1 is stored as -0.1 for a flagged bond.
    out.push_back(BondGpu{*ra, *rb, flagged ? -radius : radius,
                          entity_base + static_cast<std::uint32_t>(number)});
    return {};
  };
  // The structure's own bonds replace the topology's entirely: if they are present but empty, no
  // bonds are drawn.
  if (s.placed.own_bonds) {
    const std::vector<core::PlacedBond>& bonds = *s.placed.own_bonds;
    for (std::size_t n = 0; n < bonds.size(); ++n) {
      const core::PlacedBond& bond = bonds[n];
      // Written as a negated test so that NaN is skipped along with zero and negative factors.
      if (!(bond.radius_factor > 0.0f)) continue;
      // The floor keeps the radius above zero, where its sign could no longer be told.
      const float radius = std::max(std::fabs(bond.radius_factor * bond_radius), 0.0001f);
      // n counts skipped bonds too, so a bond's entity does not depend on which others are drawn.
      // The two bond sources use separate entity bases.
      auto kept = keep(n, bond.atom_a, bond.atom_b, radius, bond.flag != 0, kOwnBondEntity);
      if (!kept.ok()) return kept;
    }
    return {};
  }
  const core::SourceTopology topology = s.placed.provider->topology();
  const std::span<const core::SourceBond> bonds = core::view(topology.bonds);
  const float radius = std::max(std::fabs(bond_radius), 0.0001f);
  for (std::size_t n = 0; n < bonds.size(); ++n) {
    const core::SourceBond& bond = bonds[n];
    auto kept = keep(n, bond.atoms[0], bond.atoms[1], radius, bond.aromatic, kTopologyBondEntity);
    if (!kept.ok()) return kept;
  }
  return {};
}

}  // namespace vexora::render
