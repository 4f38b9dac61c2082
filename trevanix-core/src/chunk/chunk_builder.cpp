/*
 * Turns a stream of atoms into column chunks plus one coordinate block that they all share. push()
 * writes each atom into row buffers and running statistics, and close() encodes those rows into an
 * AtomChunk. Chunks break only where the residue changes, so a chunk may exceed its capacity.
 * push_side_by_side() has to cut at the same atoms as push() would; it builds the inner chunks in
 * parallel and leaves the last one open for more atoms. The row buffers are reused from one chunk
 * to the next.
 */
#include "trevanix/core/chunk/chunk_builder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

namespace trevanix::core {
namespace {

std::uint8_t presence_byte(Presence p) { return static_cast<std::uint8_t>(p); }

}  // namespace

// Byte 0 means present and 1 unknown; another value, or a row past the end of `bytes`, sets
// neither bit. Zero rows give AllPresent.
ValidityMask compact_validity(std::span<const std::uint8_t> bytes, std::uint32_t rows) {
  // The usual case, every row present, needs no bit vectors; it is seen
  // eight bytes at a time.
  if (bytes.size() >= rows) {
    std::uint64_t any = 0;
    std::size_t i = 0;
    for (; i + 8 <= rows; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, sizeof word);
      any |= word;
    }
    for (; i < rows; ++i) any |= bytes[i];
    if (any == 0) return ValidityMask::AllPresent{rows};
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

// first_atom is the block's current atom count, so push() must call this before it adds the
// chunk's first position.
void ChunkBuilder::open_chunk() {
  Pending& p = pending_;
  p.first_atom = coordinates_.atom_count();
  p.stats = AtomChunkStats{};
  p.stats.model = model_;
  // Inverted infinities let the first finite value replace both ends.
  p.occupancy_min = p.b_factor_min = std::numeric_limits<float>::infinity();
  p.occupancy_max = p.b_factor_max = -std::numeric_limits<float>::infinity();
  p.occupancy_seen = p.b_factor_seen = false;
  p.has_auth_atom_name = p.has_alternate_component = false;
  p.element_seen.fill(0);
}

void ChunkBuilder::grow() {
  Pending& p = pending_;
  // A chunk usually ends a few atoms past its capacity (at the next residue
  // change), so the buffers aim just past it before they start doubling.
  std::uint64_t room = p.room == 0 ? std::min<std::uint64_t>(256, chunk_capacity_ + 1)
                                   : std::uint64_t{p.room} * 2;
  // With a capacity of 1000 the aim is 1125 and the room grows 256, 512, 1024, 1125, 2250:
  // doubling 1024 would overshoot the aim, so that step stops at it.
  const std::uint64_t aim = std::uint64_t{chunk_capacity_} + chunk_capacity_ / 8;
  if (p.room < aim && room > aim) room = aim;
  room = std::min<std::uint64_t>(room, std::numeric_limits<std::uint32_t>::max());
  // All buffers get the same length, so one row index is valid in each of them.
  const auto lengthen = [room](auto&... buffers) { (buffers.resize(room), ...); };
  lengthen(p.element, p.atom_name, p.auth_atom_name, p.alternate_component_id, p.alt_id,
           p.residue, p.occupancy, p.occupancy_presence, p.b_factor, p.b_factor_presence,
           p.formal_charge, p.formal_charge_presence, p.atom_site_id, p.position_presence);
  p.room = static_cast<std::uint32_t>(room);
}

void ChunkBuilder::push(const AtomInput& atom) {
  Pending& p = pending_;
  // With a capacity of 4 and residues 7 7 7 8 8 8 9, the fifth atom stays because it continues
  // residue 8, and the chunk closes with six atoms when 9 arrives.
  if (p.rows >= chunk_capacity_ && atom.residue != p.residue[p.rows - 1]) {
    close();
  }
  if (p.rows == 0) {
    open_chunk();
  }
  if (p.rows == p.room) {
    // A chunk whose one residue fills every row of 32 bits cannot grow;
    // the coordinate block refuses such an atom as well.
    if (p.room == std::numeric_limits<std::uint32_t>::max()) return;
    grow();
  }
  const std::uint32_t i = p.rows++;
  AtomChunkStats& stats = p.stats;
  // Every store below goes through a pointer taken here: a byte store could
  // otherwise alias the buffers' own pointers and force a reload each time.
  std::uint8_t* const position_presence = p.position_presence.data();
  // The pointers must also be taken after grow(), whose resize may move the buffers.
  std::uint8_t* const element = p.element.data();
  SymbolId* const atom_name = p.atom_name.data();
  std::uint32_t* const auth_atom_name = p.auth_atom_name.data();
  std::uint32_t* const alternate_component_id = p.alternate_component_id.data();
  std::uint32_t* const alt_id = p.alt_id.data();
  float* const occupancy = p.occupancy.data();
  std::uint8_t* const occupancy_presence = p.occupancy_presence.data();
  float* const b_factor = p.b_factor.data();
  std::uint8_t* const b_factor_presence = p.b_factor_presence.data();
  std::int8_t* const formal_charge = p.formal_charge.data();
  std::uint8_t* const formal_charge_presence = p.formal_charge_presence.data();
  std::uint32_t* const atom_site_id = p.atom_site_id.data();
  std::uint32_t* const residue = p.residue.data();
  const AtomInput& a = atom;

  if (a.position) {
    const Point3 xyz = *a.position;
    coordinates_.push(xyz);
    for (int axis = 0; axis < 3; ++axis) {
      // A NaN or infinite coordinate is stored but kept out of the bounds.
      if (std::isfinite(xyz[axis])) {
        stats.bounds.min[axis] = std::min(stats.bounds.min[axis], xyz[axis]);
        stats.bounds.max[axis] = std::max(stats.bounds.max[axis], xyz[axis]);
      }
    }
    position_presence[i] = presence_byte(Presence::Present);
  } else {
    // A missing position still takes a slot, which keeps the block in step with the atom rows.
    coordinates_.push_missing();
    position_presence[i] = presence_byte(Presence::Unknown);
    stats.has_missing_coords = true;
  }

  element[i] = a.element;
  atom_name[i] = a.atom_name;
  auth_atom_name[i] = a.auth_atom_name;
  alternate_component_id[i] = a.alternate_component_id;
  alt_id[i] = a.alt_id;
  occupancy[i] = a.occupancy;
  occupancy_presence[i] = presence_byte(a.occupancy_presence);
  b_factor[i] = a.b_factor;
  b_factor_presence[i] = presence_byte(a.b_factor_presence);
  formal_charge[i] = a.formal_charge;
  formal_charge_presence[i] = presence_byte(a.formal_charge_presence);
  atom_site_id[i] = a.atom_site_id;
  residue[i] = a.residue;

  p.has_auth_atom_name |= a.auth_atom_name != kAbsentSymbol;
  p.has_alternate_component |= a.alternate_component_id != kAbsentSymbol;
  p.element_seen[a.element] = 1;
  stats.has_altloc |= a.alt_id != 0;
  // A strict comparison keeps the first of equal values (0.0 before -0.0),
  // as widening one value at a time does.
  if (a.occupancy_presence == Presence::Present && std::isfinite(a.occupancy)) {
    p.occupancy_seen = true;
    if (a.occupancy < p.occupancy_min) p.occupancy_min = a.occupancy;
    if (a.occupancy > p.occupancy_max) p.occupancy_max = a.occupancy;
  }
  if (a.b_factor_presence == Presence::Present && std::isfinite(a.b_factor)) {
    p.b_factor_seen = true;
    if (a.b_factor < p.b_factor_min) p.b_factor_min = a.b_factor;
    if (a.b_factor > p.b_factor_max) p.b_factor_max = a.b_factor;
  }
  if (i == 0) {
    stats.residue_min = a.residue;
    stats.residue_max = a.residue;
  } else {
    stats.residue_min = std::min(stats.residue_min, a.residue);
    stats.residue_max = std::max(stats.residue_max, a.residue);
  }
}

// The cuts are found from `residues` alone, so residues[i] must equal the residue of atom(i).
// `atom` must also bear calls from several threads at once.
void ChunkBuilder::push_side_by_side(std::span<const std::uint32_t> residues,
                                     const std::function<AtomInput(std::uint32_t)>& atom) {
  const std::uint64_t n = std::min<std::uint64_t>(residues.size(), std::numeric_limits<std::uint32_t>::max());
  // The atoms before which push() would close a chunk: the first residue
  // change once the chunk holds chunk_capacity_ atoms.
  std::vector<std::uint32_t> cuts;
  std::uint64_t held = pending_.rows;
  std::uint64_t from = 0;
  while (true) {
    // The earliest possible cut is the atom that finds the chunk full: with a capacity of 5 and 3
    // atoms held, that is atom 2. The loop below then moves on to the next residue change.
    std::uint64_t k = held >= chunk_capacity_ ? from : from + (chunk_capacity_ - held);
    const auto residue_before = [&](std::uint64_t i) {
      return i == 0 ? pending_.residue[pending_.rows - 1] : residues[i - 1];
    };
    while (k < n && residue_before(k) == residues[k]) ++k;
    if (k >= n) break;
    cuts.push_back(static_cast<std::uint32_t>(k));
    held = 0;
    from = k;
  }
  const auto push_range = [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t i = begin; i < end; ++i) push(atom(static_cast<std::uint32_t>(i)));
  };
  // An inner chunk needs a cut at each end; with fewer than two there is nothing to build in
  // parallel.
  if (cuts.size() < 2) {
    push_range(0, n);
    return;
  }
  push_range(0, cuts.front());
  // close() takes the chunk's end from the block's atom count, so it must run before extend() adds
  // the atoms of the inner chunks.
  close();
  // The chunks between the first and the last cut, each built by a builder
  // of its own and moved into place: a chunk depends only on its atoms, its
  // model and where it starts.
  const std::uint32_t base = coordinates_.atom_count();
  const std::uint32_t whole = cuts.back() - cuts.front();
  const std::span<float> positions = coordinates_.extend(whole);
  if (positions.size() != std::size_t{whole} * 3) {
    // Past the block's limit: push() drops what does not fit.
    push_range(cuts.front(), n);
    return;
  }
  std::vector<AtomChunk> built(cuts.size() - 1);
  // Each task writes only its own elements of `built` and its own stretch of `positions`, so no
  // lock is needed.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, built.size(), 1),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t c = range.begin(); c != range.end(); ++c) {
                        ChunkBuilder one;
                        one.model_ = model_;
                        for (std::uint32_t i = cuts[c]; i < cuts[c + 1]; ++i) one.push(atom(i));
                        auto [chunks, block] = std::move(one).finish();
                        const std::span<const float> xyz = block.flat();
                        std::copy(xyz.begin(), xyz.end(),
                                  positions.begin() + std::size_t{cuts[c] - cuts.front()} * 3);
                        AtomChunk& chunk = chunks.front();
                        const std::uint32_t start = base + (cuts[c] - cuts.front());
                        // The inner builder counted from 0, so the range is moved to its place in
                        // the shared block. With base 100 and cuts 3, 8, 12, the second chunk gets
                        // [105, 109).
                        chunk.atoms = AtomRange{start, start + (cuts[c + 1] - cuts[c])};
                        built[c] = std::move(chunk);
                      }
                    });
  // Appending in cut order keeps chunks_ sorted by atom, as chunk_of needs.
  for (AtomChunk& chunk : built) chunks_.push_back(std::move(chunk));
  // No rows are pending here, so the first push opens a chunk that starts right after the extended
  // stretch.
  push_range(cuts.back(), n);
}

