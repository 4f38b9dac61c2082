// The host side of building one record set: the atom records (one per
// selected atom, or one bead per residue), the table from a structure's atom
// index to its record, and the bond records between kept atoms. The GPU
// upload lives with the record cache.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "vexora/core/scene/atom_packing.hpp"
#include "vexora/core/scene/state.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"
#include "vexora/render/scene_gpu/bond_record.hpp"

namespace vexora::render {

// Bead colours, RGBA8 with red lowest.
inline constexpr std::array<std::uint32_t, 8> kBeadPalette{
    0xff882233, 0xff5c4ab2, 0xff337711, 0xff287c85, 0xff6a7418, 0xff552288, 0xffa36e3b, 0xffa04896};
inline constexpr std::array<std::uint32_t, 5> kBeadSecondaryColours{
    0xff808080, 0xffaa783c, 0xff9944aa, 0xff006ebe, 0xff5e8000};

// What one record set is built from, all borrowed.
struct RecordSources {
  const core::PlacedStructure& placed;
  const core::Representation& representation;
  const core::AtomSelection& selection;
  // The representation's colour property for this structure, if any.
  const core::StoredAtomProperty* colour_property = nullptr;
};

std::uint32_t pack_rgba(core::Rgba8 colour);

// Fills `out` with the atom records of the set (beads for kind Beads); an
// atom row above the picking limit fails with the entity-row error.
RenderResult<void> build_atom_records(const RecordSources& sources,
                                      std::vector<core::AtomGpu>& out);

// The colour of the bead anchored at atom `anchor`, before its alpha is
// forced to 255.
std::uint32_t bead_colour(const RecordSources& sources, std::uint32_t anchor);

// `out` gets one entry per atom of the structure: the position of its record
// in `records`, or kNoAtomRecord.
RenderResult<void> build_index_table(std::span<const core::AtomGpu> records,
                                     std::uint32_t atom_count, std::vector<std::uint32_t>& out);

// Whether the representation kind draws bonds from the records.
bool draws_bond_records(core::RepresentationKind kind);

// Fills `out` with the bonds whose both ends have records; bonds are
// numbered in list order whether kept or not.
RenderResult<void> build_bond_records(const RecordSources& sources,
                                      std::span<const std::uint32_t> index_table,
                                      std::vector<BondGpu>& out);

}  // namespace vexora::render
