/*
 * Builds the view of one atom-site row. It finds the atom's chunk, then its site id, atom name and
 * component name, and returns an error with the atom's number if one is missing or empty. The
 * structure, data, residue table and chain table are kept by pointer, so they must outlive the
 * view.
 */
#include "trevanix/cif/projection/atom_row.hpp"

#include "trevanix/core/chunk/atom_chunk.hpp"
#include "trevanix/core/structure/handles.hpp"

namespace trevanix::cif::projection {

core::Result<AtomSiteRowView, AtomProjectionError> atom_row(
    const core::Structure& structure, const core::StructureData& data, std::uint32_t atom,
    const core::ResidueTable& residues, std::uint32_t residue, const core::ChainTable& chains,
    std::uint32_t chain, std::string_view label_asym_id, std::optional<core::Positions> coordinates,
    std::int32_t model_num) {
  const auto chunks = data.chunk_list();
  const auto k = core::chunk_of(chunks, atom);
  if (!k) return core::err(AtomProjectionError(MissingAtomId{atom}));
  const core::AtomChunk& chunk = chunks[*k];

  // A file id outside the unsigned 32-bit range is stored as 0.
  std::optional<std::uint32_t> site_id;
  // Chunk columns count from the chunk's first atom: if the chunk starts at 1000, atom 1003 reads
  // entry 3.
  if (chunk.atom_site_id) site_id = chunk.atom_site_id->get(atom - chunk.atoms.start);
  if (!site_id || *site_id == 0) return core::err(AtomProjectionError(MissingAtomId{atom}));

  // The name as AtomRef::name reads it, from the chunk already found.
  const auto name_id = chunk.atom_name_at(atom - chunk.atoms.start);
  const auto name = name_id ? data.resolve(*name_id) : std::nullopt;
  if (!name || name->empty()) {
    return core::err(AtomProjectionError(MissingItem{atom, "label_atom_id"}));
  }
  // The component as AtomRef::component_name reads it, from the chunk
  // already found: the atom's own, else its residue's.
  std::optional<core::SymbolId> component_id;
  if (chunk.alternate_component_id) {
    const auto own = chunk.alternate_component_id->get(atom - chunk.atoms.start);
    // kAbsentSymbol marks an atom without a component of its own, which sends it to the residue
    // lookup below.
    if (own && *own != core::kAbsentSymbol) component_id = *own;
  }
  if (!component_id) {
    // Uses the residue the chunk gives for this atom, not the residue argument.
    const auto r = chunk.residue_at(atom - chunk.atoms.start, data.topology.residues);
    if (r) component_id = data.topology.residues.label_comp_id.get(*r);
  }
  const auto component = component_id ? data.resolve(*component_id) : std::nullopt;
  if (!component || component->empty()) {
    return core::err(AtomProjectionError(MissingItem{atom, "label_comp_id"}));
  }

  AtomSiteRowView view;
  // Without coordinates, or with too few for this atom, the position keeps its default and the row
  // still succeeds.
  if (coordinates && atom < coordinates->size()) view.position = (*coordinates)[atom];
  view.structure = &structure;
  view.data = &data;
  view.atom = atom;
  view.chunk = &chunk;
  view.chunk_row = atom - chunk.atoms.start;
  view.residues = &residues;
  view.residue = residue;
  view.chains = &chains;
  view.chain = chain;
  view.atom_name = *name;
  view.component_id = *component;
  view.label_asym_id = label_asym_id;
  view.atom_site_id = *site_id;
  view.model_num = model_num;
  return view;
}

}  // namespace trevanix::cif::projection
