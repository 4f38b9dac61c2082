// The front door for a structure file on disk: one call from a path to a
// structure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "trevanix/core/io/read_options.hpp"
#include "trevanix/front/read_buffer.hpp"

namespace trevanix {

// Reads `path` into memory and reads the structure from it, except that a
// regular PDB-family file larger than its head is read in pieces, so the
// read never holds the whole text beside the structure. Compressed files
// are recognised from their first bytes and refused; a file that cannot be
// had is a single E1901 finding.
// `path` is bytes as the system takes them; `name` chooses the format as in
// read_buffer.
ReadOutcome read_path(const std::string& path, std::optional<std::string_view> name,
                      const core::ReadOptions& options);

}  // namespace trevanix
