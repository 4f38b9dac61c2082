// Small structures built by hand for the structure, handle and validation
// tests: atoms through the chunk builder, tables through their columns, so
// that a test can also build tables the push operations would refuse.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "trevanix/core/chunk/chunk_builder.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/core/symbol/canonical.hpp"

namespace trevanix::core::testing {

struct Run {
  std::uint32_t first;
  std::uint32_t count;
};

// `n` atoms named CA in residue 0, at (i, 0, 0), occupancy 1, ids i + 1.
inline std::vector<AtomInput> plain_atoms(std::uint32_t n) {
  std::vector<AtomInput> atoms(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    atoms[i].position = Point3{static_cast<float>(i), 0.0f, 0.0f};
    atoms[i].element = 6;
    atoms[i].atom_name = canonical::ids::CA;
    atoms[i].occupancy = 1.0f;
    atoms[i].atom_site_id = i + 1;
  }
  return atoms;
}

// The atoms in chunks and a single block; no tables.
inline StructureData with_atoms(const std::vector<AtomInput>& atoms) {
  ChunkBuilder builder;
  for (const AtomInput& atom : atoms) builder.push(atom);
  auto [chunks, block] = std::move(builder).finish();
  StructureData data = StructureData::empty();
  data.set_chunks(std::move(chunks));
  data.coords = CoordinateStore::Single{std::move(block)};
  return data;
}

inline void set_residues(StructureData& data, std::vector<Run> runs) {
  ResidueTable& t = data.topology.residues;
  t = ResidueTable{};
  for (const Run& r : runs) {
    t.first_atom.push_back(r.first);
    t.atom_count.push_back(r.count);
    t.label_comp_id.push_back(canonical::ids::ALA);
    t.auth_comp_id.push_back(OptionalSymbol());
    t.label_seq_id.push_back(OptionalI32());
    t.auth_seq_id.push_back(OptionalI32());
    t.ins_code.push_back(OptionalSymbol());
    t.het.push(false);
  }
}

inline void set_chains(StructureData& data, std::vector<Run> runs, EntityIndex entity = 0) {
  ChainTable& t = data.topology.chains;
  t = ChainTable{};
  for (const Run& r : runs) {
    t.first_residue.push_back(r.first);
    t.residue_count.push_back(r.count);
    t.label_asym_id.push_back(canonical::ids::A);
    t.auth_asym_id.push_back(OptionalSymbol());
    t.entity.push_back(entity);
    t.polymer_kind.push_back(PolymerKind::Protein);
  }
}

inline void set_models(StructureData& data, std::vector<Run> runs) {
  ModelTable& t = data.topology.models;
  t = ModelTable{};
  std::int32_t number = 1;
  for (const Run& r : runs) {
    t.first_chain.push_back(r.first);
    t.chain_count.push_back(r.count);
    t.model_num.push_back(number++);
  }
}

inline void set_entities(StructureData& data, std::uint32_t n) {
  EntityTable& t = data.topology.entities;
  t = EntityTable{};
  for (std::uint32_t i = 0; i < n; ++i) {
    (void)t.push_with_optional_id(OptionalSymbol(), EntityKind::Polymer, OptionalSymbol(), {});
  }
}

// A consistent structure: `n` atoms in one residue, one chain, one entity,
// one model.
inline StructureData consistent(std::uint32_t n) {
  StructureData data = with_atoms(plain_atoms(n));
  set_residues(data, {{0, n}});
  set_chains(data, {{0, 1}});
  set_entities(data, 1);
  set_models(data, {{0, 1}});
  return data;
}

}  // namespace trevanix::core::testing
