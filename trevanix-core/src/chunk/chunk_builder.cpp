#include "trevanix/core/chunk/chunk_builder.hpp"

#include <algorithm>
#include <cmath>

namespace trevanix::core {
namespace {

std::uint8_t presence_byte(Presence p) { return static_cast<std::uint8_t>(p); }

}  // namespace

ValidityMask compact_validity(std::span<const std::uint8_t> bytes, std::uint32_t rows) {
  // The usual case, every row present, needs no bit vectors.
  if (bytes.size() >= rows &&
      std::all_of(bytes.begin(), bytes.begin() + rows, [](std::uint8_t b) { return b == 0; })) {
    return ValidityMask::AllPresent{rows};
  }
  BitVec present = BitVec::repeat(false, rows);
  BitVec unknown = BitVec::repeat(false, rows);
  const std::size_t n = std::min<std::size_t>(rows, bytes.size());
  std::size_t present_count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (bytes[i] == 0) {
      present.set(static_cast<std::uint32_t>(i), true);
      ++present_count;
    } else if (bytes[i] == 1) {
      unknown.set(static_cast<std::uint32_t>(i), true);
    }
  }
  if (present_count == rows) {
    return ValidityMask::AllPresent{rows};
  }
  return ValidityMask::Mixed{std::move(present), std::move(unknown)};
}

void ChunkBuilder::reserve(std::uint32_t n) {
  // Starting the block afresh after a push would drop positions that the
  // chunks already count.
  if (coordinates_.atom_count() != 0) {
    return;
  }
  coordinates_ = CoordinateBlock::with_capacity(n);
}

void ChunkBuilder::push(const AtomInput& atom) {
  Pending& p = pending_;
  if (p.residue.size() >= chunk_capacity_ && atom.residue != p.residue.back()) {
    close();
  }
  if (p.residue.empty()) {
    p.first_atom = coordinates_.atom_count();
    p.stats.model = model_;
  }
  AtomChunkStats& stats = p.stats;

  if (atom.position) {
    const Point3& xyz = *atom.position;
    coordinates_.push(xyz);
    for (int axis = 0; axis < 3; ++axis) {
      if (std::isfinite(xyz[axis])) {
        stats.bounds.min[axis] = std::min(stats.bounds.min[axis], xyz[axis]);
        stats.bounds.max[axis] = std::max(stats.bounds.max[axis], xyz[axis]);
      }
    }
    p.position_presence.push_back(presence_byte(Presence::Present));
  } else {
    coordinates_.push_missing();
    p.position_presence.push_back(presence_byte(Presence::Unknown));
    stats.has_missing_coords = true;
  }

  p.element.push_back(atom.element);
  p.atom_name.push_back(atom.atom_name);
  p.auth_atom_name.push_back(atom.auth_atom_name);
  p.has_auth_atom_name |= atom.auth_atom_name != kAbsentSymbol;
  p.alternate_component_id.push_back(atom.alternate_component_id);
  p.has_alternate_component |= atom.alternate_component_id != kAbsentSymbol;
  p.alt_id.push_back(atom.alt_id);
  p.occupancy.push_back(atom.occupancy);
  p.occupancy_presence.push_back(presence_byte(atom.occupancy_presence));
  p.b_factor.push_back(atom.b_factor);
  p.b_factor_presence.push_back(presence_byte(atom.b_factor_presence));
  p.formal_charge.push_back(atom.formal_charge);
  p.formal_charge_presence.push_back(presence_byte(atom.formal_charge_presence));
  p.atom_site_id.push_back(atom.atom_site_id);

  stats.elements |= ElementMask{1} << (atom.element % 128);
  stats.has_hydrogen |= atom.element == 1;
  stats.has_altloc |= atom.alt_id != 0;
  if (atom.occupancy_presence == Presence::Present && std::isfinite(atom.occupancy)) {
    stats.occupancy.widen(atom.occupancy);
  }
  if (atom.b_factor_presence == Presence::Present && std::isfinite(atom.b_factor)) {
    stats.b_factor.widen(atom.b_factor);
  }
  if (p.residue.empty()) {
    stats.residue_min = atom.residue;
    stats.residue_max = atom.residue;
  } else {
    stats.residue_min = std::min(stats.residue_min, atom.residue);
    stats.residue_max = std::max(stats.residue_max, atom.residue);
  }
  p.residue.push_back(atom.residue);
}

void ChunkBuilder::close() {
  Pending& p = pending_;
  if (p.residue.empty()) {
    return;
  }
  const std::uint32_t end = coordinates_.atom_count();
  const std::uint32_t rows = end - p.first_atom;

  AtomChunk chunk;
  chunk.occupancy_validity = compact_validity(p.occupancy_presence, rows);
  chunk.b_factor_validity = compact_validity(p.b_factor_presence, rows);
  chunk.formal_charge_validity = compact_validity(p.formal_charge_presence, rows);
  chunk.coord_validity = compact_validity(p.position_presence, rows);

  chunk.element = EncodedColumn<std::uint8_t>::encode(p.element);
  chunk.atom_name = EncodedColumn<SymbolId>::Plain{std::move(p.atom_name)};
  if (p.has_auth_atom_name) {
    chunk.auth_atom_name = EncodedColumn<std::uint32_t>::Plain{std::move(p.auth_atom_name)};
  }
  if (p.has_alternate_component) {
    chunk.alternate_component_id = EncodedColumn<std::uint32_t>::encode(p.alternate_component_id);
  }
  chunk.alt_id = EncodedColumn<std::uint32_t>::encode(p.alt_id);

  ParentMapping::BlockIndexed blocks{kParentBlock, {}};
  blocks.parents.reserve((p.residue.size() + kParentBlock - 1) / kParentBlock);
  for (std::size_t i = 0; i < p.residue.size(); i += kParentBlock) {
    blocks.parents.push_back(p.residue[i]);
  }
  chunk.residue = ParentMapping(std::move(blocks));

  chunk.occupancy = EncodedColumn<float>::Plain{std::move(p.occupancy)};
  chunk.b_factor = EncodedColumn<float>::Plain{std::move(p.b_factor)};
  chunk.formal_charge = EncodedColumn<std::int8_t>::encode(p.formal_charge);
  chunk.atom_site_id = EncodedColumn<std::uint32_t>::encode(p.atom_site_id);

  chunk.atoms = AtomRange{p.first_atom, end};
  chunk.model = model_;
  chunk.stats = p.stats;
  chunks_.push_back(std::move(chunk));

  // Lists copied into the chunk keep their storage for the next one; those
  // moved into it start afresh.
  Pending next;
  const auto recycle = [](auto& to, auto& from) {
    from.clear();
    to.swap(from);
  };
  recycle(next.element, p.element);
  recycle(next.auth_atom_name, p.auth_atom_name);
  recycle(next.alternate_component_id, p.alternate_component_id);
  recycle(next.alt_id, p.alt_id);
  recycle(next.residue, p.residue);
  recycle(next.occupancy_presence, p.occupancy_presence);
  recycle(next.b_factor_presence, p.b_factor_presence);
  recycle(next.formal_charge, p.formal_charge);
  recycle(next.formal_charge_presence, p.formal_charge_presence);
  recycle(next.atom_site_id, p.atom_site_id);
  recycle(next.position_presence, p.position_presence);
  pending_ = std::move(next);
}

std::pair<std::vector<AtomChunk>, CoordinateBlock> ChunkBuilder::finish() && {
  close();
  return {std::move(chunks_), std::move(coordinates_)};
}

}  // namespace trevanix::core
