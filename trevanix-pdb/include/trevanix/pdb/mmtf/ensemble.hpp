// Several MMTF models as one structure: dense frames over one topology while
// every model repeats the first, else a ragged ensemble of complete models
// from the first model that differs.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "trevanix/core/coords/coordinate_block.hpp"
#include "trevanix/core/structure/structure.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/pdb/mmtf/reader.hpp"

namespace trevanix::pdb::mmtf::reader {

// Takes a one-model record's block and leaves an empty single block behind.
LowerResult<core::CoordinateBlock> take_frame(core::StructureData& record);

// Whether two one-model records share one topology. Texts are compared
// through each record's own dictionary, never as symbol ids.
bool same_topology(const core::StructureData& first, const core::StructureData& other);
bool same_atom_topology(std::span<const core::AtomChunk> first_chunks,
                        const core::Interner& first_dictionary,
                        std::span<const core::AtomChunk> other_chunks,
                        const core::Interner& other_dictionary);

// Appends the row of model `model_index` (numbered model_index + 1).
LowerResult<void> push_model(core::StructureData& record, std::size_t model_index,
                             std::uint64_t chain_count);

// The first model's record with one model row per frame and dense frames.
LowerResult<core::Structure> dense_ensemble(core::StructureData first,
                                            std::vector<core::CoordinateBlock> frames);

// What building a further model needs besides the model itself.
struct ModelContext {
  const Decoded& decoded;
  const core::ReadOptions& options;
  const core::StructureData& base;
  std::span<const std::uint32_t> chain_entities;
};

// Models before `mismatch` become copies of the first model with their own
// frames, model `mismatch` stays as built, later models are built anew.
LowerResult<core::Structure> build_ragged_after_mismatch(
    const ModelContext& context, std::span<const std::vector<GlobalBond>> bonds,
    std::span<const ModelRange> ranges, const core::StructureData& first,
    std::vector<core::CoordinateBlock> frames, std::size_t mismatch,
    core::StructureData mismatched);

}  // namespace trevanix::pdb::mmtf::reader
