// The read of a text source through a buffer of a chosen size: what
// read_as does with a few megabytes, open to tests that cut small texts
// into many pieces.
#pragma once

#include <cstddef>

#include "trevanix/core/io/format.hpp"
#include "trevanix/core/io/read_options.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/pdb/pdb/text_source.hpp"

namespace trevanix::pdb {

core::Result<core::ReadSuccess, core::Findings> read_in_pieces(TextSource& source,
                                                               const core::ReadOptions& options,
                                                               core::Format dialect,
                                                               std::size_t piece_bytes);

}  // namespace trevanix::pdb
