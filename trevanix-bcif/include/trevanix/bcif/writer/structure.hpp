// The one entry of the BinaryCIF writer: a structure as a file of one data
// block, checked before the first byte is written.
#pragma once

#include <cstdint>
#include <vector>

#include "trevanix/bcif/writer/projection_reason.hpp"
#include "trevanix/bcif/writer/streaming_file.hpp"
#include "trevanix/bcif/writer/write_options.hpp"
#include "trevanix/core/diagnostic/diagnostics.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/core/structure/structure.hpp"

namespace trevanix::bcif::writer {

// The validation pass: the block id, every model position, chain and atom
// of the row walk (whose visited rows are the atom_site row count), then the
// connection options and every bond when there are bonds.
trevanix::core::Result<BlockPlan, ProjectionReason> plan_structure(const core::Structure& structure,
                                                                   const CifWriteOptions& options);

// Writes the file into `output`. On failure the list holds exactly one
// finding and `output` is left as it was given.
trevanix::core::Result<void, trevanix::core::Findings> write_structure_to_with_memory_limit(
    const core::Structure& structure, const CifWriteOptions& options, std::vector<std::uint8_t>& output,
    std::uint64_t memory_limit);

}  // namespace trevanix::bcif::writer
