/*
 * Reads the properties of one atom, residue or chain out of the structure's tables. The atom
 * getters first turn the structure-wide index into a chunk and a row, then read that chunk's
 * column; names are held as symbols, which the structure data resolves to text. A failed lookup or
 * a value marked absent becomes nullopt at each step, so callers get no placeholder value.
 */
#include "trevanix/core/structure/handles.hpp"

#include <algorithm>
#include <limits>

namespace trevanix::core {

namespace {

struct Located {
  const AtomChunk* chunk;
  std::uint32_t row;
};

std::optional<Located> locate(const StructureData& data, AtomIndex atom) {
  const auto chunks = data.chunk_list();
  const auto k = chunk_of(chunks, atom);
  if (!k) return std::nullopt;
  // Chunk columns are indexed from the chunk's own first atom: atom 130 in a chunk starting at 100
  // is row 30.
  return Located{&chunks[*k], atom - chunks[*k].atoms.start};
}

// A symbol column's value, unless the column is missing or holds the absent marker.
std::optional<SymbolId> symbol_in(const std::optional<EncodedColumn<std::uint32_t>>& column,
                                  std::uint32_t row) {
  if (!column) return std::nullopt;
  const auto id = column->get(row);
  if (!id || *id == kAbsentSymbol) return std::nullopt;
  return *id;
}

}  // namespace

std::optional<std::string_view> AtomRef::name() const {
  const auto at = locate(*data_, atom_);
  if (!at) return std::nullopt;
  const auto id = at->chunk->atom_name_at(at->row);
  return id ? data_->resolve(*id) : std::nullopt;
}

std::optional<std::string_view> AtomRef::auth_name() const {
  const auto at = locate(*data_, atom_);
  if (!at) return std::nullopt;
  const auto id = symbol_in(at->chunk->auth_atom_name, at->row);
  return id ? data_->resolve(*id) : std::nullopt;
}

std::optional<std::string_view> AtomRef::alt_label() const {
  const auto at = locate(*data_, atom_);
  if (!at) return std::nullopt;
  const auto stored = at->chunk->alt_id.get(at->row);
  // 0 is no label; any other value is the label's symbol plus one.
  if (!stored || *stored == 0) return std::nullopt;
  return data_->resolve(*stored - 1);
}

std::optional<ResidueRef> AtomRef::residue() const {
  const auto at = locate(*data_, atom_);
  if (!at) return std::nullopt;
  const auto r = at->chunk->residue_at(at->row, data_->topology.residues);
  if (!r) return std::nullopt;
  return ResidueRef(*data_, *r);
}

std::optional<SymbolId> AtomRef::component_id() const {
  const auto at = locate(*data_, atom_);
  if (!at) return std::nullopt;
  // An atom's own component takes precedence over the one its residue carries.
  if (const auto own = symbol_in(at->chunk->alternate_component_id, at->row)) return own;
  const auto r = at->chunk->residue_at(at->row, data_->topology.residues);
  if (!r) return std::nullopt;
  return data_->topology.residues.label_comp_id.get(*r);
}

std::optional<std::string_view> AtomRef::component_name() const {
  const auto id = component_id();
  return id ? data_->resolve(*id) : std::nullopt;
}

std::optional<Point3> AtomRef::position() const {
  const auto at = locate(*data_, atom_);
  if (!at) return std::nullopt;
  // Validity is kept per chunk row, while the coordinate block is indexed by the structure-wide
  // atom number.
  if (!marks_present(at->chunk->coord_validity, at->row)) return std::nullopt;
  const CoordinateBlock* block = data_->coords.primary_block();
  if (block == nullptr) return std::nullopt;
  // CoordinateBlock::position checks the atom count against the lanes held.
  return block->position(atom_);
}

std::optional<float> AtomRef::b_factor() const {
  const auto at = locate(*data_, atom_);
  if (!at) return std::nullopt;
  const auto value = at->chunk->b_factor_at(at->row);
  // The stored number comes with a presence marker and is dropped unless that says Present.
  if (!value || value->second != Presence::Present) return std::nullopt;
  return value->first;
}

std::optional<float> AtomRef::occupancy() const {
  const auto at = locate(*data_, atom_);
  if (!at) return std::nullopt;
  const auto value = at->chunk->occupancy_at(at->row);
  if (!value || value->second != Presence::Present) return std::nullopt;
  return value->first;
}

std::optional<AtomRef> ResidueRef::atom(std::string_view name) const {
  // Looks the name up once so that the scan compares symbols instead of text; a name missing from
  // the dictionary ends the search here.
  const auto wanted = data_->dictionary.get(name);
  if (!wanted) return std::nullopt;
  const ResidueTable& residues = data_->topology.residues;
  const auto first = residues.first_atom.get(residue_);
  const auto count = residues.atom_count.get(residue_);
  if (residue_ >= residues.len() || !first || !count) return std::nullopt;
  // Added in 64 bits because the sum of two 32-bit numbers could wrap and give an end below the
  // start.
  const std::uint64_t end64 = std::uint64_t{*first} + *count;
  if (end64 > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  const auto end = static_cast<std::uint32_t>(end64);

  const auto chunks = data_->chunk_list();
  std::uint32_t atom = *first;
  while (atom < end) {
    const auto k = chunk_of(chunks, atom);
    if (!k) return std::nullopt;
    const AtomChunk& chunk = chunks[*k];
    // A residue's atoms may run on into another chunk, so each pass stops at the nearer end. For
    // atoms 98 to 103 and a chunk ending at 100, it tests 98 and 99, then looks up the chunk of
    // 100.
    const std::uint32_t stop = std::min(end, chunk.atoms.end);
    for (; atom < stop; ++atom) {
      // wanted holds a value here, so an atom without a name cannot match.
      if (chunk.atom_name_at(atom - chunk.atoms.start) == wanted) return AtomRef(*data_, atom);
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> ResidueRef::ins_code() const {
  const auto code = data_->topology.residues.ins_code.get(residue_);
  // Either the lookup finds no entry or the entry itself holds no value; raw() is read after both
  // are ruled out.
  if (!code || !code->has_value()) return std::nullopt;
  return data_->resolve(code->raw());
}

std::optional<std::string_view> ChainRef::label() const {
  const auto id = data_->topology.chains.label_asym_id.get(chain_);
  return id ? data_->resolve(*id) : std::nullopt;
}

std::optional<std::string_view> ChainRef::auth_label() const {
  const auto id = data_->topology.chains.auth_asym_id.get(chain_);
  if (!id || !id->has_value()) return std::nullopt;
  return data_->resolve(id->raw());
}

}  // namespace trevanix::core
