// Structures built in memory for the evaluation tests: chains of residues of
// atoms, each field given by name, interned into the structure's own
// dictionary.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "trevanix/core/bond/bond_table.hpp"
#include "trevanix/core/chunk/chunk_builder.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace trevanix::query::testing {

// Nested specs describe chains, residues and atoms, and build() flattens them into one structure.
// Two running counters number atoms and residues across all chains, and these numbers link atoms
// to residues and give each residue and chain its row range. Names become symbols of the
// structure's own dictionary. Bonds are not part of the specs; set_bonds() adds them to a finished
// structure.
struct AtomSpec {
  std::string name = "CA";
  std::uint8_t element = 6;
  core::Point3 position{0.0f, 0.0f, 0.0f};
  float b_factor = 0.0f;
  float occupancy = 1.0f;
  std::string altloc;                    // empty: none
  std::optional<std::string> auth_name;  // none: no author name stored
  std::optional<std::string> component;  // an alternate component of its own
};

// The seq number is stored as the author number and, unless label_seq is given, as the label
// number too. With seq 5 and label_seq 2 the row holds author number 5 and label number 2.
struct ResidueSpec {
  std::string name = "ALA";
  std::int32_t seq = 1;
  std::string icode;  // empty: none
  bool het = false;
  std::vector<AtomSpec> atoms;
  std::optional<std::int32_t> label_seq;  // defaults to seq
};

// The label and auth names are stored separately, so a test can make them differ to see which one
// a column reads.
struct ChainSpec {
  std::string label = "A";
  std::string auth = "A";
  core::PolymerKind polymer = core::PolymerKind::Protein;
  core::EntityKind entity = core::EntityKind::Polymer;
  std::vector<ResidueSpec> residues;
};

// The returned id belongs to this structure's dictionary and must not be used with another
// structure.
inline core::SymbolId intern(core::StructureData& data, const std::string& text) {
  return data.dictionary.intern(text).value();
}

// One entity per chain (ids "1", "2", ...), one model numbered 1.
inline core::StructureData build(const std::vector<ChainSpec>& chains) {
  core::StructureData data = core::StructureData::empty();
  core::ChunkBuilder builder;
  // Neither counter is reset between chains, so they stay valid as indices into the whole
  // structure.
  std::uint32_t atom = 0;
  std::uint32_t residue = 0;
  std::vector<core::AtomInput> inputs;
  for (std::size_t c = 0; c < chains.size(); ++c) {
    const ChainSpec& chain = chains[c];
    // Ranges are half-open: chains of 2 and 3 residues get 0 to 2 and 2 to 5.
    const std::uint32_t first_residue = residue;
    for (const ResidueSpec& r : chain.residues) {
      const std::uint32_t first_atom = atom;
      for (const AtomSpec& a : r.atoms) {
        core::AtomInput in;
        in.position = a.position;
        in.element = a.element;
        in.atom_name = intern(data, a.name);
        if (a.auth_name) in.auth_atom_name = intern(data, *a.auth_name);
        if (a.component) in.alternate_component_id = intern(data, *a.component);
        // Stored one above the symbol id, so symbol 0 becomes 1 and stays distinct from 0. An
        // empty altloc leaves the field at its default.
        if (!a.altloc.empty()) in.alt_id = intern(data, a.altloc) + 1;
        // This is the index of the row pushed after the atom loop, so the counter may only advance
        // once that row is in.
        in.residue = residue;
        in.b_factor = a.b_factor;
        in.occupancy = a.occupancy;
        in.atom_site_id = atom + 1;
        builder.push(in);
        ++atom;
      }
      // The row follows its atoms because its range end is known only now.
      core::ResidueRow row;
      row.label_comp_id = intern(data, r.name);
      row.auth_comp_id = intern(data, r.name);
      row.label_seq_id = r.label_seq.value_or(r.seq);
      row.auth_seq_id = r.seq;
      if (!r.icode.empty()) row.ins_code = intern(data, r.icode);
      row.het = r.het;
      (void)data.topology.residues.push(row, first_atom, atom);
      ++residue;
    }
    const core::SymbolId id = intern(data, std::to_string(c + 1));
    const auto entity =
        data.topology.entities.push_with_optional_id(id, chain.entity, std::nullopt, {}).value();
    core::ChainRow row;
    row.label_asym_id = intern(data, chain.label);
    row.auth_asym_id = intern(data, chain.auth);
    row.entity = entity;
    row.polymer_kind = chain.polymer;
    (void)data.topology.chains.push(row, first_residue, residue);
  }
  (void)data.topology.models.push(1, static_cast<std::uint32_t>(chains.size()));
  // Finishing consumes the builder, so every atom has to be pushed before this.
  auto [chunks, block] = std::move(builder).finish();
  data.set_chunks(std::move(chunks));
  data.coords = core::CoordinateStore::Single{std::move(block)};
  return data;
}

// Bonds between the given pairs, all single.
inline void set_bonds(core::StructureData& data,
                      const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs,
                      core::BondOrder order = core::BondOrder::Single) {
  // The new table replaces the structure's bonds, so a second call drops the pairs of the first.
  core::BondTableBuilder b;
  for (const auto& [x, y] : pairs) b.push(x, y, order, core::BondProvenance{});
  data.bonds = std::move(b).finish();
}

// A chain of one residue per atom spec, each residue named by `residue`.
inline ChainSpec one_residue_chain(std::vector<AtomSpec> atoms, std::string residue = "ALA") {
  // All atoms go into a single residue numbered 1, in a chain with the default names and kinds.
  ChainSpec chain;
  ResidueSpec r;
  r.name = std::move(residue);
  r.atoms = std::move(atoms);
  chain.residues.push_back(std::move(r));
  return chain;
}

}  // namespace trevanix::query::testing
