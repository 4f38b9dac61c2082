// The entry of the fixed-column reader for PDB and its PQR and PDBQT
// dialects.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "trevanix/core/io/format.hpp"
#include "trevanix/core/io/read_options.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/pdb/pdb/text_source.hpp"

namespace trevanix::pdb {

// Reads one structure from PDB-family text. The dialect (Pdb, Pqr or Pdbqt)
// changes only how atom records are read. Success carries the structure and
// its sorted findings; failure the findings alone. Whether findings fail the
// read is decided once, at the end, by the options' strictness gate.
core::Result<core::ReadSuccess, core::Findings> read_as(std::span<const std::uint8_t> input,
                                                        const core::ReadOptions& options,
                                                        core::Format dialect);

inline core::Result<core::ReadSuccess, core::Findings> read_as(std::string_view input,
                                                               const core::ReadOptions& options,
                                                               core::Format dialect) {
  return read_as(std::span<const std::uint8_t>(
                     reinterpret_cast<const std::uint8_t*>(input.data()), input.size()),
                 options, dialect);
}

// The same read of text that `source` hands over in order: the text passes
// through a buffer of a few megabytes instead of being held whole, and the
// outcome is the one read_as gives the same bytes held whole. A finding of
// the source ends the read with that finding alone.
core::Result<core::ReadSuccess, core::Findings> read_as(TextSource& source,
                                                        const core::ReadOptions& options,
                                                        core::Format dialect);

}  // namespace trevanix::pdb