void ChunkBuilder::close() {
  Pending& p = pending_;
  // With nothing pending no chunk is added, so finish() also works on an empty builder.
  if (p.rows == 0) {
    return;
  }
  const std::uint32_t end = coordinates_.atom_count();
  const std::uint32_t rows = p.rows;
  // The first `rows` entries of a buffer; the rest is room for later chunks.
  const auto head = [rows](const auto& buffer) {
    return std::span(buffer.data(), rows);
  };
  const auto copy = [rows](const auto& buffer) {
    return std::vector(buffer.begin(), buffer.begin() + rows);
  };

  AtomChunk chunk;
  chunk.occupancy_validity = compact_validity(head(p.occupancy_presence), rows);
  chunk.b_factor_validity = compact_validity(head(p.b_factor_presence), rows);
  chunk.formal_charge_validity = compact_validity(head(p.formal_charge_presence), rows);
  chunk.coord_validity = compact_validity(head(p.position_presence), rows);

  chunk.element = EncodedColumn<std::uint8_t>::encode(head(p.element));
  chunk.atom_name = EncodedColumn<SymbolId>::Plain{copy(p.atom_name)};
  // When no atom carried a value, the column stays at its default instead of storing an absent
  // marker per row.
  if (p.has_auth_atom_name) {
    chunk.auth_atom_name = EncodedColumn<std::uint32_t>::Plain{copy(p.auth_atom_name)};
  }
  if (p.has_alternate_component) {
    chunk.alternate_component_id =
        EncodedColumn<std::uint32_t>::encode(head(p.alternate_component_id));
  }
  chunk.alt_id = EncodedColumn<std::uint32_t>::encode(head(p.alt_id));

  // Only the residue of every kParentBlock-th row is kept, and ParentMapping::resolve walks
  // forward from it. Residues therefore have to ascend within the chunk.
  ParentMapping::BlockIndexed blocks{kParentBlock, {}};
  blocks.parents.reserve((rows + kParentBlock - 1) / kParentBlock);
  for (std::size_t i = 0; i < rows; i += kParentBlock) {
    blocks.parents.push_back(p.residue[i]);
  }
  chunk.residue = ParentMapping(std::move(blocks));

  chunk.occupancy = EncodedColumn<float>::Plain{copy(p.occupancy)};
  chunk.b_factor = EncodedColumn<float>::Plain{copy(p.b_factor)};
  chunk.formal_charge = EncodedColumn<std::int8_t>::encode(head(p.formal_charge));
  chunk.atom_site_id = EncodedColumn<std::uint32_t>::encode(head(p.atom_site_id));

  chunk.atoms = AtomRange{p.first_atom, end};
  chunk.model = model_;
  chunk.stats = p.stats;
  for (std::size_t z = 0; z < p.element_seen.size(); ++z) {
    if (p.element_seen[z] != 0) chunk.stats.elements |= ElementMask{1} << (z % 128);
  }
  chunk.stats.has_hydrogen = p.element_seen[1] != 0;
  // Without a present, finite value the range keeps its default, so the starting infinities do not
  // reach the chunk.
  if (p.occupancy_seen) chunk.stats.occupancy = Extremes{p.occupancy_min, p.occupancy_max};
  if (p.b_factor_seen) chunk.stats.b_factor = Extremes{p.b_factor_min, p.b_factor_max};
  chunks_.push_back(std::move(chunk));
  // Resetting the row count is enough to reuse the buffers: old entries are overwritten before
  // they are read, and open_chunk() resets the rest.
  p.rows = 0;
}

// Closes the last chunk and moves the results out, which is why it can be called only on an
// rvalue.
std::pair<std::vector<AtomChunk>, CoordinateBlock> ChunkBuilder::finish() && {
  close();
  return {std::move(chunks_), std::move(coordinates_)};
}

}  // namespace trevanix::core
