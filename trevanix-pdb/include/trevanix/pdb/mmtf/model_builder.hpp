// The structure record of one MMTF model: its chains, residues, atoms,
// bonds and model row, built on a copy of the lowering's base record.
#pragma once

#include <cstdint>
#include <span>

#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/pdb/mmtf/reader.hpp"

namespace trevanix::pdb::mmtf::reader {

// One model's record with a single coordinate block, or the first finding.
// The inputs are only read.
LowerResult<core::StructureData> build_model_data(const Decoded& decoded, bool skip_hydrogens,
                                                  const core::StructureData& base,
                                                  std::span<const std::uint32_t> chain_entities,
                                                  std::span<const GlobalBond> bonds,
                                                  std::size_t model_index,
                                                  const ModelRange& range);

}  // namespace trevanix::pdb::mmtf::reader
