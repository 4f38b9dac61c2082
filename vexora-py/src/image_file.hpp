// Writing encoded image bytes to the file a path names. The bytes go where
// the path points: a symbolic link is followed to its final target, a
// regular file keeps its permission bits, and a file that the system names
// in other places too (other hard links) or that is not a regular file at
// all (a FIFO, a device) is written in place, since replacing it would cut
// it loose from those names or replace the node itself. A new file or a
// plain regular file is replaced atomically: the bytes go into a temporary
// file in the same folder, which is renamed over the target only once it is
// complete, so a failed save never leaves a truncated image behind.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "vexora/api/error.hpp"

namespace vexora::py {

// Why a save failed: the system refused to find, open, create or rename the
// file (`os_error`, an errno value), or a write failed (`error`, the
// image-encoding error with the system's message).
struct SaveFailure {
  int os_error = 0;
  std::optional<api::Error> error;
};

// Empty on success.
std::optional<SaveFailure> write_image_file(const std::string& path,
                                            std::span<const std::uint8_t> bytes);

}  // namespace vexora::py
