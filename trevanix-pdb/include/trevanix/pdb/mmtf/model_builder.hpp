// The structure record of one MMTF model: its chains, residues, atoms,
// bonds and model row, built on a copy of the lowering's base record.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "trevanix/core/bond/bond_table.hpp"
#include "trevanix/core/chunk/chunk_builder.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/pdb/mmtf/reader.hpp"

namespace trevanix::pdb::mmtf::reader {

// A model half built: its hierarchy and atoms, read from the decoded
// values, and its group bonds, collected but not yet sorted.
struct ModelParts {
  core::StructureData record;
  core::ChunkBuilder chunks;
  core::BondTableBuilder bonds;
  // Each of the model's file atoms: its index among the kept atoms, or
  // none (a skipped hydrogen). Empty when every atom is kept: the index is
  // then the atom's own.
  std::vector<std::uint32_t> atom_map;
};

// The first half of build_model_data, the only one that reads the decoded
// per-atom and per-group values. `file_bonds`, the model's file-level bond
// count, is room kept in the bond builder beside the group bonds. Atoms are
// read in file order; `atoms_read` (when set) is told now and then the file
// index below which no per-atom value is read again by this build.
// `merged_bonds`, when every atom is kept, are the model's file-level bonds
// sorted by pair (stably): they are pushed here, among the group bonds in
// pair order, and not again by finish_model.
LowerResult<ModelParts> build_model_atoms(
    const Decoded& decoded, bool skip_hydrogens, const core::StructureData& base,
    std::span<const std::uint32_t> chain_entities, const ModelRange& range, std::size_t file_bonds,
    const std::function<void(std::uint64_t)>& atoms_read = {},
    std::span<const GlobalBond> merged_bonds = {});

// The second half: the file-level bonds, the sorted bond table, the chunks,
// the coordinate block and the model row. `spent` (when set) is the list
// `bonds` views, read no more after its bonds are pushed: it is emptied then,
// before the bond table's sort.
LowerResult<core::StructureData> finish_model(ModelParts parts, std::span<const GlobalBond> bonds,
                                              std::size_t model_index, const ModelRange& range,
                                              std::vector<GlobalBond>* spent = nullptr);

// One model's record with a single coordinate block, or the first finding.
// The inputs are only read.
LowerResult<core::StructureData> build_model_data(const Decoded& decoded, bool skip_hydrogens,
                                                  const core::StructureData& base,
                                                  std::span<const std::uint32_t> chain_entities,
                                                  std::span<const GlobalBond> bonds,
                                                  std::size_t model_index,
                                                  const ModelRange& range);

}  // namespace trevanix::pdb::mmtf::reader
